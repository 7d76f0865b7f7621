// A static CDN server on 127.0.0.1 for development and tests, with optional faults.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace sprout::tools {

struct ServeOptions {
  std::filesystem::path root;
  int port = 0;             // 0: any free port
  double failRate = 0;      // fraction of requests answered 500
  double truncateRate = 0;  // fraction of bodies cut short (connection closed half-way)
  double corruptRate = 0;   // fraction of bodies with one byte flipped
  int delayMs = 0;          // added before each answer
  int status = 0;           // when set, every request is answered with this code
  std::uint64_t seed = 1;   // faults are drawn from a seeded generator: runs repeat
  bool logRequests = true;
  // A connection idle this long (between requests or inside one) is closed; Stop() waits up to
  // this for open connections.
  int keepAliveSeconds = 5;
  int maxConnections = 256;  // served at once; more wait until an idle one is closed
};

// Runs the server on its own thread until Stop() or destruction.
class CdnServer {
 public:
  CdnServer();
  ~CdnServer();
  CdnServer(const CdnServer&) = delete;
  CdnServer& operator=(const CdnServer&) = delete;

  // Binds 127.0.0.1 and starts serving; false with `error` when the port cannot be bound.
  bool Start(const ServeOptions& o, std::string* error);
  void Stop();
  int port() const;
  std::string url() const;  // "http://127.0.0.1:<port>/"
  std::uint64_t requests() const;
  // Receives one line per request ("GET /path 200 1234 bytes").
  void SetLogger(std::function<void(const std::string&)> log);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sprout::tools
