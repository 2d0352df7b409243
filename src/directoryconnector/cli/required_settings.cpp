#include "directoryconnector/cli/required_settings.h"

#include <fmt/format.h>

#include "common/failures.h"

namespace vdc {

Value branch(const Value& parent, const std::string& key, const std::string& name) {
  const Value* found = parent.asMap().find(key);
  if (!found) throw KeyFailure(fmt::format("{} is missing in the configuration", quoteText(name)));
  if (!found->isMap()) throw TypeFailure(fmt::format("{} in the configuration must be a map", quoteText(name)));
  return *found;
}

std::string textSetting(const Value& parent, const std::string& key, const std::string& name) {
  const Value* found = parent.asMap().find(key);
  if (!found) throw KeyFailure(fmt::format("{} is missing in the configuration", quoteText(name)));
  if (!found->isString()) throw TypeFailure(fmt::format("{} in the configuration must be a text", quoteText(name)));
  return found->asString();
}

std::int64_t pagedSearchLimit(const Value& connectionOptions) {
  const Value pageSize = connectionOptions.get("paged_search_limit", 0);
  return pageSize.truthy() ? pageSize.asInt() : 0;
}

std::unique_ptr<ldap::DirectoryConnection> openDirectory(const Value& directory, const Value& connectionOptions) {
  const std::string address = textSetting(directory, "address", "directory -> address");
  const std::string user = textSetting(directory, "user", "directory -> user");
  const std::string password = textSetting(directory, "password", "directory -> password");
  return ldap::directoryConnection(address, user, password, connectionOptions);
}

}  // namespace vdc
