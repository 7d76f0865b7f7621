// Test support: a server on 127.0.0.1 that fails the way networks do, for the connect time-out
// and stall limit of web requests; and short transfer limits to meet it with.
//
//   ScopedTransferLimits limits({.connectTimeout = 0.3f, .stallTimeout = 0.3f});
//   StallingServer server({.kind = StallKind::StopsMidBody, .body = body, .sendBytes = 100});
//   auto req = WebRequest::Get(server.url("/file.zip"));   // ends "Transfer stalled: ..."
//
// Every path gets the same treatment. Connections are held open until destruction, so a stall
// is a stall and never a closed connection. One thread; raw sockets, so nothing between the
// test and the bytes (no server-side time-outs).
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

#include "sprout/engine/io/web_transport.h"

namespace sprout::engine::testing {

enum class StallKind {
  NeverAccepts,  // the listen queue is full, so a connect hangs (SYNs are dropped)
  NeverAnswers,  // accepts and reads the request, sends nothing
  StopsMidBody,  // "200 OK" announcing body.size() bytes, sends the first `sendBytes`, then nothing
  Trickles,      // "200 OK" announcing body.size() bytes, one byte every `interval` seconds
};

struct StallingOptions {
  StallKind kind = StallKind::NeverAnswers;
  std::string body = "0123456789";
  std::size_t sendBytes = 0;
  double interval = 0.1;
};

class StallingServer {
 public:
  explicit StallingServer(StallingOptions options);
  ~StallingServer();
  StallingServer(const StallingServer&) = delete;
  StallingServer& operator=(const StallingServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path.
  std::string url(const std::string& path = "/") const;
  // Connections accepted so far (none for NeverAccepts).
  int accepted() const { return accepted_.load(); }

 private:
  void Loop();

  StallingOptions options_;
  int listenFd_ = -1;
  int fillerFd_ = -1;  // NeverAccepts: the connection that fills the queue
  int wakeFds_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// Sets the limits requests start with for its lifetime (a world reset restores them as well).
class ScopedTransferLimits {
 public:
  explicit ScopedTransferLimits(detail::TransferLimits limits)
      : saved_(detail::DefaultTransferLimits()) {
    detail::SetDefaultTransferLimits(limits);
  }
  ~ScopedTransferLimits() { detail::SetDefaultTransferLimits(saved_); }
  ScopedTransferLimits(const ScopedTransferLimits&) = delete;
  ScopedTransferLimits& operator=(const ScopedTransferLimits&) = delete;

 private:
  detail::TransferLimits saved_;
};

}  // namespace sprout::engine::testing
