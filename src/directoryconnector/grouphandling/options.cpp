#include "directoryconnector/grouphandling/options.h"

#include "common/text.h"
#include "directoryconnector/settings/known_keys.h"

namespace vdc::grouphandling {

GroupDescription groupDescriptionFrom(const Value& behaviour) {
  const Value setting = behaviour.get(settings::known("behaviour", "group_description"));
  if (setting == Value("dn")) return GroupDescription::Dn;
  if (setting == Value("directory")) return GroupDescription::Directory;
  return GroupDescription::None;
}

GroupStrategy GroupStrategy::from(const Value& setting) {
  const std::string& name = setting.asString();
  const bool school = text::lower(text::strip(name)) == "ucsatschool";
  return {.handler = school ? Handler::UcsAtSchool : Handler::DnBased,
          .namedExactly = name == (school ? "ucsatschool" : "dn")};
}

}  // namespace vdc::grouphandling
