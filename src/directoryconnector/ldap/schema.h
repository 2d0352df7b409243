// The attribute types a directory's schema defines, so that a mapping naming
// an attribute the directory does not have (a slip of the pen) is found before
// a run empties that field on every client.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vdc::ldap {

class DirectoryConnection;

/// The names of one attribute type description (RFC 4512 section 4.1.2), as
/// written: "( 2.5.4.3 NAME ( 'cn' 'commonName' ) SUP name )" gives cn and
/// commonName. None when the text names none.
std::vector<std::string> attributeTypeNames(std::string_view description);

/// Every name of every attribute type of the directory's schema, lower-cased
/// (attribute names compare without regard to case), read from the subschema
/// entry that the root DSE names. None when the directory does not show its
/// schema to this connection: then nothing can be checked.
std::optional<std::set<std::string>> readAttributeTypeNames(DirectoryConnection& connection);

}  // namespace vdc::ldap
