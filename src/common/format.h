// fmt support for Value: "{}" writes the plain text form, "{:r}" the quoted form.
// quoted(text) writes a text in the quoted form without building a Value.
// formatEscaped() formats with every argument's control characters escaped.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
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

// ---- Escaped arguments ------------------------------------------------------

namespace vdc::detail {

/// A text argument written with its control characters escaped.
struct EscapedText {
  std::string_view text;
};

/// Any other argument, formatted by its own formatter, then escaped.
template <typename T>
struct Escaped {
  const T& value;
};

/// The argument as formatEscaped hands it to fmt: numbers as they are, texts
/// and everything else wrapped.
template <typename T>
decltype(auto) escapedArg(const T& value) {
  if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    return (value);
  } else if constexpr (std::is_convertible_v<const T&, const char*>) {
    const char* text = value;
    return EscapedText{text ? std::string_view(text) : std::string_view()};
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return EscapedText{std::string_view(value)};
  } else {
    return Escaped<T>{value};
  }
}

template <typename... Wrapped>
std::string vformatWrapped(fmt::string_view text, const Wrapped&... wrapped) {
  return fmt::vformat(text, fmt::make_format_args(wrapped...));
}

/// formatEscaped for a format text checked already (as the logger's is).
template <typename... Args>
std::string escapedMessage(fmt::string_view text, const Args&... args) {
  return vformatWrapped(text, escapedArg(args)...);
}

}  // namespace vdc::detail

template <>
struct fmt::formatter<vdc::detail::EscapedText> : fmt::formatter<std::string_view> {
  auto format(const vdc::detail::EscapedText& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(vdc::escapeControls(e.text), ctx);
  }
};

template <typename T>
struct fmt::formatter<vdc::detail::Escaped<T>> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return inner_.parse(ctx); }

  auto format(const vdc::detail::Escaped<T>& e, fmt::format_context& ctx) const {
    fmt::memory_buffer buffer;
    fmt::format_context into(fmt::appender(buffer), ctx.args(), ctx.locale());
    inner_.format(e.value, into);
    const std::string text = vdc::escapeControls(std::string_view(buffer.data(), buffer.size()));
    return std::copy(text.begin(), text.end(), ctx.out());
  }

 private:
  // Some of fmt's own formatters format through a non-const member.
  mutable fmt::formatter<T> inner_;
};

namespace vdc {

/// fmt::format for messages and reports that show what the directory or the
/// server sent: every argument but a number is written with its control
/// characters escaped (escapeControls), so that no value can end a line or
/// steer a terminal. The format text is the program's own and stays as written.
template <typename... Args>
std::string formatEscaped(fmt::format_string<Args...> text, Args&&... args) {
  return detail::escapedMessage(text, args...);
}

}  // namespace vdc
