#include "sprout/engine/testing/loopback_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "sprout/engine/core/text.h"

namespace sprout::engine::testing {

namespace fs = std::filesystem;

// Scans the headers instead of using find(), because the multimap compares names by case. With
// several matches, the first in the map's order is returned.
std::string LoopbackRequest::header(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (EqualsIgnoreCase(k, name)) return v;
  return {};
}

namespace {
// Routes match the same way whatever the host's global locale is.
std::regex RoutePattern(const std::string& pattern) {
  std::regex r;
  // The locale has to be set before the pattern: imbue() drops whatever expression the regex
  // already holds.
  r.imbue(std::locale::classic());
  r.assign(pattern);
  return r;
}
}  // namespace

// Lives on the heap, so the pointer held by the server's callbacks stays valid. The mutex mu
// guards stopped, routes and log.
struct LoopbackServer::Impl {
  struct Route {
    std::string method;
    std::regex pattern;
    LoopbackHandler handler;
  };

  httplib::Server svr;
  std::thread thread;
  mutable std::mutex mu;
  std::condition_variable parked;
  bool stopped = false;
  std::vector<Route> routes;
  std::vector<LoopbackRequest> log;

  void Dispatch(const httplib::Request& hreq, httplib::Response& hres) {
    LoopbackRequest req;
    req.method = hreq.method;
    req.path = hreq.path;
    req.body = hreq.body;
    for (auto& [k, v] : hreq.headers) req.headers.emplace(k, v);
    for (auto& [k, v] : hreq.params) req.params.emplace(k, v);
    // Copied out under the lock but called after it is released: a handler that calls Park() or
    // requests() locks mu itself and would otherwise deadlock.
    LoopbackHandler handler;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Logged before the handler runs, so a test can see a request whose handler is still parked.
      log.push_back(req);
      for (auto& r : routes)
        if (r.method == req.method && std::regex_match(req.path, r.pattern)) {
          handler = r.handler;
          break;
        }
    }
    LoopbackResponse res;
    if (handler) {
      handler(req, res);
    } else {
      res.status = 404;
      res.body = "Not Found";
    }
    hres.status = res.status;
    for (auto& [k, v] : res.headers) hres.set_header(k, v);
    if (res.stream && res.chunked) {
      // The callback runs after this function and its local res are gone, so it needs its own copy
      // of the stream function.
      auto stream = res.stream;
      hres.set_chunked_content_provider(res.contentType,
                                        [stream](size_t offset, httplib::DataSink& sink) {
                                          std::string piece = stream(offset);
                                          if (piece.empty()) {
                                            sink.done();
                                            return true;
                                          }
                                          return sink.write(piece.data(), piece.size());
                                        });
    } else if (res.stream) {
      auto stream = res.stream;
      hres.set_content_provider(size_t(res.streamLength), res.contentType,
                                [stream](size_t offset, size_t length, httplib::DataSink& sink) {
                                  std::string piece = stream(offset);
                                  // The length has already been promised, so an empty piece fails
                                  // the transfer here, whereas it ends a chunked body normally.
                                  if (piece.empty()) return false;
                                  // Cuts a piece that runs past the promised end: with
                                  // streamLength 10 and pieces of 8, the second call has offset 8
                                  // and length 2 and sends 2 bytes.
                                  return sink.write(piece.data(), std::min(piece.size(), length));
                                });
    } else {
      hres.set_content(res.body, res.contentType);
    }
  }
};

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  auto dispatch = [impl](const httplib::Request& q, httplib::Response& r) { impl->Dispatch(q, r); };
  impl->svr.Get(".*", dispatch);
  impl->svr.Post(".*", dispatch);
  // One request per connection: an idle kept-alive connection (libcurl pools them) would
  // hold a server thread, and so Stop(), for the server's keep-alive time-out.
  impl->svr.set_keep_alive_max_count(1);
  // Binding happens here, not on the thread, so port_ is known when the constructor returns. A
  // failure throws before there is a thread to join.
  port_ = impl->svr.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("LoopbackServer: cannot bind 127.0.0.1");
  impl->thread = std::thread([impl] { impl->svr.listen_after_bind(); });
  for (int i = 0; i < 5000 && !impl->svr.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::Get(const std::string& pathPattern, LoopbackHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->routes.push_back({"GET", RoutePattern(pathPattern), std::move(handler)});
}

void LoopbackServer::Post(const std::string& pathPattern, LoopbackHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->routes.push_back({"POST", RoutePattern(pathPattern), std::move(handler)});
}

void LoopbackServer::ServeDirectory(const std::string& dir, const std::string& mount) {
  std::string m = mount;
  while (!m.empty() && m.back() == '/') m.pop_back();
  std::error_code ec;
  fs::path base = fs::weakly_canonical(fs::absolute(dir), ec);
  // Escape the mount for the regex; mounts are plain paths.
  std::string escaped;
  for (char c : m) {
    // A mount "/v1.0" becomes "/v1\.0", so it does not match "/v1x0".
    if (std::strchr(".^$|()[]{}*+?\\", c)) escaped.push_back('\\');
    escaped.push_back(c);
  }
  Get(escaped + "/.*", [base, m](const LoopbackRequest& req, LoopbackResponse& res) {
    // For mount "/cdn", "/cdn/a/b.bin" gives "/a/b.bin" and then "a/b.bin". The leading slash must
    // go, since appending an absolute path to base would discard base.
    std::string rel = req.path.substr(m.size());
    while (!rel.empty() && rel.front() == '/') rel.erase(rel.begin());
    std::error_code ec;
    fs::path p = fs::weakly_canonical(base / rel, ec);
    // Compares whole path components after links and ".." are resolved; p must start with all of
    // base. For base /srv/data, /srv/database/x fails at "database", which a plain string prefix
    // test would let through.
    auto [end, _] = std::mismatch(base.begin(), base.end(), p.begin(), p.end());
    if (ec || end != base.end() || !fs::is_regular_file(p, ec)) {
      res.status = 404;
      res.body = "Not Found";
      return;
    }
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    res.body = ss.str();
    res.contentType = "application/octet-stream";
  });
}

std::string LoopbackServer::url(const std::string& path) const {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, port_);
  return "http://127.0.0.1:" + std::string(buf, r.ptr) + path;
}

std::vector<LoopbackRequest> LoopbackServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->log;
}

int LoopbackServer::CountRequests(const std::string& path) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return int(std::count_if(impl_->log.begin(), impl_->log.end(),
                           [&](const LoopbackRequest& r) { return r.path == path; }));
}

bool LoopbackServer::Park(double maxSeconds) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  // Waiting releases mu, so other requests are still dispatched. The predicate makes a call after
  // Stop() return true at once.
  return impl_->parked.wait_for(lock, std::chrono::duration<double>(maxSeconds),
                                [this] { return impl_->stopped; });
}

void LoopbackServer::Stop() {
  {
    // The flag is set under the lock so that a handler about to wait cannot miss it. The lock is
    // released before the join, because waking handlers need it to return.
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  impl_->parked.notify_all();
  impl_->svr.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int LoopbackServer::UnusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 9;  // discard port; nothing listens there on a test machine
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname() then reports. Nothing reserves
  // it once the socket is closed.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 9;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

}  // namespace sprout::engine::testing
