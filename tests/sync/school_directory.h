// A throwaway slapd holding tests/support/ldap/school.ldif, shared by the
// test program and started on first use.
#pragma once

#include <string>

#include "support/slapd_fixture.h"

namespace vdc::test {

SlapdFixture& schoolDirectory();

/// The base of the well-formed schools.
inline const std::string kSchoolsBase = "ou=schools,dc=example,dc=org";

}  // namespace vdc::test
