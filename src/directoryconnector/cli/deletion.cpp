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
#include "directoryconnector/ldap/filter.h"
#include "directoryconnector/ldap/scope.h"
#include "directoryconnector/ldap/search.h"

namespace vdc {

namespace {

/// What every client path is searched and deleted with.
struct Deletion {
  ldap::Directory& directory;
  const ldap::DirectorySearch& search;  // its filter: the computer filter, empty when none is configured
  const settings::ComputerAttributes& attributes;
  bool dryRun;
};

/// The configured computer filter, in parentheses so that it can be combined;
/// empty when none is configured.
std::string computerFilter(const settings::DirectorySettings& directory) {
  // The setting fails only for want of a value (the directory branch is a map).
  if (!directory.searchQueryComputers.ok()) {
    logger().warning(
        "directory -> search_query_computers is not set: the computers to delete are searched by their cn "
        "alone, so an entry of any kind (a user, a group) that has the name may be deleted");
    return {};
  }
  const std::string filter = text::strip(directory.searchQueryComputers.get());
  return filter.starts_with('(') ? filter : "(" + filter + ")";
}

Value textList(const std::vector<std::string>& texts) {
  Value list = Value::newList();
  for (const auto& t : texts) list.mutableList().emplace_back(t);
  return list;
}

/// Every computer whose cn is the host name, the name taken literally.
/// References to other servers are no entries of this directory.
std::vector<ldap::SearchEntry> findEntries(const Deletion& d, const std::string& hostname) {
  const std::string byName = ldap::equalityFilter("cn", hostname);
  const std::string filter = d.search.filter.empty() ? byName : "(&" + d.search.filter + byName + ")";
  std::vector<ldap::SearchEntry> entries;
  // Every base of the run, an entry found below two of them taken once.
  for (const ldap::BaseSearch& base : ldap::baseSearches(d.search.computerBases())) {
    for (ldap::SearchEntry& entry : ldap::readEntries(d.directory, base.base, filter, d.attributes,
                                                      d.search.identifyingAttribute, d.search.pageSize)) {
      if (entry.isReference) {
        logger().debug("Skipping reference to different server: {:r}",
                       ldap::searchResult(entry, d.search.pageSize != 0));
        continue;
      }
      if (!base.foundBefore(entry.dn)) entries.push_back(std::move(entry));
    }
  }
  return entries;
}

/// The DN of the one entry that the path names, or none after an ERROR that says why.
std::optional<std::string> uniqueDn(std::vector<ldap::SearchEntry> entries, const ClientPath& path) {
  const bool withContainers = !path.containers.empty();
  if (withContainers)
    std::erase_if(entries,
                  [&](const ldap::SearchEntry& e) { return !containersMatch(e.dn, path.containers); });
  const Value containers = textList(path.containers);
  if (entries.size() > 1) {
    // "Skiping" is misspelt, but operators' log filters match these lines as they are.
    if (withContainers)
      logger().error("Client id not unique! Skiping {} ({})...", path.hostname, containers);
    else
      logger().error("Client id not unique! Skiping {}...", path.hostname);
    // Which entries, so that the operator can name one.
    std::vector<std::string> dns;
    for (const ldap::SearchEntry& entry : entries) dns.push_back(quoteText(entry.dn));
    logger().error("The entries named {}: {}; name one by the containers above it, outermost first, as in "
                   "'school1/room1/{}'",
                   quoteText(path.hostname), fmt::join(dns, ", "), path.hostname);
    return std::nullopt;
  }
  if (entries.empty()) {
    if (withContainers)
      logger().error("No Client with id {} and groups {} found!", path.hostname, containers);
    else
      logger().error("No Client with id {} found!", path.hostname);
    return std::nullopt;
  }
  return entries.front().dn;
}

/// Deletes the entry, or in a dry run names it. False when the directory refused.
bool deleteOne(const Deletion& d, const std::string& hostname, const std::string& dn) {
  if (d.dryRun) {
    std::cout << "Would delete " << escapeControls(dn) << " from directory.\n";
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
  const std::optional<std::string> dn = uniqueDn(findEntries(d, path.hostname), path);
  if (!dn || deleteOne(d, path.hostname, *dn)) return std::nullopt;
  return dn;
}

}  // namespace

void deleteClients(const settings::Settings& settings) {
  // Checked before anything is deleted.
  const std::vector<std::string>& paths = settings.deleteClients.get();
  // The only mode that writes to the directory.
  settings::DirectoryConnectionOptions options = settings.directory.connectionOptions.get();
  options.readOnly = false;
  const ldap::DirectorySearch search =
      directorySearch(settings.directory, computerFilter(settings.directory), options.pagedSearchLimit);
  const auto connection = openDirectory(settings.directory, options);
  deleteClientPaths(*connection, search, settings.mapping.computerAttributes.get(), paths, settings.dryRun.get());
}

void deleteClientPaths(ldap::Directory& directory, const ldap::DirectorySearch& search,
                       const settings::ComputerAttributes& attributes, const std::vector<std::string>& paths,
                       bool dryRun) {
  const Deletion deletion{directory, search, attributes, dryRun};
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
