// The one LDAP connection of a run, over OpenLDAP's libldap.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/value.h"

namespace vdc::ldap {

/// How a server is reached; the result of getServer.
struct ServerDescription {
  std::string address;       // bare host when a port is given, else the whole URL
  std::optional<int> port;   // 1..65535, or none
  bool useSsl = false;       // TLS transport from the first byte
  bool validateCertificate = true;
  std::string caFile;        // empty: the system's default authorities
};

ServerDescription getServer(const std::string& address, const Value& options);

class DirectoryConnection;

/// Opens and binds the connection; the returned object closes it when destroyed.
std::unique_ptr<DirectoryConnection> directoryConnection(const std::string& address,
                                                         const std::string& user,
                                                         const std::string& password,
                                                         const Value& connectionOptions);

}  // namespace vdc::ldap
