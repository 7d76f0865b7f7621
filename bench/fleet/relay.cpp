// fleet_relay: the fleet's client links. A TCP relay that holds every chunk for a delay before
// passing it on, in both directions, and resets a share of the connections part-way (this
// kernel has no netem). One thread, epoll, non-blocking sockets.
//
//   fleet_relay --listen IP:PORT --upstream IP:PORT [--latency-ms 60] [--jitter-ms 20]
//               [--reset-rate 0.02] [--seed 1] [--stats FILE]
//
// Each connection's round trip is drawn uniformly from latency ± jitter by a generator of its
// own client (seeded by the client's address and --seed, so a run repeats per client); half of
// it is added to each direction. Each request's answer is picked for a reset with probability
// --reset-rate: its connection is then cut with an RST on both sides after a random number of
// bytes of the answer (within its first 4 KiB, or where the connection would have ended). The
// upstream hears the client's address first as a PROXY protocol v1 line, so the edge's log names
// the client. At SIGTERM or SIGINT the relay writes its counts to --stats (or stderr) and exits.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <queue>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

volatile std::sig_atomic_t gStop = 0;
volatile std::sig_atomic_t gOutage = 0;
void OnSignal(int) { gStop = 1; }
void OnOutage(int) { gOutage = !gOutage; }

// Bytes held per direction before the relay stops reading that side.
constexpr std::size_t kMaxQueued = 1 << 20;
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::uint64_t kResetWithin = 4096;

double NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

bool ParseAddr(const std::string& text, sockaddr_in* out) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  *out = {};
  out->sin_family = AF_INET;
  char* end = nullptr;
  long port = std::strtol(text.c_str() + colon + 1, &end, 10);
  if (*end || port <= 0 || port > 65535) return false;
  out->sin_port = htons(static_cast<std::uint16_t>(port));
  return inet_pton(AF_INET, text.substr(0, colon).c_str(), &out->sin_addr) == 1;
}

// Closes with an RST rather than a FIN.
void Reset(int fd) {
  if (fd < 0) return;
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
}

struct Chunk {
  double due;
  std::string bytes;  // empty: the end of the stream (a FIN)
  std::size_t sent = 0;
};

// One direction of a connection.
struct Pipe {
  std::deque<Chunk> queue;
  std::size_t queued = 0;
  bool readEnded = false;  // the source sent its FIN (or failed)
  bool shut = false;       // the FIN was passed on
};

struct Conn {
  int client = -1;
  int upstream = -1;
  bool connected = false;
  double oneWayMs = 0;
  Pipe up, down;              // client -> upstream, upstream -> client
  std::int64_t resetAt = -1;  // bytes of the answer after which the connection is reset
  std::uint64_t answered = 0;
  bool newRequest = true;  // the next bytes from the client start a request
  std::uint32_t clientAddr = 0;
  std::uint32_t events[2] = {0, 0};
};

struct Stats {
  std::uint64_t connections = 0, resets = 0, outageResets = 0, upstreamFailures = 0, bytesUp = 0,
                bytesDown = 0;
};

class Relay {
 public:
  Relay(int listenFd, sockaddr_in upstream, double latency, double jitter, double resetRate,
        std::uint64_t seed)
      : listen_(listenFd),
        upstreamAddr_(upstream),
        latency_(latency),
        jitter_(jitter),
        resetRate_(resetRate),
        seed_(seed) {
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    Watch(listen_, EPOLLIN, kListenTag);
  }

  void Run() {
    std::vector<epoll_event> evs(256);
    while (!gStop) {
      if (gOutage) CutAll();
      double now = NowMs();
      int timeout = 1000;
      while (!timers_.empty()) {
        auto [due, id] = timers_.top();
        if (due > now) {
          timeout = static_cast<int>(due - now) + 1;
          break;
        }
        timers_.pop();
        Flush(id);
      }
      int n = epoll_wait(ep_, evs.data(), static_cast<int>(evs.size()), timeout);
      for (int i = 0; i < n; ++i) {
        std::uint64_t tag = evs[i].data.u64;
        if (tag == kListenTag) {
          Accept();
          continue;
        }
        std::uint64_t id = tag >> 1;
        bool isUpstream = tag & 1;
        auto it = conns_.find(id);
        if (it == conns_.end()) continue;
        OnEvent(id, it->second, isUpstream, evs[i].events);
      }
    }
  }

  const Stats& stats() const { return stats_; }

 private:
  static constexpr std::uint64_t kListenTag = ~std::uint64_t(0);

  void Watch(int fd, std::uint32_t events, std::uint64_t tag) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
  }

  // Keeps the epoll interest of one side in step with what it waits for.
  void Interest(std::uint64_t id, Conn& c, bool isUpstream) {
    int fd = isUpstream ? c.upstream : c.client;
    Pipe& in = isUpstream ? c.down : c.up;   // what this side sends us
    Pipe& out = isUpstream ? c.up : c.down;  // what we send this side
    std::uint32_t want = 0;
    if (!in.readEnded && in.queued < kMaxQueued && (c.connected || !isUpstream)) want |= EPOLLIN;
    bool pendingNow = !out.queue.empty() && out.queue.front().due <= NowMs();
    if ((isUpstream && !c.connected) || pendingNow) want |= EPOLLOUT;
    std::uint32_t& have = c.events[isUpstream];
    if (want == have) return;
    epoll_event ev{};
    ev.events = want;
    ev.data.u64 = (id << 1) | (isUpstream ? 1 : 0);
    epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &ev);
    have = want;
  }

  std::mt19937_64& ClientRandom(std::uint32_t addr) {
    auto it = random_.find(addr);
    if (it == random_.end())
      it = random_.emplace(addr, std::mt19937_64(seed_ * 1000003u + addr)).first;
    return it->second;
  }

  void Accept() {
    for (;;) {
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      int fd = accept4(listen_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK);
      if (fd < 0) return;
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      int up = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      setsockopt(up, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (up < 0 || (connect(up, reinterpret_cast<const sockaddr*>(&upstreamAddr_),
                             sizeof upstreamAddr_) < 0 &&
                     errno != EINPROGRESS)) {
        ++stats_.upstreamFailures;
        Reset(fd);
        if (up >= 0) close(up);
        continue;
      }
      ++stats_.connections;
      if (gOutage) {
        ++stats_.outageResets;
        Reset(fd);
        close(up);
        continue;
      }
      std::uint64_t id = nextId_++;
      Conn& c = conns_[id];
      c.client = fd;
      c.upstream = up;
      auto& rng = ClientRandom(ntohl(peer.sin_addr.s_addr));
      std::uniform_real_distribution<double> rtt(std::max(0.0, latency_ - jitter_),
                                                 latency_ + jitter_);
      c.oneWayMs = rtt(rng) / 2;
      c.clientAddr = ntohl(peer.sin_addr.s_addr);
      // The client's address for the edge's log, ahead of its first byte.
      sockaddr_in local{};
      socklen_t llen = sizeof local;
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen);
      char src[INET_ADDRSTRLEN], dst[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &peer.sin_addr, src, sizeof src);
      inet_ntop(AF_INET, &local.sin_addr, dst, sizeof dst);
      std::string proxy = std::string("PROXY TCP4 ") + src + " " + dst + " " +
                          std::to_string(ntohs(peer.sin_port)) + " " +
                          std::to_string(ntohs(local.sin_port)) + "\r\n";
      c.up.queue.push_back({NowMs(), proxy});
      c.up.queued += proxy.size();
      Watch(fd, 0, id << 1);
      Watch(up, 0, (id << 1) | 1);
      Interest(id, c, false);
      Interest(id, c, true);
    }
  }

  void OnEvent(std::uint64_t id, Conn& c, bool isUpstream, std::uint32_t events) {
    if (isUpstream && !c.connected) {
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(c.upstream, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0 || (events & (EPOLLERR | EPOLLHUP))) {
        ++stats_.upstreamFailures;
        return Drop(id, c);
      }
      if (!(events & EPOLLOUT)) return;
      c.connected = true;
    }
    int fd = isUpstream ? c.upstream : c.client;
    Pipe& in = isUpstream ? c.down : c.up;
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && !in.readEnded) {
      char buf[kChunk];
      for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r > 0) {
          if (!isUpstream && c.newRequest) Pick(c);
          in.queue.push_back({NowMs() + c.oneWayMs, std::string(buf, static_cast<std::size_t>(r))});
          in.queued += static_cast<std::size_t>(r);
          timers_.push({in.queue.back().due, id});
          if (in.queued >= kMaxQueued) break;
          continue;
        }
        if (r == 0) {
          in.readEnded = true;
          in.queue.push_back({NowMs() + c.oneWayMs, {}});
          timers_.push({in.queue.back().due, id});
          break;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EINTR) continue;
        return Drop(id, c);  // a reset or error on one side resets the other
      }
    }
    Flush(id);
  }

  // Passes on what is due, both directions; closes a connection that has finished.
  void Flush(std::uint64_t id) {
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    Conn& c = it->second;
    if (!FlushPipe(c, c.up, c.upstream, false) || !FlushPipe(c, c.down, c.client, true))
      return Drop(id, c);
    if (c.up.shut && c.down.shut) {
      close(c.client);
      close(c.upstream);
      conns_.erase(it);
      return;
    }
    Interest(id, c, false);
    Interest(id, c, true);
  }

  // False when the connection is to be reset.
  bool FlushPipe(Conn& c, Pipe& p, int to, bool isAnswer) {
    if (to == c.upstream && !c.connected) return true;
    double now = NowMs();
    while (!p.queue.empty() && p.queue.front().due <= now) {
      Chunk& ch = p.queue.front();
      if (ch.bytes.empty()) {
        if (isAnswer && c.resetAt >= 0) return ResetNow(c);
        shutdown(to, SHUT_WR);
        p.shut = true;
        p.queue.pop_front();
        continue;
      }
      std::size_t len = ch.bytes.size() - ch.sent;
      if (isAnswer && c.resetAt >= 0) {
        std::uint64_t room = static_cast<std::uint64_t>(c.resetAt) - c.answered;
        if (room == 0) return ResetNow(c);
        len = std::min<std::uint64_t>(len, room);
      }
      ssize_t w = send(to, ch.bytes.data() + ch.sent, len, MSG_NOSIGNAL);
      if (w < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        if (errno == EINTR) continue;
        return false;
      }
      (isAnswer ? stats_.bytesDown : stats_.bytesUp) += static_cast<std::uint64_t>(w);
      if (isAnswer) {
        c.answered += static_cast<std::uint64_t>(w);
        c.newRequest = true;
      }
      ch.sent += static_cast<std::size_t>(w);
      p.queued -= static_cast<std::size_t>(w);
      if (ch.sent == ch.bytes.size()) p.queue.pop_front();
    }
    return true;
  }

  // A request from the client: its answer is picked for a reset with the reset rate (a
  // connection carries many requests, so the rate is per answer, not per connection).
  void Pick(Conn& c) {
    c.newRequest = false;
    if (c.resetAt != -1) return;
    auto& rng = ClientRandom(c.clientAddr);
    if (std::uniform_real_distribution<double>(0, 1)(rng) < resetRate_)
      c.resetAt = static_cast<std::int64_t>(c.answered) +
                  std::uniform_int_distribution<std::int64_t>(0, kResetWithin)(rng);
  }

  bool ResetNow(Conn& c) {
    ++stats_.resets;
    c.resetAt = -2;  // counted once
    return false;
  }

  // An outage: every connection is reset at once.
  void CutAll() {
    for (auto& [id, c] : conns_) {
      Reset(c.client);
      Reset(c.upstream);
      ++stats_.outageResets;
    }
    conns_.clear();
  }

  void Drop(std::uint64_t id, Conn& c) {
    Reset(c.client);
    Reset(c.upstream);
    conns_.erase(id);
  }

  int ep_ = -1;
  int listen_;
  sockaddr_in upstreamAddr_;
  double latency_, jitter_, resetRate_;
  std::uint64_t seed_;
  std::uint64_t nextId_ = 1;
  std::unordered_map<std::uint64_t, Conn> conns_;
  std::map<std::uint32_t, std::mt19937_64> random_;
  using Timer = std::pair<double, std::uint64_t>;
  std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
  Stats stats_;
};

int Usage() {
  std::fprintf(stderr,
               "usage: fleet_relay --listen IP:PORT --upstream IP:PORT [--latency-ms MS] "
               "[--jitter-ms MS] [--reset-rate P] [--seed N] [--stats FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string listenText, upstreamText, statsPath;
  double latency = 60, jitter = 20, resetRate = 0;
  std::uint64_t seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--listen")
      listenText = v;
    else if (k == "--upstream")
      upstreamText = v;
    else if (k == "--latency-ms")
      latency = std::atof(v.c_str());
    else if (k == "--jitter-ms")
      jitter = std::atof(v.c_str());
    else if (k == "--reset-rate")
      resetRate = std::atof(v.c_str());
    else if (k == "--seed")
      seed = std::strtoull(v.c_str(), nullptr, 10);
    else if (k == "--stats")
      statsPath = v;
    else
      return Usage();
  }
  sockaddr_in listenAddr{}, upstreamAddr{};
  if (!ParseAddr(listenText, &listenAddr) || !ParseAddr(upstreamText, &upstreamAddr) ||
      latency < 0 || jitter < 0 || resetRate < 0 || resetRate > 1)
    return Usage();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&listenAddr), sizeof listenAddr) < 0 ||
      listen(fd, 4096) < 0) {
    std::perror("fleet_relay: listen");
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  struct sigaction outage {};
  outage.sa_handler = OnOutage;
  sigaction(SIGUSR1, &outage, nullptr);
  signal(SIGPIPE, SIG_IGN);
  Relay relay(fd, upstreamAddr, latency, jitter, resetRate, seed);
  std::fprintf(stderr, "fleet_relay: %s -> %s, %.0f ms +- %.0f ms, resets %.3f\n",
               listenText.c_str(), upstreamText.c_str(), latency, jitter, resetRate);
  relay.Run();
  FILE* out = statsPath.empty() ? stderr : std::fopen(statsPath.c_str(), "w");
  if (!out) out = stderr;
  const Stats& s = relay.stats();
  std::fprintf(out,
               "connections %llu\nresets %llu\noutage_resets %llu\nupstream_failures "
               "%llu\nbytes_up %llu\nbytes_down %llu\n",
               (unsigned long long)s.connections, (unsigned long long)s.resets,
               (unsigned long long)s.outageResets, (unsigned long long)s.upstreamFailures,
               (unsigned long long)s.bytesUp, (unsigned long long)s.bytesDown);
  if (out != stderr) std::fclose(out);
  return 0;
}
