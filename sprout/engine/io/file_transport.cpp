// file:// URLs and plain paths, read on one file thread in chunks.
//
// The package directory is read through requests, as on a device where it sits inside the
// application archive. A file that opens answers like a server would: 200 with the file's size
// announced. A missing or unreadable file is a ConnectionError with responseCode 0 and an error
// naming the path, as a device build reports a failed file read; there is no 404 to pretend.
//
// Several reads are served round-robin a chunk at a time, and a read whose undelivered bytes
// reach the bound waits (holding its chunk) until the main thread resumes it.
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "sprout/engine/io/web_transport.h"

namespace sprout::engine::detail {

namespace {

constexpr std::size_t kChunk = 256 * 1024;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    int hi, lo;
    if (s[i] == '%' && i + 2 < s.size() && (hi = HexValue(s[i + 1])) >= 0 &&
        (lo = HexValue(s[i + 2])) >= 0) {
      out.push_back(char(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The path a file URL or plain path names. "file:///a/b" and "file://localhost/a/b" are
// "/a/b"; "file://a/b" is taken as the relative path "a/b" rather than refused.
std::string PathOf(const std::string& url) {
  if (url.size() < 7 || strncasecmp(url.c_str(), "file://", 7) != 0) return url;
  std::string rest = url.substr(7);
  if (strncasecmp(rest.c_str(), "localhost/", 10) == 0) rest = rest.substr(9);
  return rest;
}

struct Job {
  std::shared_ptr<Transfer> t;
  std::FILE* f = nullptr;
  std::string path;
  std::string chunk;  // read but not yet accepted
  bool opened = false;
  bool waiting = false;  // refused; waits for Resume
  unsigned resumes = 0;  // Resume calls so far
  ~Job() {
    if (f) std::fclose(f);
  }
};

class Files : public WebTransport {
 public:
  ~Files() override { Shutdown(); }

  void Start(std::shared_ptr<Transfer> t) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) {
      t->Finish(WebRequest::Result::ConnectionError, 0, "File reader stopped");
      return;
    }
    auto job = std::make_unique<Job>();
    job->t = std::move(t);
    jobs_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    cv_.notify_all();
  }

  void Cancel(std::shared_ptr<Transfer> t) override {
    // The job notices t->cancelled() on its next turn; wake the thread so it lets go soon.
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
  }

  void Resume(std::shared_ptr<Transfer> t) override {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& j : jobs_)
      if (j->t == t) {
        j->waiting = false;
        ++j->resumes;
      }
    cv_.notify_all();
  }

  void Shutdown() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_) return;
      stopped_ = true;
      cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    jobs_.clear();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      cv_.wait(lock, [this] { return stopped_ || HasWork(); });
      if (stopped_) return;
      // Turn over a snapshot; jobs are owned by the list and only removed on this thread.
      std::vector<Job*> turn;
      for (auto& j : jobs_)
        if (!j->waiting || j->t->cancelled()) turn.push_back(j.get());
      lock.unlock();
      std::vector<Job*> finished;
      for (Job* j : turn)
        if (Step(*j)) finished.push_back(j);
      lock.lock();
      for (Job* j : finished)
        jobs_.remove_if([j](const std::unique_ptr<Job>& p) { return p.get() == j; });
    }
  }

  bool HasWork() const {
    for (auto& j : jobs_)
      if (!j->waiting || j->t->cancelled()) return true;
    return false;
  }

  // One turn of a read; true when the job is over.
  bool Step(Job& j) {
    Transfer& t = *j.t;
    if (t.cancelled()) return true;
    if (!j.opened) return !Open(j);
    if (j.chunk.empty()) {
      j.chunk.resize(kChunk);
      std::size_t n = std::fread(j.chunk.data(), 1, kChunk, j.f);
      j.chunk.resize(n);
      if (n == 0) {
        if (std::ferror(j.f)) {
          t.Finish(WebRequest::Result::ConnectionError, 0,
                   "Cannot read file " + j.path + ": " + std::strerror(errno));
        } else {
          t.Finish(WebRequest::Result::Success, 200, "");
        }
        return true;
      }
    }
    unsigned resumes;
    {
      std::lock_guard<std::mutex> lock(mu_);
      resumes = j.resumes;
    }
    if (t.PushData(j.chunk.data(), j.chunk.size())) {
      j.chunk.clear();
    } else {
      // A Resume that slipped in since the refusal means the queue was drained already.
      std::lock_guard<std::mutex> lock(mu_);
      if (j.resumes == resumes) j.waiting = true;
    }
    return false;
  }

  // Opens the file and announces it; false (after finishing the transfer) when it cannot.
  bool Open(Job& j) {
    j.opened = true;
    std::string url = j.t->spec().url;
    j.path = PathOf(url);
    // Percent escapes are honoured when the path as written does not exist, so both built
    // paths ("file://" + dir) and escaped URLs work.
    struct stat st {};
    if (::stat(j.path.c_str(), &st) != 0 && j.path.find('%') != std::string::npos) {
      std::string decoded = PercentDecoded(j.path);
      if (::stat(decoded.c_str(), &st) == 0) j.path = decoded;
    }
    errno = 0;
    j.f = std::fopen(j.path.c_str(), "rb");
    int err = errno;
    if (!j.f) {
      j.t->Finish(WebRequest::Result::ConnectionError, 0,
                  "Cannot open file " + j.path + ": " + std::strerror(err ? err : ENOENT));
      return false;
    }
    if (::fstat(fileno(j.f), &st) != 0 || !S_ISREG(st.st_mode)) {
      j.t->Finish(WebRequest::Result::ConnectionError, 0,
                  "Cannot open file " + j.path + ": not a regular file");
      return false;
    }
    char len[24];
    auto res = std::to_chars(len, len + sizeof len, std::int64_t(st.st_size));
    j.t->SetResponse(200, "HTTP/1.1 200 OK", {{"Content-Length", std::string(len, res.ptr)}},
                     std::int64_t(st.st_size));
    return true;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::list<std::unique_ptr<Job>> jobs_;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<WebTransport> FileTransport() {
  static struct Holder {
    std::shared_ptr<Files> p = std::make_shared<Files>();
    ~Holder() { p->Shutdown(); }
  } holder;
  return holder.p;
}

}  // namespace sprout::engine::detail
