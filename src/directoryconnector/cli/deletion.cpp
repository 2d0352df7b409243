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
#include "common/text.h"
#include "directoryconnector/cli/client_path.h"
#include "directoryconnector/cli/required_settings.h"
#include "directoryconnector/connector/conversion.h"
#include "directoryconnector/ldap/filter.h"
#include "directoryconnector/ldap/search.h"
#include "directoryconnector/settings/known_keys.h"
#include "directoryconnector/settings/switches.h"

namespace vdc {

namespace {

/// What every client path is searched and deleted with.
struct Deletion {
  ldap::DirectoryConnection& connection;
  ldap::DirectorySearch search;  // its filter: the computer filter, empty when none is configured
  Value mapping;
  bool dryRun;
};

/// The configured computer filter, in parentheses so that it can be combined;
/// empty when none is configured.
std::string computerFilter(const Value& tree) {
  const Value query = directoryBranch(tree).get(settings::known("directory", "search_query_computers"));
  if (!query.truthy()) {
    logger().warning(
        "directory -> search_query_computers is not set: the computers to delete are searched by their cn "
        "alone, so an entry of any kind (a user, a group) that has the name may be deleted");
    return {};
  }
  const std::string filter = text::strip(ldap::createSearchQuery(query));
  return filter.starts_with('(') ? filter : "(" + filter + ")";
}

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

/// Every computer whose cn is the host name, the name taken literally.
/// References to other servers are no entries of this directory.
std::vector<Value> findEntries(const Deletion& d, const std::string& hostname) {
  const std::string byName = ldap::equalityFilter("cn", hostname);
  const std::string filter = d.search.filter.empty() ? byName : "(&" + d.search.filter + byName + ")";
  std::vector<Value> entries;
  for (Value& entry : ldap::readDirectory(d.connection, d.search.searchBase, filter, d.mapping,
                                          d.search.identifyingAttribute, d.search.pageSize)) {
    if (entry.get("type") == Value("searchResRef")) {
      logger().debug("Skipping reference to different server: {:r}", entry);
      continue;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string dnOf(const Value& entry, const ldap::SecretAttributes& secrets) {
  const Value dn = ldap::isPlainEntry(entry) ? entry["entry_dn"] : connector::getDNFromElement(entry, "dn", secrets);
  return dn.isString() ? dn.asString() : dn.plainText();
}

/// The DN of the one entry that the path names, or none after an ERROR that says why.
std::optional<std::string> uniqueDn(std::vector<Value> entries, const ClientPath& path,
                                    const ldap::SecretAttributes& secrets) {
  const bool withContainers = !path.containers.empty();
  if (withContainers)
    std::erase_if(entries, [&](const Value& e) { return !containersMatch(dnOf(e, secrets), path.containers); });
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
  return dnOf(entries.front(), secrets);
}

/// Deletes the entry, or in a dry run names it. False when the directory refused.
bool deleteOne(const Deletion& d, const std::string& hostname, const std::string& dn) {
  if (d.dryRun) {
    std::cout << "Would delete " << escapeControls(dn) << " from directory.\n";
    return true;
  }
  logger().essential("Deleting {} ({})...", hostname, dn);
  const ldap::OperationResult result = d.connection.deleteEntry(dn);
  if (result.ok()) return true;
  logger().error("The directory refused to delete {}: {}", dn, result.text());
  return false;
}

/// The DN that the directory refused to delete, if any.
std::optional<std::string> handleClientPath(const Deletion& d, const std::string& text) {
  const ClientPath path = splitClientPath(text);
  logger().debug("hostname to delete: {}", path.hostname);
  logger().debug("groups / org units: {}", textList(path.containers));
  const std::optional<std::string> dn = uniqueDn(findEntries(d, path.hostname), path, ldap::secretAttributesOf(d.mapping));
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
  ldap::DirectorySearch search = directorySearch(tree, computerFilter(tree), pagedSearch);
  const auto connection = openDirectory(tree);

  const Deletion deletion{*connection, std::move(search), tree["mapping"], settings::switchOf(tree, "", "dry_run")};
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
