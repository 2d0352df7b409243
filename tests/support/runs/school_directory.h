// The school directory of tests/support/ldap/school.ldif: in a throwaway
// slapd, shared by the test program and started on first use, or as text for
// a directory in memory.
#pragma once

#include <string>

#include "support/slapd_fixture.h"

namespace vdc::test {

SlapdFixture& schoolDirectory();
/// The LDIF text.
std::string schoolLdif();

/// The base of the well-formed schools.
inline const std::string kSchoolsBase = "ou=schools,dc=example,dc=org";

}  // namespace vdc::test
