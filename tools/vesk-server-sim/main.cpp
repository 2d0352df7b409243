// vesk-server-sim: a development stand-in for the vesk server's JSON-RPC
// interface, for tests, benchmarks and the demo. Not a product server.
//
//   vesk-server-sim [--https --cert FILE --key FILE] [--state FILE]
//                   [--username NAME] [--password TEXT]
//
// Listens on 127.0.0.1 on a free port and prints one line on standard output:
//   {"port": N, "control_port": M}
// then serves until it is killed.
//
// RPC: GET <any path ending in /rpc>?<percent-encoded JSON request>, with HTTP
// basic authentication (default user "vesk", password "vesk"); a wrong or
// missing login gets 401 with an HTML body. The answer is {"result": ..., "error": null},
// or {"result": null, "error": {"class": ..., "message": ...}} for an unknown
// method or bad params. Other paths get 404 with an HTML body.
//
// Control interface, under /_sim/, deliberately without authentication (the
// simulator listens on 127.0.0.1 only, and tests must be able to inspect a
// server whose login they are testing). It is served on the RPC port and, so
// that a client without TLS can reach it, as plain HTTP on control_port (the
// same port as the RPC for an HTTP simulator):
//   GET    /_sim/requests  every RPC request so far, oldest first:
//                          {"http_method", "path", "query" (raw), "text" (decoded),
//                           "request" (parsed, or null), "user_agent", "authorized",
//                           "remote_port"}
//   DELETE /_sim/requests  forgets them
//   GET    /_sim/state     {"hosts", "groups", "objectToGroups", "configStates"}
//   POST   /_sim/state     replaces the state with the posted document
//   POST   /_sim/reset     back to the state loaded at start; requests and faults cleared
//   POST   /_sim/fault     adds a fault (JSON object, members below); the first
//                          fault whose method matches is applied
//   DELETE /_sim/faults    removes all faults
// Fault members: "method" (a method name or "*", default "*"), "kind":
//   "error_text"   {"result": null, "error": <message>}
//   "error_object" {"result": null, "error": {"class": <class>, "message": <message>}}
//                  ("class" left out when the fault has none)
//   "raw"          the body <body> as is, with <status> (default 200) and
//                  <content_type> (default "text/html")
//   "drop"         headers are sent, then the connection is closed mid-answer
//   "hangup"       the connection is closed without a byte of an answer
//   "hangup_after_call"  the call is carried out, then the connection is
//                  closed without a byte of an answer
//   "delay"        the normal answer, late
// and optionally "delay_ms" (wait before answering, any kind), "skip" (let
// this many matching calls through first), "count" (apply to this many
// matching calls, then retire; absent or 0: every call), "match" (a text the
// decoded request must hold for the fault to apply, such as a client's id).
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "store.h"

namespace vesksim {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only %XX is decoded; a '+' stays a '+' (clients encode a blank as %20).
std::string percentDecode(const std::string& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

int portOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// Shuts the connection of a request down before anything is written to it.
// httplib gives a handler no socket, so it is found among the process's open
// files by its two ports; the write of the answer that follows then fails.
bool hangUp(const httplib::Request& req) {
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return false;
  bool found = false;
  while (const dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == dirfd(fds)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
      continue;
    if (portOf(local) == req.local_port && portOf(peer) == req.remote_port) {
      found = shutdown(fd, SHUT_RDWR) == 0;
      break;
    }
  }
  closedir(fds);
  return found;
}

const char* const kUnauthorizedPage =
    "<html><head><title>401 Unauthorized</title></head>"
    "<body><h1>401 Unauthorized</h1><p>Authentication required.</p></body></html>";
const char* const kNotFoundPage =
    "<html><head><title>404 Not Found</title></head><body><h1>404 Not Found</h1></body></html>";

struct Fault {
  json definition;
  long skip = 0;
  long count = 0;  // 0: unlimited
};

class Simulator {
 public:
  Simulator(json initial, std::string username, std::string password)
      : initial_(std::move(initial)), expectedAuth_(httplib::make_basic_authentication_header(username, password).second) {
    store_.load(initial_);
  }

  void install(httplib::Server& server) {
    server.Get("/_sim/requests", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(requests_.dump(), "application/json");
    });
    server.Delete("/_sim/requests", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      requests_ = json::array();
      res.set_content("{}", "application/json");
    });
    server.Get("/_sim/state", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(store_.dump().dump(), "application/json");
    });
    server.Post("/_sim/state", [this](const httplib::Request& req, httplib::Response& res) {
      control(res, [&] {
        const json state = json::parse(req.body);
        std::lock_guard lock(mutex_);
        store_.load(state);
      });
    });
    server.Post("/_sim/reset", [this](const httplib::Request&, httplib::Response& res) {
      control(res, [&] {
        std::lock_guard lock(mutex_);
        store_.load(initial_);
        requests_ = json::array();
        faults_.clear();
      });
    });
    server.Post("/_sim/fault", [this](const httplib::Request& req, httplib::Response& res) {
      control(res, [&] {
        json definition = json::parse(req.body);
        const std::string kind = definition.value("kind", "");
        if (kind != "error_text" && kind != "error_object" && kind != "raw" && kind != "drop" && kind != "delay" &&
            kind != "hangup" && kind != "hangup_after_call")
          throw std::runtime_error("unknown fault kind '" + kind + "'");
        Fault fault{definition, definition.value("skip", 0L), definition.value("count", 0L)};
        std::lock_guard lock(mutex_);
        faults_.push_back(std::move(fault));
      });
    });
    server.Delete("/_sim/faults", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      faults_.clear();
      res.set_content("{}", "application/json");
    });
  }

  void installRpc(httplib::Server& server) {
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { rpc(req, res); });
  }

 private:
  template <typename F>
  void control(httplib::Response& res, F&& action) {
    try {
      action();
      res.set_content("{}", "application/json");
    } catch (const std::exception& e) {
      res.status = 400;
      res.set_content(json{{"error", e.what()}}.dump(), "application/json");
    }
  }

  void rpc(const httplib::Request& req, httplib::Response& res) {
    if (req.path.size() < 4 || req.path.compare(req.path.size() - 4, 4, "/rpc") != 0) {
      res.status = 404;
      res.set_content(kNotFoundPage, "text/html");
      return;
    }
    const auto question = req.target.find('?');
    const std::string query = question == std::string::npos ? "" : req.target.substr(question + 1);
    const std::string text = percentDecode(query);
    json request = json::parse(text, nullptr, false);
    if (request.is_discarded()) request = nullptr;
    const bool authorized = req.get_header_value("Authorization") == expectedAuth_;

    std::optional<Fault> fault;
    const std::string method = request.is_object() && request.contains("method") && request["method"].is_string()
                                   ? request["method"].get<std::string>()
                                   : "";
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(json{{"http_method", req.method},
                               {"path", req.path},
                               {"query", query},
                               {"text", text},
                               {"request", request},
                               {"user_agent", req.get_header_value("User-Agent")},
                               {"authorized", authorized},
                               {"remote_port", req.remote_port}});
      if (authorized) fault = takeFault(method, text);
    }
    if (!authorized) {
      res.status = 401;
      res.set_header("WWW-Authenticate", "Basic realm=\"vesk\"");
      res.set_content(kUnauthorizedPage, "text/html");
      return;
    }
    if (fault) {
      const long delay = fault->definition.value("delay_ms", 0L);
      if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      const std::string kind = fault->definition.value("kind", "");
      if (kind == "error_text") {
        return answer(res, json{{"result", nullptr}, {"error", fault->definition.value("message", "")}});
      }
      if (kind == "error_object") {
        json error = json::object();
        if (fault->definition.contains("class")) error["class"] = fault->definition["class"];
        error["message"] = fault->definition.value("message", "");
        return answer(res, json{{"result", nullptr}, {"error", error}});
      }
      if (kind == "raw") {
        res.status = fault->definition.value("status", 200);
        res.set_content(fault->definition.value("body", ""), fault->definition.value("content_type", "text/html"));
        return;
      }
      if (kind == "hangup_after_call" && request.is_object()) {
        // Refused or not: no answer tells the client.
        std::lock_guard lock(mutex_);
        store_.answer(request);
      }
      if (kind == "hangup" || kind == "hangup_after_call") {
        if (hangUp(req)) return;
        res.status = 500;  // never a silent success: the test would miss its fault
        res.set_content("hangup fault: the connection was not found", "text/plain");
        return;
      }
      if (kind == "drop") {
        // The headers promise a body that never comes; the provider's refusal closes the connection.
        res.set_content_provider(
            64, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return;
      }
    }
    if (!request.is_object()) {
      return answer(res, json{{"result", nullptr},
                              {"error", {{"class", "ValueError"}, {"message", "Request is not a JSON object: " + text}}}});
    }
    std::lock_guard lock(mutex_);
    answer(res, store_.answer(request));
  }

  static void answer(httplib::Response& res, const json& body) { res.set_content(body.dump(), "application/json"); }

  // Under mutex_.
  std::optional<Fault> takeFault(const std::string& method, const std::string& text) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      const std::string wanted = it->definition.value("method", "*");
      if (wanted != "*" && wanted != method) continue;
      const std::string match = it->definition.value("match", "");
      if (!match.empty() && text.find(match) == std::string::npos) continue;
      if (it->skip > 0) {
        --it->skip;
        return std::nullopt;
      }
      Fault applied = *it;
      if (it->count > 0 && --it->count == 0) faults_.erase(it);
      return applied;
    }
    return std::nullopt;
  }

  std::mutex mutex_;
  json initial_;
  std::string expectedAuth_;
  Store store_;
  json requests_ = json::array();
  std::vector<Fault> faults_;
};

void configure(httplib::Server& server) {
  server.set_tcp_nodelay(true);  // else a kept-alive client waits for the delayed ACK on every call
  server.set_keep_alive_max_count(1000000);
  server.set_keep_alive_timeout(60);
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
}

const char* const kHelp =
    "usage: vesk-server-sim [--https --cert FILE --key FILE] [--state FILE] [--username NAME] [--password TEXT]\n"
    "\n"
    "A development stand-in for the vesk server's JSON-RPC interface, for tests and the demo.\n"
    "Listens on 127.0.0.1 on a free port, prints {\"port\": N, \"control_port\": M} and serves until killed.\n"
    "\n"
    "options:\n"
    "  -h, --help         show this help and exit\n"
    "  --https            serve HTTPS (needs --cert and --key); the control port stays plain HTTP\n"
    "  --cert FILE        the server's certificate (PEM)\n"
    "  --key FILE         its private key (PEM)\n"
    "  --state FILE       the initial state: {\"hosts\", \"groups\", \"objectToGroups\", \"configStates\"}\n"
    "  --username NAME    the user of HTTP basic authentication (default: vesk)\n"
    "  --password TEXT    its password (default: vesk)\n"
    "\n"
    "The control interface under /_sim/ (requests, state, reset, faults) is described at the top of\n"
    "tools/vesk-server-sim/main.cpp.\n";

int usage(const std::string& problem) {
  std::cerr << "vesk-server-sim: " << problem << "\n"
            << "usage: vesk-server-sim [--https --cert FILE --key FILE] [--state FILE] [--username NAME] "
               "[--password TEXT]\n";
  return 2;
}

}  // namespace
}  // namespace vesksim

int main(int argc, char** argv) {
  using namespace vesksim;
  signal(SIGPIPE, SIG_IGN);
  bool https = false;
  std::string cert, key, stateFile, username = "vesk", password = "vesk";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& target) {
      if (i + 1 >= argc) return false;
      target = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      return 0;
    }
    if (arg == "--https") https = true;
    else if (arg == "--cert") ok = value(cert);
    else if (arg == "--key") ok = value(key);
    else if (arg == "--state") ok = value(stateFile);
    else if (arg == "--username") ok = value(username);
    else if (arg == "--password") ok = value(password);
    else return usage("unknown argument " + arg);
    if (!ok) return usage("missing value for " + arg);
  }
  if (https && (cert.empty() || key.empty())) return usage("--https needs --cert and --key");

  json initial = json::object();
  if (!stateFile.empty()) {
    std::ifstream in(stateFile);
    if (!in) return usage("cannot read " + stateFile);
    try {
      initial = json::parse(in);
    } catch (const std::exception& e) {
      return usage("bad state file: " + std::string(e.what()));
    }
  }
  std::unique_ptr<Simulator> simulator;
  try {
    simulator = std::make_unique<Simulator>(initial, username, password);
  } catch (const std::exception& e) {
    return usage("bad state: " + std::string(e.what()));
  }

  std::unique_ptr<httplib::Server> server;
  if (https) {
    auto ssl = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!ssl->is_valid()) return usage("cannot use certificate " + cert + " with key " + key);
    server = std::move(ssl);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  configure(*server);
  simulator->install(*server);
  simulator->installRpc(*server);
  const int port = server->bind_to_any_port("127.0.0.1");
  if (port <= 0) return usage("cannot listen on 127.0.0.1");

  std::unique_ptr<httplib::Server> controlServer;
  std::thread controlThread;
  int controlPort = port;
  if (https) {
    controlServer = std::make_unique<httplib::Server>();
    configure(*controlServer);
    simulator->install(*controlServer);
    controlPort = controlServer->bind_to_any_port("127.0.0.1");
    if (controlPort <= 0) return usage("cannot listen on 127.0.0.1");
    controlThread = std::thread([&] { controlServer->listen_after_bind(); });
  }
  std::printf("{\"port\": %d, \"control_port\": %d}\n", port, controlPort);
  std::fflush(stdout);
  server->listen_after_bind();
  if (controlServer) controlServer->stop();
  if (controlThread.joinable()) controlThread.join();
  return 0;
}
