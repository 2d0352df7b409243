// fmt support for Value: "{}" writes the plain text form, "{:r}" the quoted form.
// quoted(text) writes a text in the quoted form without building a Value.
#pragma once

#include <fmt/format.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/value.h"

namespace vdc::detail {

// Reads the one format option of these formatters: "r" for the quoted form.
struct QuotedOption {
  bool quotedForm = false;

  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == 'r') {
      quotedForm = true;
      ++it;
    }
    if (it != ctx.end() && *it != '}') throw fmt::format_error("invalid format: only {} or {:r}");
    return it;
  }
};

}  // namespace vdc::detail

template <>
struct fmt::formatter<vdc::Value> : vdc::detail::QuotedOption {
  template <typename FormatContext>
  auto format(const vdc::Value& v, FormatContext& ctx) const {
    const std::string text = quotedForm ? v.quotedText() : v.plainText();
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};

namespace vdc {

/// A text to be written in its quoted form; the text must outlive the formatting.
struct QuotedText {
  std::string_view text;
};

// An object rather than a function: argument-dependent lookup would prefer
// std::quoted for a std::string argument over a function of this name.
struct Quote {
  QuotedText operator()(std::string_view text) const { return QuotedText{text}; }
};
inline constexpr Quote quoted;

}  // namespace vdc

// Always the quoted form, the same as a text Value writes with "{:r}".
template <>
struct fmt::formatter<vdc::QuotedText> : vdc::detail::QuotedOption {
  template <typename FormatContext>
  auto format(const vdc::QuotedText& q, FormatContext& ctx) const {
    const std::string text = vdc::quoteText(q.text);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};

namespace vdc {

/// A list of texts as a Value (for messages that show a list in quoted form).
Value toValue(const std::vector<std::string>& items);
Value toValue(const std::set<std::string>& items);

}  // namespace vdc
