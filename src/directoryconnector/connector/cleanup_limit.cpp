/*
 * Turns the configured limit into a number and decides from it whether a clean-up of absent
 * clients may run. fromBehaviour validates the setting and keeps the operator's text beside the
 * number, isExceededBy compares, and cleanupRefusal combines the comparison with the outcome of
 * the search. A limit that is not set never counts as exceeded, but an empty search still leads to
 * a refusal then.
 */
#include "directoryconnector/connector/cleanup_limit.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "common/failures.h"
#include "directoryconnector/settings/known_keys.h"

namespace vdc::connector {

namespace {

constexpr const char* kKey = "behaviour.max_absent_clients";

[[noreturn]] void refuse(const std::string& got) {
  throw ValueFailure(fmt::format(
      "{} must be a whole number of clients (0 or more) or a percentage of the server's clients "
      "from \"0%\" to \"100%\", such as \"10%\"; got {}",
      kKey, got));
}

std::string kindOf(const Value& value) {
  switch (value.type()) {
    case Value::Type::Bool: return "a truth value";
    case Value::Type::Float: return "a number with a fraction";
    case Value::Type::List: return "a list";
    case Value::Type::Map: return "a map";
    // Reached by a text without a percent sign: "25" in quotes is refused, while the number 25 is
    // accepted.
    default: return "a text that is neither";
  }
}

// "12.5%" -> 12.5; anything else refused. Digits with at most one point, nothing around them.
double percentOf(const std::string& text) {
  // The caller has seen the trailing "%", so size() - 1 cannot wrap. A lone "%" leaves an empty
  // number, which has no digit and is refused.
  const std::string number = text.substr(0, text.size() - 1);
  bool digit = false;
  bool point = false;
  // Signs, blanks and exponents are refused, so strtod meets only plain decimals. "5." and ".5"
  // pass, "1.2.3" fails at its second point.
  for (const char c : number) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      refuse("a text that is neither");
    }
  }
  if (!digit) refuse("a text that is neither");
  const double percent = std::strtod(number.c_str(), nullptr);
  if (percent > 100) refuse("a percentage above 100");
  return percent;
}

}  // namespace

AbsentClientLimit AbsentClientLimit::fromBehaviour(const Value& behaviour) {
  const Value setting = behaviour.get(settings::known("behaviour", "max_absent_clients"));
  AbsentClientLimit limit;
  if (setting.isNull()) return limit;
  if (setting.isInt()) {
    if (setting.asInt() < 0) refuse("a negative number");
    limit.value_ = static_cast<double>(setting.asInt());
    limit.text_ = std::to_string(setting.asInt());
  } else if (setting.isString() && setting.asString().ends_with('%')) {
    limit.percent_ = true;
    limit.value_ = percentOf(setting.asString());
    limit.text_ = setting.asString();
  } else {
    refuse(kindOf(setting));
  }
  limit.set_ = true;
  return limit;
}

bool AbsentClientLimit::isExceededBy(std::size_t absent, std::size_t serverClients) const {
  if (!set_) return false;
  // Multiplying before dividing keeps whole results exact: 29% of 100 is 2900 / 100 = 29, so 29
  // absent clients pass and 30 do not. 10% of 25 is 2.5, which allows 2 and refuses 3.
  const double allowed = percent_ ? value_ * static_cast<double>(serverClients) / 100.0 : value_;
  return static_cast<double>(absent) > allowed;
}

std::string AbsentClientLimit::refusal(std::size_t absent, std::size_t serverClients) const {
  return fmt::format(
      "{} of {} clients on the server are absent from the directory, more than {} allows ({}); the clean-up "
      "is skipped. Check the search base, the filter and the account's read rights, or raise the limit.",
      absent, serverClients, kKey, text_);
}

std::string AbsentClientLimit::cleanupRefusal(const CleanupReach& reach, std::size_t serverClients,
                                              bool searchFoundNothing, const std::string& searchBase,
                                              const std::string& filter) const {
  if (reach.clients == 0) return {};
  // Comes before the plain limit test, so that a run with both conditions gets the message about
  // the search. An unset limit is refused here, although isExceededBy alone would let it pass.
  if (searchFoundNothing && !(set_ && !isExceededBy(reach.clients, serverClients))) {
    return fmt::format(
        "The search for computers below {} with the filter {} found no entry, yet the clean-up would remove {} group "
        "assignment{} of {} client{}; it is skipped. Check the search base, the filter and the account's read "
        "rights. If the directory really holds no computers, allow it for one run with {}: \"100%\".",
        quoteText(searchBase), quoteText(filter), reach.assignments, reach.assignments == 1 ? "" : "s",
        reach.clients, reach.clients == 1 ? "" : "s", kKey);
  }
  if (isExceededBy(reach.clients, serverClients)) return refusal(reach.clients, serverClients);
  return {};
}

}  // namespace vdc::connector
