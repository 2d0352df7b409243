/*
 * Listens on a free loopback port and runs a handler on a new thread for each connection it keeps,
 * then offers two handlers that answer HTTP and LDAP clients very slowly. The mutex guards the
 * lists of descriptors and threads, and the stop flag is set under it. Destruction sets the flag,
 * shuts the sockets down so that blocked calls return, joins the threads and closes the
 * descriptors last. Handlers must therefore return once a read comes up short or a write or pause
 * gives false.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>

namespace vdc::test {

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  // The port in `addr` is still 0, so bind picks a free one and getsockname reads back which.
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
    throw std::runtime_error("loopback server: cannot listen");
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  {
    // Setting the flag under the lock means a pause cannot check it and then miss the wake-up, and
    // no connection can be added after this loop.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  wake_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  // The acceptor goes first because it is what adds to threads_ and fds_; after this join both
  // lists are stable and need no lock.
  acceptor_.join();
  for (std::thread& t : threads_) t.join();
  for (int fd : fds_) ::close(fd);
  ::close(listenFd_);
}

void LoopbackServer::acceptLoop() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // shut down
    }
    std::lock_guard lock(mutex_);
    // Accepted during the shutdown: the destructor's loop has already passed, so this descriptor
    // is closed here.
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++accepted_;
    fds_.push_back(fd);
    threads_.emplace_back([this, fd] {
      Connection connection(*this, fd);
      // Afterwards the socket is only shut down, which ends it for the peer. Closing here would
      // free the number for reuse while fds_ still lists it.
      handler_(connection);
      ::shutdown(fd, SHUT_RDWR);
    });
  }
}

std::string LoopbackServer::Connection::readUntil(std::string_view marker) {
  std::string text;
  char c;
  while (!text.ends_with(marker)) {
    // One byte at a time, so that nothing after the marker is taken from the next read.
    if (::recv(fd_, &c, 1, 0) != 1) break;
    text += c;
  }
  return text;
}

std::string LoopbackServer::Connection::read(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::recv(fd_, bytes.data() + done, count - done, 0);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

bool LoopbackServer::Connection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (server_.stopping_) return false;
    // Without MSG_NOSIGNAL a peer that has gone would end the test process with SIGPIPE. send may
    // take a part; the loop sends the rest.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool LoopbackServer::Connection::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(server_.mutex_);
  // wait_for returns the predicate's value, so a pause that ran its full time yields true.
  return !server_.wake_.wait_for(lock, duration, [this] { return server_.stopping_.load(); });
}

namespace {

constexpr auto kTrickle = std::chrono::milliseconds(300);
constexpr int kTrickles = 60;

struct LdapRequest {
  int id = 0;
  unsigned char operation = 0;  // the application tag
};

// One LDAP message (BER) as it came in; nothing when the peer closed.
std::optional<LdapRequest> readLdapRequest(LoopbackServer::Connection& c) {
  const std::string head = c.read(2);
  if (head.size() < 2) return std::nullopt;
  std::size_t length = static_cast<unsigned char>(head[1]);
  // Long form: the low seven bits count the length bytes that follow, so 82 01 2C means 300.
  if (length & 0x80) {
    const std::string digits = c.read(length & 0x7f);
    length = 0;
    for (unsigned char d : digits) length = (length << 8) | d;
  }
  const std::string body = c.read(length);
  // The INTEGER message id, then the operation.
  if (body.size() < 3 || body[0] != 0x02) return std::nullopt;
  const auto idLength = static_cast<std::size_t>(body[1]);
  if (body.size() < 3 + idLength) return std::nullopt;
  LdapRequest request;
  for (std::size_t i = 0; i < idLength; ++i) request.id = (request.id << 8) | static_cast<unsigned char>(body[2 + i]);
  request.operation = static_cast<unsigned char>(body[2 + idLength]);
  return request;
}

// A BER element of a short length (below 128 bytes).
std::string element(char tag, const std::string& content) {
  return std::string(1, tag) + static_cast<char>(content.size()) + content;
}

// Needs an id below 128, since it is written as a single byte of a signed INTEGER.
std::string ldapMessage(int id, const std::string& operation) {
  return element('\x30', element('\x02', std::string(1, static_cast<char>(id))) + operation);
}

}  // namespace

LoopbackServer::Handler tricklingHttpAnswer() {
  return [](LoopbackServer::Connection& c) {
    c.readUntil("\r\n\r\n");
    // At most 60 bytes of the promised 100000 follow, so the client keeps waiting for more.
    c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n");
    for (int i = 0; i < kTrickles && c.pause(kTrickle) && c.write("["); ++i) {
    }
  };
}

LoopbackServer::Handler tricklingLdapSearch() {
  return [](LoopbackServer::Connection& c) {
    while (const auto request = readLdapRequest(c)) {
      if (request->operation == 0x60) {  // bind request: success
        const std::string noText = element('\x04', "");
        // Result code 0, then an empty matched DN and an empty message.
        c.write(ldapMessage(request->id, element('\x61', element('\x0a', std::string(1, '\0')) + noText + noText)));
      } else if (request->operation == 0x63) {  // search request: entries without end
        for (int i = 0; i < kTrickles && c.pause(kTrickle); ++i) {
          const std::string dn = "cn=pc" + std::to_string(i) + ",dc=example,dc=org";
          if (!c.write(ldapMessage(request->id, element('\x64', element('\x04', dn) + element('\x30', "")))))
            return;
        }
        // Returns without a closing search result; the client sees the connection end instead.
        return;
      } else if (request->operation == 0x42) {  // unbind
        return;
      }
    }
  };
}

}  // namespace vdc::test
