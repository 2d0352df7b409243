// Search filters built from values that come from users.
#pragma once

#include <string>

namespace vdc::ldap {

/// "(attribute=value)" with the value escaped as an assertion value, so that
/// characters such as "*", "(" and "\" match only themselves.
std::string equalityFilter(const std::string& attribute, const std::string& value);

}  // namespace vdc::ldap
