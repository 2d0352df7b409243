// Reads 20,000 computer entries (VDC_BENCH_COMPUTERS) from a throwaway slapd
// with page size 500 through the element stream (readEntries + Element::of,
// as a run does), next to `ldapsearch -E pr=500/noprompt` for the same
// search, and prints the peak memory before and after, after a search
// without paging, and during the directory check, which holds every client
// id with its first DN to find the ids that several entries give; and the CPU
// an ldaps:// connection burns while a silent peer holds its TLS handshake.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/generator.h"
#include "directoryconnector/cli/directory_check.h"
#include "directoryconnector/ldap/connection.h"
#include "directoryconnector/ldap/search.h"
#include "support/slapd_fixture.h"

namespace {

const int kComputers = [] {
  const char* size = std::getenv("VDC_BENCH_COMPUTERS");
  return size && std::atoi(size) > 0 ? std::atoi(size) : 20000;
}();
constexpr int kPageSize = 500;
constexpr int kRounds = 3;
const char* const kFilter = "(objectClass=computer)";

// Parents are written before their children (the top unit, then the rooms, then the computers), so
// an entry's superior is already there when the text is loaded in order.
std::string computersLdif() {
  std::string ldif = "dn: ou=computers,dc=example,dc=org\nobjectClass: organizationalUnit\nou: computers\n\n";
  for (int room = 0; room < kComputers / 100; ++room)
    ldif += "dn: ou=room" + std::to_string(room) +
            ",ou=computers,dc=example,dc=org\nobjectClass: organizationalUnit\nou: room" + std::to_string(room) +
            "\n\n";
  // A record has to fit in here, because snprintf cuts off what is too long, and with it the blank
  // line that separates one record from the next.
  char buffer[1024];
  for (int i = 0; i < kComputers; ++i) {
    std::snprintf(buffer, sizeof buffer,
                  "dn: cn=pc%05d,ou=room%d,ou=computers,dc=example,dc=org\n"
                  "objectClass: computer\ncn: pc%05d\ndescription: Computer number %d\n"
                  "objectCategory: cn=Computer,cn=Schema,cn=Configuration,dc=example,dc=org\n"
                  "ipHostNumber: 10.%d.%d.%d\nmacAddress: 00:16:3e:%02x:%02x:%02x\n"
                  "inventoryNumber: INV-%05d\noneTimePassword: otp-%05d\n\n",
                  i, i / 100, i, i, (i >> 16) & 255, (i >> 8) & 255, i & 255, (i >> 16) & 255, (i >> 8) & 255,
                  i & 255, i, i);
    ldif += buffer;
  }
  return ldif;
}

// The values are the LDAP attributes to read; description feeds two keys. The ldapsearch call in
// main lists the same attributes by hand, so change both together or the two timings no longer
// compare like with like.
vdc::Value mapping() {
  return vdc::Value::map({
      {"client", vdc::Value::map({{"id", "cn"},
                                  {"description", "description"},
                                  {"notes", "description"},
                                  {"hardwareAddress", "macAddress"},
                                  {"ipAddress", "ipHostNumber"},
                                  {"inventoryNumber", "inventoryNumber"},
                                  {"oneTimePassword", "oneTimePassword"}})},
  });
}

long maxrssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

/// Starts a new measurement of the peak resident size (VmHWM). Building the
/// LDIF text for slapadd alone makes a peak that would hide the reads.
void resetPeak() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    // Writing 5 sets the kernel's peak back to the present resident size, not to zero. If the file
    // can't be opened, the old peak stays and the next reading includes it.
    std::fputs("5", f);
    std::fclose(f);
  }
}

/// The peak resident size since the last resetPeak, in KiB.
long peakKiB() {
  // Stays -1 when the status file can't be read or has no VmHWM line.
  long kib = -1;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(f);
  }
  return kib;
}

/// Runs a program with its output thrown away (collecting it here would count
/// towards this process's peak memory); returns its exit status.
int runDiscarding(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is redirected, so the program's error messages still reach the terminal.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn finds the end of the arguments by this null pointer. The other pointers borrow
  // from argv, which outlives the call.
  args.push_back(nullptr);
  pid_t pid = -1;
  // No PATH search is made, so the first argument must be a full path.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // Waiting here makes the caller's timing cover the whole life of the process.
  waitpid(pid, &status, 0);
  // A program ended by a signal has no exit status and also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

/// Pulls the whole element stream; returns the number of elements.
std::size_t countElements(vdc::ldap::DirectoryConnection& connection, const std::string& base, std::int64_t pageSize) {
  std::size_t count = 0;
  for (const vdc::ldap::Element& element : vdc::ldap::readElements(connection, base, kFilter, vdc::settings::ComputerAttributes::fromMapping(mapping()), "dn", pageSize))
    count += element.isReference ? 0 : 1;
  return count;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// A hung domain controller that takes the TCP connection and says nothing:
/// how long the connection waits (its limit, 2 s here) and the CPU it burns.
std::pair<double, double> silentTlsPeerWait() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 4);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const auto options = vdc::settings::DirectoryConnectionOptions::fromMap(vdc::Value::map({{"verify", false}}));
  const auto server = vdc::ldap::getServer("ldaps://127.0.0.1:" + std::to_string(ntohs(address.sin_port)), options);
  const double cpuBefore = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  try {
    vdc::ldap::openDirectoryConnection(server, "cn=x", "pw", options,
                                       {std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)});
  } catch (const std::exception&) {
    // The expected end: no TLS handshake within the limit.
  }
  const double wait = seconds(std::chrono::steady_clock::now() - start);
  ::close(listener);
  return {wait, cpuSeconds() - cpuBefore};
}

}  // namespace

int main() {
  std::printf("Loading %d computers into a throwaway slapd...\n", kComputers);
  auto slapd = vdc::test::SlapdFixture::start(computersLdif());
  const std::string base = "ou=computers," + slapd->base;
  const vdc::Value options = vdc::Value::map({{"start_tls", false}});
  auto connection = vdc::ldap::directoryConnection(slapd->url, slapd->userDn, slapd->userPassword, vdc::settings::DirectoryConnectionOptions::fromMap(options));

  const std::string passwordFile = slapd->dir + "/reader-password";
  umask(077);
  if (FILE* f = std::fopen(passwordFile.c_str(), "w")) {
    std::fputs(slapd->userPassword.c_str(), f);
    std::fclose(f);
  }
  const std::vector<std::string> ldapsearch = {
      "/usr/bin/ldapsearch", "-x", "-LLL", "-H", slapd->url, "-D", slapd->userDn, "-y", passwordFile,
      "-b", base, "-E", "pr=" + std::to_string(kPageSize) + "/noprompt", kFilter,
      "cn", "objectCategory", "objectClass", "description", "macAddress", "ipHostNumber", "inventoryNumber",
      "oneTimePassword"};

  resetPeak();
  const long peakBefore = peakKiB();
  std::vector<double> ours, theirs;
  for (int round = 0; round < kRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    const std::size_t count = countElements(*connection, base, kPageSize);
    ours.push_back(seconds(std::chrono::steady_clock::now() - start));
    if (count != static_cast<std::size_t>(kComputers)) std::printf("unexpected count %zu\n", count);

    start = std::chrono::steady_clock::now();
    const int status = runDiscarding(ldapsearch);
    theirs.push_back(seconds(std::chrono::steady_clock::now() - start));
    if (status != 0) std::printf("ldapsearch failed with status %d\n", status);
  }
  const long peakPaged = peakKiB();
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());

  resetPeak();
  const auto start = std::chrono::steady_clock::now();
  countElements(*connection, base, 0);
  const double plain = seconds(std::chrono::steady_clock::now() - start);
  const long peakPlain = peakKiB();

  // The plain search's answer is freed but still resident.
  malloc_trim(0);
  resetPeak();
  const long peakBeforeCheck = peakKiB();
  const auto checkStart = std::chrono::steady_clock::now();
  vdc::Generator<vdc::ldap::Element> checked = vdc::ldap::readElements(
      *connection, base, kFilter, vdc::settings::ComputerAttributes::fromMapping(mapping()), "dn", kPageSize);
  const int checkStatus = vdc::checkConnectionToDirectory(checked, {}, "cn");
  const double check = seconds(std::chrono::steady_clock::now() - checkStart);
  const long peakCheck = peakKiB();
  if (checkStatus != 0) std::printf("the directory check ended with status %d\n", checkStatus);

  std::printf("%d entries, page size %d, best of %d rounds:\n", kComputers, kPageSize, kRounds);
  std::printf("  element stream (readEntries + Element::of): %.3f s  (%.1f us per element)\n", ours[0],
              ours[0] * 1e6 / kComputers);
  std::printf("  ldapsearch -E pr=%d/noprompt (whole process, LDIF to /dev/null): %.3f s\n", kPageSize, theirs[0]);
  std::printf("  search without paging through the element stream:       %.3f s\n", plain);
  std::printf("Peak resident size: %ld KiB at the start, %ld KiB during the paged reads, %ld KiB during the plain one\n",
              peakBefore, peakPaged, peakPlain);
  std::printf("Directory check over the paged search (ids and first DNs held): %.3f s, peak %ld KiB, %+ld KiB "
              "over the %ld KiB before it (%.0f bytes per entry)\n",
              check, peakCheck, peakCheck - peakBeforeCheck, peakBeforeCheck,
              (peakCheck - peakBeforeCheck) * 1024.0 / kComputers);
  std::printf("getrusage maxrss of the whole run (LDIF generation included): %ld KiB\n", maxrssKiB());
  const auto [wait, cpu] = silentTlsPeerWait();
  std::printf("An ldaps:// peer that accepts and never answers: the handshake ends after %.2f s, using %.2f s of CPU\n",
              wait, cpu);
  return 0;
}
