/*
 * Explains a refused server certificate by checking it again with GnuTLS, outside the TLS
 * connection that failed. The certificate is read from DER and tested in turn for its dates and
 * host name, and for its issuer only if those tests found nothing. Each test adds readable text to
 * a list, while a GnuTLS call that fails mostly adds nothing, so an empty result means "no reason
 * found", not "certificate accepted". The functions share no state. GnuTLS objects are held by
 * owning pointers, and the text it allocates is copied and then freed by hand.
 */
#include "directoryconnector/ldap/certificate_check.h"

#include <arpa/inet.h>
#include <gnutls/x509.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "common/format.h"
#include "common/text.h"

namespace vdc::ldap {

namespace {

struct CertificateFree {
  void operator()(gnutls_x509_crt_int* crt) const { gnutls_x509_crt_deinit(crt); }
};
using Certificate = std::unique_ptr<gnutls_x509_crt_int, CertificateFree>;

// The 1 also frees the authorities loaded into the list. The certificate under test is only passed
// to the verification, never added, so it stays with its own owner.
struct TrustListFree {
  void operator()(gnutls_x509_trust_list_st* list) const { gnutls_x509_trust_list_deinit(list, 1); }
};
using TrustList = std::unique_ptr<gnutls_x509_trust_list_st, TrustListFree>;

// Null when the bytes are not a readable certificate. The handle gets its owner before the import,
// so a failed import still frees it. The const_cast only suits the C struct; the import reads the
// bytes.
Certificate importCertificate(const std::string& der) {
  gnutls_x509_crt_t raw = nullptr;
  if (gnutls_x509_crt_init(&raw) < 0) return nullptr;
  Certificate crt(raw);
  const gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(der.data())),
                            static_cast<unsigned int>(der.size())};
  if (gnutls_x509_crt_import(raw, &data, GNUTLS_X509_FMT_DER) < 0) return nullptr;
  return crt;
}

// Time 0 gives "1970-01-01 00:00:00 UTC", 23 characters, which leaves room in the buffer.
std::string utcTime(time_t when) {
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

std::string issuerName(gnutls_x509_crt_t crt) {
  gnutls_datum_t dn{};
  if (gnutls_x509_crt_get_issuer_dn3(crt, &dn, 0) < 0) return "?";
  std::string name(reinterpret_cast<const char*>(dn.data), dn.size);
  gnutls_free(dn.data);
  return name;
}

/// The certificate's subject alternative names as "DNS:x" and "IP:y", or
/// its subject when it has none.
std::string certificateNames(gnutls_x509_crt_t crt) {
  std::string names;
  for (unsigned int i = 0;; ++i) {
    char value[256];
    // Set anew on each round, because the call overwrites it with the length of the name it found.
    size_t size = sizeof value;
    const int type = gnutls_x509_crt_get_subject_alt_name(crt, i, value, &size, nullptr);
    if (type == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) break;
    std::string name;
    if (type == GNUTLS_SAN_DNSNAME) {
      name = "DNS:" + std::string(value, size);
    } else if (type == GNUTLS_SAN_IPADDRESS && (size == 4 || size == 16)) {
      char address[INET6_ADDRSTRLEN];
      inet_ntop(size == 4 ? AF_INET : AF_INET6, value, address, sizeof address);
      name = std::string("IP:") + address;
    }
    if (!name.empty()) names += (names.empty() ? "" : ", ") + name;
  }
  if (!names.empty()) return names;
  gnutls_datum_t dn{};
  if (gnutls_x509_crt_get_dn3(crt, &dn, 0) < 0) return "none";
  names = "subject " + std::string(reinterpret_cast<const char*>(dn.data), dn.size);
  gnutls_free(dn.data);
  return names;
}

/// Verifies the certificate alone against the trust; empty when it passes.
std::string trustProblem(gnutls_x509_crt_t crt, const std::string& caFile) {
  gnutls_x509_trust_list_t raw = nullptr;
  if (gnutls_x509_trust_list_init(&raw, 0) < 0) return "";
  TrustList list(raw);
  const int loaded = caFile.empty() ? gnutls_x509_trust_list_add_system_trust(raw, 0, 0)
                                    : gnutls_x509_trust_list_add_trust_file(raw, caFile.c_str(), nullptr,
                                                                            GNUTLS_X509_FMT_PEM, 0, 0);
  // `loaded` is the number of authorities added, or negative on an error, so a file that cannot be
  // parsed gets the same message as one without certificates.
  if (loaded <= 0 && !caFile.empty()) return "certificate not trusted: the CA file holds no certificate";
  unsigned int status = 0;
  // `status` means something only when the call succeeds. GNUTLS_CERT_INVALID accompanies the
  // specific reasons, so it is masked out with the dates; otherwise an expired certificate from a
  // known issuer would still count as untrusted.
  if (gnutls_x509_trust_list_verify_crt2(raw, &crt, 1, nullptr, 0, 0, &status, nullptr) < 0) return "";
  // Dates and names are judged on their own; here only the issuer counts.
  status &= ~(GNUTLS_CERT_EXPIRED | GNUTLS_CERT_NOT_ACTIVATED | GNUTLS_CERT_INVALID);
  if (status == 0) return "";
  if (status & GNUTLS_CERT_SIGNER_NOT_FOUND)
    return fmt::format("certificate not trusted: its issuer {} is not among the trusted certificate authorities",
                       quoteText(issuerName(crt)));
  gnutls_datum_t text{};
  std::string reason = "certificate not trusted";
  if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) >= 0) {
    reason += ": " + std::string(reinterpret_cast<const char*>(text.data), text.size);
    gnutls_free(text.data);
  }
  return reason;
}

}  // namespace

std::vector<std::string> certificateProblems(const std::string& der, const std::string& host,
                                             const std::string& caFile) {
  const Certificate crt = importCertificate(der);
  if (!crt) return {};
  std::vector<std::string> problems;
  const time_t now = std::time(nullptr);
  // GnuTLS returns -1 for a time it cannot read, which must not pass for a date in the past.
  if (const time_t end = gnutls_x509_crt_get_expiration_time(crt.get()); end != -1 && end < now)
    problems.push_back("certificate expired on " + utcTime(end));
  if (const time_t start = gnutls_x509_crt_get_activation_time(crt.get()); start != -1 && start > now)
    problems.push_back("certificate not valid before " + utcTime(start));

  const std::string checked = checkedHostName(host);
  if (!gnutls_x509_crt_check_hostname2(crt.get(), checked.c_str(), 0)) {
    // Both names are given when they differ, since the operator configured "localhost" and would
    // not recognise the machine's name in the message.
    const std::string which = checked == host ? quoteText(host)
                                              : fmt::format("{} (for {} libldap checks this machine's name)",
                                                            quoteText(checked), quoteText(host));
    problems.push_back(fmt::format("host name does not match the certificate: {} is not among its names ({})",
                                   which, certificateNames(crt.get())));
  }
  if (problems.empty()) {
    if (std::string trust = trustProblem(crt.get(), caFile); !trust.empty()) problems.push_back(trust);
  }
  return problems;
}

std::string caFileProblem(const std::string& caFile) {
  std::error_code error;
  const auto status = std::filesystem::status(caFile, error);
  // Tested before `error`, which can be set for a missing file too and would give the vaguer
  // message.
  if (status.type() == std::filesystem::file_type::not_found) return "no such CA file";
  if (error) return "the CA file cannot be read: " + error.message();
  if (std::filesystem::is_directory(status)) return "the CA file is a folder";
  if (access(caFile.c_str(), R_OK) != 0) return std::string("the CA file cannot be read: ") + std::strerror(errno);
  return "";
}

std::string checkedHostName(const std::string& host) {
  if (!text::equalsIgnoringCase(host, "localhost")) return host;
  // Zero-filled and offered one byte short, so the name stays terminated even when it is cut off.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return host;
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  std::string canonical = name;
  if (getaddrinfo(name, nullptr, &hints, &found) == 0) {
    // The canonical name stands in the first entry of the result and must be copied before the
    // list is freed.
    if (found && found->ai_canonname) canonical = found->ai_canonname;
    freeaddrinfo(found);
  }
  return canonical;
}

}  // namespace vdc::ldap
