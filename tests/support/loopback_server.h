// A hand-made server on 127.0.0.1 for tests that need a peer behaving in a
// way no real server does on request: answering one byte at a time, never
// finishing, sending more than agreed.
//
//   LoopbackServer server([](LoopbackServer::Connection& c) {
//     c.readUntil("\r\n\r\n");
//     while (c.pause(std::chrono::milliseconds(300)) && c.write("x")) {}
//   });
//   ... connect to server.port() ...
//
// Each connection is handled on a thread of its own. Destroying the server
// closes every connection, wakes every pause and joins the threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vdc::test {

class LoopbackServer {
 public:
  class Connection {
   public:
    Connection(LoopbackServer& server, int fd) : server_(server), fd_(fd) {}
    /// Reads until `marker` has arrived; returns everything read (short when
    /// the peer closes first).
    std::string readUntil(std::string_view marker);
    /// Reads exactly `count` bytes; fewer when the peer closes first.
    std::string read(std::size_t count);
    /// Writes all of it; false once the peer is gone or the server stops.
    bool write(std::string_view bytes);
    /// Waits; false when the server stops meanwhile.
    bool pause(std::chrono::milliseconds duration);

   private:
    LoopbackServer& server_;
    int fd_;
  };
  using Handler = std::function<void(Connection&)>;

  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  /// The number of connections accepted so far.
  int connections() const { return accepted_.load(); }

 private:
  void acceptLoop();

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

/// An HTTP server that answers each request with headers promising a long
/// body, then one byte every 0.3 s, never finishing. It gives up after 18 s,
/// so that a client without an overall limit fails otherwise.
LoopbackServer::Handler tricklingHttpAnswer();

/// An LDAP server that takes any bind and answers a search with an entry
/// every 0.3 s, never ending the search. It gives up after 18 s, as above.
LoopbackServer::Handler tricklingLdapSearch();

}  // namespace vdc::test
