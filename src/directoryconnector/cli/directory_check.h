// The directory check (--check-directory): what the computer search finds.
#pragma once

#include <string>

#include "common/generator.h"
#include "directoryconnector/ldap/element.h"
#include "directoryconnector/ldap/scope.h"

namespace vdc {

/// Counts the entries among the elements (references to other servers are
/// logged, once each, and not counted); fails when there are none. With
/// `idAttribute`, entries without it (pre-staged computers, which would end
/// a run) are reported at WARNING, and client ids that more than one entry
/// gives (where a run fails), apart from entries `exclusions` covers, at
/// ERROR, each id with its entries' DNs. The check's exit status: 1 when
/// such entries were found, else 0.
int checkConnectionToDirectory(Generator<ldap::Element>& elements, const ldap::SecretAttributes& secrets,
                               const std::string& idAttribute = "", const ldap::Exclusions* exclusions = nullptr);

}  // namespace vdc
