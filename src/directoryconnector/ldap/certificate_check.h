// Why a directory server's certificate is refused, in words an operator can
// act on. libldap only says that the TLS handshake failed.
#pragma once

#include <string>
#include <vector>

namespace vdc::ldap {

/// The problems of the server certificate `der` (DER form) for a connection
/// to `host`, judged against the CA file `caFile` or, when it is empty, the
/// system's certificate authorities. The trust is judged from the server's
/// own certificate alone, without the intermediates the server may send, so
/// it is named only when nothing else explains the refusal. Empty when
/// nothing is found.
std::vector<std::string> certificateProblems(const std::string& der, const std::string& host,
                                             const std::string& caFile);

/// The problem of a CA file named for validation: "no such CA file" and the
/// like; empty when it can be read.
std::string caFileProblem(const std::string& caFile);

/// The name libldap compares with the certificate for `host`: for
/// "localhost" it checks this machine's own (canonical) name.
std::string checkedHostName(const std::string& host);

}  // namespace vdc::ldap
