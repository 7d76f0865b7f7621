#include "tools/sprout/serve.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "sprout/engine/io/files.h"

namespace fs = std::filesystem;

namespace sprout::tools {

namespace {

// httplib's own pool has a fixed number of workers (one less than the cores), and every open
// connection holds one until it has been idle for the time-out, so a few idle clients leave a new
// one unanswered. This pool starts a worker whenever no worker is free, up to a cap; past the cap
// a connection waits until an idle one times out.
class GrowingPool : public httplib::TaskQueue {
 public:
  explicit GrowingPool(std::size_t max) : max_(max) {}
  ~GrowingPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(fn));
    if (free_ < jobs_.size() && threads_.size() < max_) {
      ++free_;  // the new worker is free until it takes a job
      threads_.emplace_back([this] { Work(); });
    }
    cv_.notify_one();
  }

  void shutdown() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (std::thread& t : threads) t.join();
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, nothing left to serve
      std::function<void()> fn = std::move(jobs_.front());
      jobs_.pop_front();
      --free_;
      lock.unlock();
      fn();
      fn = nullptr;
      lock.lock();
      ++free_;
    }
  }

  const std::size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t free_ = 0;
  bool stop_ = false;
};

}  // namespace

struct CdnServer::Impl {
  ServeOptions o;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  socket_t listening = INVALID_SOCKET;  // the socket bound last
  std::atomic<std::uint64_t> requests{0};
  std::mutex mu;  // generator and logger
  std::mt19937_64 rng;
  std::function<void(const std::string&)> log;

  // The range is [0, 1), so a rate of 1 hits on each draw; with 0.1, a draw of 0.07 is a hit and
  // 0.1 is not. Callers test the rate against zero first, so a fault that is off takes no number
  // from the sequence.
  double Draw() {
    std::lock_guard<std::mutex> lock(mu);
    return std::uniform_real_distribution<double>(0, 1)(rng);
  }
  void Log(const std::string& line) {
    // The callback runs with the mutex held: lines arrive one at a time, but a logger that calls
    // SetLogger would deadlock.
    std::lock_guard<std::mutex> lock(mu);
    if (log) log(line);
  }

  // Maps a URL path onto the root; refuses anything that would leave it.
  std::optional<fs::path> Resolve(const std::string& path) {
    std::string rel = path;
    while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
    auto p = engine::SafeJoin(o.root, rel);
    if (!p) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(*p, ec)) return std::nullopt;
    return p;
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    requests++;
    if (o.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.delayMs));
    std::string note;
    if (o.status) {
      res.status = o.status;
      note = " (forced)";
    } else if (o.failRate > 0 && Draw() < o.failRate) {
      res.status = 500;
      note = " (fault)";
    } else if (auto p = Resolve(req.path)) {
      auto body = engine::ReadFile(*p);
      if (!body) {
        res.status = 500;
      } else {
        res.status = 200;
        if (o.corruptRate > 0 && !body->empty() && Draw() < o.corruptRate) {
          (*body)[body->size() / 2] ^= 0x5a;
          note = " (corrupted)";
        }
        // A body needs two bytes to have a half to send. If the corruption hit as well, the
        // changed byte sits at size / 2, just past the half that is sent, and this note replaces
        // the other.
        if (o.truncateRate > 0 && body->size() > 1 && Draw() < o.truncateRate) {
          // Announce the whole length, send half, then drop the connection.
          auto shared = std::make_shared<std::string>(std::move(*body));
          size_t cut = shared->size() / 2;
          // The provider runs after Handle has returned, so it shares ownership of the bytes. For
          // 100000 bytes the first call sends 50000; the next comes with offset 50000 and returns
          // false, which makes httplib abandon the response.
          res.set_content_provider(shared->size(), "application/octet-stream",
                                   [shared, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset >= cut) return false;
                                     sink.write(shared->data() + offset, cut - offset);
                                     return true;
                                   });
          note = " (truncated)";
        } else {
          res.set_content(std::move(*body), "application/octet-stream");
        }
      }
    } else {
      res.status = 404;
    }
    Log(req.method + " " + req.target + " " + std::to_string(res.status) + " " +
        std::to_string(res.body.size()) + " bytes" + note);
  }
};

CdnServer::CdnServer() : impl_(std::make_unique<Impl>()) {}
CdnServer::~CdnServer() { Stop(); }

bool CdnServer::Start(const ServeOptions& o, std::string* error) {
  impl_->o = o;
  impl_->rng.seed(o.seed);
  if (!impl_->log && o.logRequests)
    impl_->log = [](const std::string& l) { std::fprintf(stderr, "%s\n", l.c_str()); };
  std::error_code ec;
  if (!fs::is_directory(o.root, ec)) {
    *error = "root " + o.root.string() + " is not a directory";
    return false;
  }
  impl_->server.Get(
      ".*", [this](const httplib::Request& q, httplib::Response& r) { impl_->Handle(q, r); });
  impl_->server.set_keep_alive_max_count(1000);
  // A connection that sends nothing, between requests or half-way through one, is closed after
  // the same idle time.
  impl_->server.set_keep_alive_timeout(o.keepAliveSeconds);
  impl_->server.set_read_timeout(o.keepAliveSeconds);
  const std::size_t maxConnections = std::size_t(std::max(1, o.maxConnections));
  impl_->server.new_task_queue = [maxConnections] { return new GrowingPool(maxConnections); };
  // SO_REUSEADDR only: a restart may take the port over from connections in TIME_WAIT, but a
  // second server may not listen beside a running one (SO_REUSEPORT would let it, and requests
  // would then be answered from two trees).
  Impl* impl = impl_.get();
  impl_->server.set_socket_options([impl](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    impl->listening = sock;
  });
  if (o.port == 0) {
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  } else {
    impl_->port = impl_->server.bind_to_port("127.0.0.1", o.port) ? o.port : -1;
  }
  if (impl_->port <= 0) {
    *error = "cannot listen on 127.0.0.1:" + std::to_string(o.port) +
             " (is another server using the port?)";
    return false;
  }
  // httplib listens with a backlog of 5: a burst of clients beyond it has its connections
  // dropped and retried by the client a second or more later. Listening again only widens it.
  if (impl_->listening != INVALID_SOCKET) ::listen(impl_->listening, SOMAXCONN);
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // Stop() before the loop runs would not reach it and would wait for good: return once it runs.
  for (int i = 0; i < 5000 && !impl_->server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void CdnServer::Stop() {
  if (!impl_) return;
  impl_->server.stop();
  // A failed Start leaves no thread, and a second Stop finds it already joined. Impl stays, so
  // port() and requests() still answer.
  if (impl_->thread.joinable()) impl_->thread.join();
}

int CdnServer::port() const { return impl_->port; }
std::string CdnServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/";
}
std::uint64_t CdnServer::requests() const { return impl_->requests.load(); }
void CdnServer::SetLogger(std::function<void(const std::string&)> log) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->log = std::move(log);
}

}  // namespace sprout::tools
