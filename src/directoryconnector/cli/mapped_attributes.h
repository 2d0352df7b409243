// The attributes the mapping names, checked against the directory's schema.
#pragma once

#include "directoryconnector/ldap/connection.h"
#include "directoryconnector/settings/settings.h"

namespace vdc {

/// Fails before anything is searched or sent when the mapping names an
/// attribute that the directory's schema does not define: no entry can hold
/// it, so a run would empty that field on every client it updates. Nothing is
/// checked when the directory does not show its schema.
void requireMappedAttributesKnown(ldap::DirectoryConnection& connection,
                                  const settings::ComputerAttributes& attributes);

}  // namespace vdc
