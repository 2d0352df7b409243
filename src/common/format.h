// fmt support for Value: "{}" writes the plain text form, "{:r}" the quoted form.
#pragma once

#include <fmt/format.h>

#include <set>
#include <string>
#include <vector>

#include "common/value.h"

template <>
struct fmt::formatter<vdc::Value> {
  bool quoted = false;

  constexpr auto parse(format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == 'r') {
      quoted = true;
      ++it;
    }
    if (it != ctx.end() && *it != '}') throw format_error("invalid format for Value");
    return it;
  }

  template <typename FormatContext>
  auto format(const vdc::Value& v, FormatContext& ctx) const {
    const std::string text = quoted ? v.repr() : v.str();
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};

namespace vdc {

/// A list of texts as a Value (for messages that show a list in quoted form).
Value toValue(const std::vector<std::string>& items);
Value toValue(const std::set<std::string>& items);

}  // namespace vdc
