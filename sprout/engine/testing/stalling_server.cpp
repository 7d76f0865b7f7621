/*
 * Listens on a loopback port picked by the kernel and mistreats its clients as the chosen
 * StallKind says. Except for NeverAccepts, the constructor starts one thread running Loop, which
 * polls a wake pipe, the listening socket and the open connections. A request is complete at its
 * first blank line, and the kind decides what is sent then. The destructor writes to the pipe and
 * joins the thread before it closes the shared descriptors.
 */
#include "sprout/engine/testing/stalling_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace sprout::engine::testing {

namespace {

using Clock = std::chrono::steady_clock;

struct Conn {
  int fd = -1;
  std::string request;  // until the blank line
  bool answered = false;
  std::size_t trickled = 0;
  Clock::time_point nextByte;
};

// send may take only part of the bytes, so the rest is offered again from `off`. MSG_NOSIGNAL
// makes a vanished client a false return; SIGPIPE would by default end the test process.
bool SendAll(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += std::size_t(n);
  }
  return true;
}

std::string Head(std::size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

}  // namespace

StallingServer::StallingServer(StallingOptions options) : options_(std::move(options)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port asks the kernel for a free one; getsockname writes the choice back into addr,
  // which the filler's connect reuses.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Backlog 0 leaves room for one queued connection, which the filler takes below.
  int backlog = options_.kind == StallKind::NeverAccepts ? 0 : 16;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, backlog) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listenFd_ >= 0) ::close(listenFd_);
    throw std::runtime_error("StallingServer: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  if (options_.kind == StallKind::NeverAccepts) {
    fillerFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fillerFd_ < 0 || ::connect(fillerFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("StallingServer: cannot fill the listen queue");
    return;  // nothing is ever accepted
  }
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::runtime_error("StallingServer: no pipe");
  thread_ = std::thread([this] { Loop(); });
}

StallingServer::~StallingServer() {
  if (thread_.joinable()) {
    char c = 0;
    (void)!::write(wakeFds_[1], &c, 1);
    thread_.join();
  }
  for (int fd : {listenFd_, fillerFd_, wakeFds_[0], wakeFds_[1]})
    if (fd >= 0) ::close(fd);
}

std::string StallingServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void StallingServer::Loop() {
  std::vector<Conn> conns;
  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.interval));
  while (true) {
    // Rebuilt each round: slots 0 and 1 are fixed, connection i sits at i + 2.
    std::vector<pollfd> fds{{wakeFds_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    for (auto& c : conns) fds.push_back({c.fd, POLLIN, 0});
    int timeoutMs = -1;
    auto now = Clock::now();
    for (auto& c : conns)
      if (c.answered && options_.kind == StallKind::Trickles && c.trickled < options_.body.size()) {
        // Rounded up, because 0.4 ms cut to 0 would make poll spin until the byte is due. The
        // earliest due byte sets the time-out.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(c.nextByte - now).count();
        timeoutMs = timeoutMs < 0 ? int(std::max<long long>(0, ms))
                                  : std::min(timeoutMs, int(std::max<long long>(0, ms)));
      }
    ::poll(fds.data(), fds.size(), timeoutMs);
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        Conn c;
        c.fd = fd;
        conns.push_back(std::move(c));
        ++accepted_;
      }
    }
    now = Clock::now();
    for (std::size_t i = 0; i < conns.size(); ++i) {
      Conn& c = conns[i];
      bool closed = false;
      // A connection accepted in this round has no slot yet: with two older ones fds has 4
      // entries, and i = 2 fails 4 < 4. It is read next round.
      if (i + 2 < fds.size() && (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[4096];
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n <= 0)
          closed = true;
        else if (!c.answered)
          c.request.append(buf, std::size_t(n));
      }
      // The whole request so far is searched, so a blank line split between two reads is still
      // found.
      if (!closed && !c.answered && c.request.find("\r\n\r\n") != std::string::npos) {
        c.answered = true;
        // Due at once, so the first body byte follows the head in the same round.
        c.nextByte = now;
        if (options_.kind == StallKind::StopsMidBody)
          closed = !SendAll(
              c.fd, Head(options_.body.size()) + options_.body.substr(0, options_.sendBytes));
        else if (options_.kind == StallKind::Trickles)
          closed = !SendAll(c.fd, Head(options_.body.size()));
      }
      if (!closed && c.answered && options_.kind == StallKind::Trickles &&
          c.trickled < options_.body.size() && now >= c.nextByte) {
        closed = !SendAll(c.fd, options_.body.substr(c.trickled++, 1));
        // Counted from now, not from the missed due time, so a late round causes no burst.
        c.nextByte = now + interval;
      }
      if (closed) {
        ::close(c.fd);
        c.fd = -1;
      }
    }
    // Removed only after the pass, since erasing earlier would shift the indexes away from their
    // poll slots.
    std::erase_if(conns, [](const Conn& c) { return c.fd < 0; });
  }
  for (auto& c : conns) ::close(c.fd);
}

}  // namespace sprout::engine::testing
