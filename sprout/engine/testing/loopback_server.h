// Test support: a real HTTP server on 127.0.0.1 for tests that go through libcurl.
//
// The server listens on a free port from construction until Stop() or destruction, answering
// on its own threads. Handlers run on those threads: they may block (Park) but must not touch
// the engine. Routes may be added while the server runs.
//
//   LoopbackServer server;
//   server.Get("/hello", [](const LoopbackRequest&, LoopbackResponse& res) { res.body = "hi"; });
//   auto req = WebRequest::Get(server.url("/hello"));
//
// A route's path is a regular expression matched against the whole path (so "/files/.*"
// works); the first route added that matches wins. Unmatched paths answer 404.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sprout::engine::testing {

struct LoopbackRequest {
  std::string method;
  std::string path;
  std::string body;
  std::multimap<std::string, std::string> headers;    // names as sent
  std::multimap<std::string, std::string> params;     // query parameters
  std::string header(const std::string& name) const;  // any case; empty when absent
};

struct LoopbackResponse {
  int status = 200;
  std::string body;
  std::string contentType = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  // A streamed body of `streamLength` bytes: `stream(offset)` returns the next bytes (at most
  // what remains). Used for bodies too large to build at once.
  std::uint64_t streamLength = 0;
  std::function<std::string(std::uint64_t offset)> stream;
  // Answer without a Content-Length (chunked transfer encoding) from `stream` until it
  // returns an empty piece.
  bool chunked = false;
};

using LoopbackHandler = std::function<void(const LoopbackRequest&, LoopbackResponse&)>;

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  void Get(const std::string& pathPattern, LoopbackHandler handler);
  void Post(const std::string& pathPattern, LoopbackHandler handler);
  // Serves the files under `dir` at `mount` ("/" or "/cdn"): GET mount/rel/path reads
  // dir/rel/path. Paths leaving the directory answer 404.
  void ServeDirectory(const std::string& dir, const std::string& mount = "/");

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path.
  std::string url(const std::string& path = "/") const;
  // Requests received so far (all paths, or one exact path).
  std::vector<LoopbackRequest> requests() const;
  int CountRequests(const std::string& path) const;

  // For handlers: blocks until Stop() or `maxSeconds`. Returns true when stopped.
  bool Park(double maxSeconds);
  // Stops listening and releases parked handlers; waits for the server thread.
  void Stop();

  // A port on 127.0.0.1 that nothing listens on (bound, then closed).
  static int UnusedPort();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace sprout::engine::testing
