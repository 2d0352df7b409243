#include "directoryconnector/cli/deletion.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/failures.h"
#include "common/format.h"
#include "common/logging/logging.h"
#include "directoryconnector/cli/client_path.h"
#include "directoryconnector/cli/required_settings.h"
#include "directoryconnector/connector/conversion.h"
#include "directoryconnector/ldap/filter.h"
#include "directoryconnector/ldap/search.h"
#include "directoryconnector/settings/known_keys.h"

namespace vdc {

namespace {

/// What every client path is searched and deleted with.
struct Deletion {
  ldap::Directory& directory;
  const ldap::DirectorySearch& search;  // its filter is made per host name
  const Value& mapping;
  bool dryRun;
};

/// The client paths, checked before anything is deleted: a text in place of
/// the list would otherwise be taken apart into one-letter names.
std::vector<std::string> clientPaths(const Value& deleteClients) {
  if (!deleteClients.isList()) throw TypeFailure("'delete_clients' must be a list of client paths");
  std::vector<std::string> paths;
  for (const Value& path : deleteClients.asList()) {
    if (!path.isString()) throw TypeFailure(fmt::format("The client path {:r} is not a text", path));
    paths.push_back(path.asString());
  }
  return paths;
}

Value textList(const std::vector<std::string>& texts) {
  Value list = Value::newList();
  for (const auto& t : texts) list.mutableList().emplace_back(t);
  return list;
}

/// Every entry whose cn is the host name, the name taken literally.
std::vector<ldap::SearchEntry> findEntries(const Deletion& d, const std::string& hostname) {
  std::vector<ldap::SearchEntry> entries;
  for (ldap::SearchEntry& entry :
       ldap::readEntries(d.directory, d.search.searchBase, ldap::equalityFilter("cn", hostname), d.mapping,
                         d.search.identifyingAttribute, d.search.pageSize))
    entries.push_back(std::move(entry));
  return entries;
}

std::string dnOf(const Deletion& d, const ldap::SearchEntry& entry, const ldap::SecretAttributes& secrets) {
  if (!entry.isReference) return entry.dn;
  // A reference names no entry: read as an element, it fails for want of a DN.
  return connector::getDNFromElement(ldap::searchResult(entry, d.search.pageSize != 0), "dn", secrets).plainText();
}

/// The DN of the one entry that the path names, or none after an ERROR that says why.
std::optional<std::string> uniqueDn(const Deletion& d, std::vector<ldap::SearchEntry> entries, const ClientPath& path,
                                    const ldap::SecretAttributes& secrets) {
  const bool withContainers = !path.containers.empty();
  if (withContainers)
    std::erase_if(entries, [&](const ldap::SearchEntry& e) {
      return !containersMatch(dnOf(d, e, secrets), path.containers);
    });
  const Value containers = textList(path.containers);
  if (entries.size() > 1) {
    // "Skiping" is misspelt, but operators' log filters match these lines as they are.
    if (withContainers)
      logger().error("Client id not unique! Skiping {} ({})...", path.hostname, containers);
    else
      logger().error("Client id not unique! Skiping {}...", path.hostname);
    return std::nullopt;
  }
  if (entries.empty()) {
    if (withContainers)
      logger().error("No Client with id {} and groups {} found!", path.hostname, containers);
    else
      logger().error("No Client with id {} found!", path.hostname);
    return std::nullopt;
  }
  return dnOf(d, entries.front(), secrets);
}

/// Deletes the entry, or in a dry run names it. False when the directory refused.
bool deleteOne(const Deletion& d, const std::string& hostname, const std::string& dn) {
  if (d.dryRun) {
    std::cout << "Would delete " << dn << " from directory.\n";
    return true;
  }
  logger().essential("Deleting {} ({})...", hostname, dn);
  const ldap::OperationResult result = d.directory.deleteEntry(dn);
  if (result.ok()) return true;
  logger().error("The directory refused to delete {}: {}", dn, result.text());
  return false;
}

/// The DN that the directory refused to delete, if any.
std::optional<std::string> handleClientPath(const Deletion& d, const std::string& text) {
  const ClientPath path = splitClientPath(text);
  logger().debug("hostname to delete: {}", path.hostname);
  logger().debug("groups / org units: {}", textList(path.containers));
  const std::optional<std::string> dn =
      uniqueDn(d, findEntries(d, path.hostname), path, ldap::secretAttributesOf(d.mapping));
  if (!dn || deleteOne(d, path.hostname, *dn)) return std::nullopt;
  return dn;
}

}  // namespace

void deleteClients(const Value& tree) {
  const std::vector<std::string> paths = clientPaths(tree["delete_clients"]);
  // The only mode that writes to the directory; the change stays in the tree.
  Value connectionOptions = directoryConnectionOptions(tree);
  connectionOptions.mutableMap().set(settings::known("directory -> connection_options", "read_only"), false);
  const std::int64_t pagedSearch = pagedSearchLimit(tree);
  const ldap::DirectorySearch search = directorySearch(tree, {}, pagedSearch);
  const auto connection = openDirectory(tree);
  deleteClientPaths(*connection, search, tree["mapping"], paths, tree.get("dry_run").truthy());
}

void deleteClientPaths(ldap::Directory& directory, const ldap::DirectorySearch& search, const Value& mapping,
                       const std::vector<std::string>& paths, bool dryRun) {
  const Deletion deletion{directory, search, mapping, dryRun};
  std::vector<std::string> refused;
  for (const std::string& path : paths)
    if (auto dn = handleClientPath(deletion, path)) refused.push_back(quoteText(*dn));
  std::cout.flush();
  // Every path has had its turn; a refusal must not end the run as a success.
  if (!refused.empty())
    throw Failure(fmt::format("The directory refused to delete {} {}: {}", refused.size(),
                              refused.size() == 1 ? "entry" : "entries", fmt::join(refused, ", ")));
}

}  // namespace vdc
