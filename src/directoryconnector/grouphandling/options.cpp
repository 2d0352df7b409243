/*
 * Turns two texts of the behaviour settings into the values that choose a handler and the source
 * of group descriptions. Neither reader rejects an unknown text: it falls back to a default and
 * reports the text through a shared helper, which logs only when firstWarningAbout agrees for that
 * key.
 */
#include "directoryconnector/grouphandling/options.h"

#include "common/format.h"
#include "common/logging/logging.h"
#include "common/text.h"
#include "directoryconnector/settings/known_keys.h"
#include "directoryconnector/settings/switches.h"

namespace vdc::grouphandling {

namespace {

// A misspelt value does not fail the run (it never has), but the operator
// should learn that it was not understood.
void warnAboutUnknownValue(std::string_view key, const Value& value, std::string_view accepted) {
  if (!settings::firstWarningAbout(std::string("unknown value of ") + std::string(key))) return;
  logger().warning("Unknown value {:r} of behaviour -> {}; the accepted values are {}", value, key, accepted);
}

}  // namespace

GroupDescription groupDescriptionFrom(const Value& behaviour) {
  constexpr std::string_view key = settings::known("behaviour", "group_description");
  const Value setting = behaviour.get(key);
  if (setting == Value("dn")) return GroupDescription::Dn;
  if (setting == Value("directory")) return GroupDescription::Directory;
  // An absent setting is null and stays quiet; only a value that is present but not understood is
  // reported.
  if (!setting.isNull()) warnAboutUnknownValue(key, setting, "'dn' and 'directory'");
  return GroupDescription::None;
}

GroupStrategy GroupStrategy::from(const Value& setting) {
  const std::string& name = setting.asString();
  // Blanks and case are forgiven here but not in namedExactly: " UCSatSchool " picks the school
  // handler, is warned about, and makes is() return false.
  const bool school = text::lower(text::strip(name)) == "ucsatschool";
  const GroupStrategy strategy{.handler = school ? Handler::UcsAtSchool : Handler::DnBased,
                               .namedExactly = name == (school ? "ucsatschool" : "dn")};
  if (!strategy.namedExactly)
    warnAboutUnknownValue(settings::known("behaviour", "group_handling"), setting, "'dn' and 'ucsatschool'");
  return strategy;
}

}  // namespace vdc::grouphandling
