// http/https through one libcurl multi handle on one network thread.
//
// One multi handle means one connection pool: requests to the same CDN reuse kept-alive
// connections (and multiplex over HTTP/2 where TLS offers it). The main thread never touches
// curl; it posts commands (add, cancel, resume) and wakes the thread with curl_multi_wakeup.
//
// The stall limit and the minimum rate are kept here rather than with CURLOPT_LOW_SPEED_*:
// curl's check is an average over whole seconds (a sub-second limit, which tests need, is
// impossible), and a transfer we paused ourselves must never count as stalled or slow.
//
// Bodies are asked for compressed (gzip, deflate) and inflated here rather than by curl: curl
// inflates a whole network read before it can pause, so a small compressed piece of a huge body
// would sit decoded in its buffer whatever our bound; here it comes out in bounded pieces and
// the transfer pauses between them as for any other body.
//
// An extra certificate authority (WebRequest::SetExtraCaFile) must add to the system's trust,
// not replace it: CURLOPT_CAINFO alone would make every publicly signed CDN fail. libcurl reads
// its trust from a bundle file (CAINFO) and a hashed directory (CAPATH); a CAINFO_BLOB takes the
// bundle's place and the directory stays. So the blob is the built-in bundle's certificates
// followed by the extra ones, and CAPATH is left alone: whatever verified before still does.
#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/text.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/web_transport.h"

namespace sprout::engine::detail {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* kUserAgent = "Sprout/" SPROUT_VERSION;

SteadyClock::duration Seconds(double s) {
  return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(s));
}

// The trust every https transfer starts with: null for libcurl's own, else the combined bundle
// (see the file comment). Read on the network thread, replaced on the main thread.
std::mutex g_ca_mu;
std::shared_ptr<const std::string> g_ca_bundle;

std::shared_ptr<const std::string> CaBundle() {
  std::lock_guard<std::mutex> lock(g_ca_mu);
  return g_ca_bundle;
}

// The bundle file libcurl trusts when told nothing (empty when it has none).
std::string BuiltInCaFile() {
  std::string path;
#if LIBCURL_VERSION_NUM >= 0x075400  // CURLINFO_CAINFO, 7.84
  if (CURL* e = curl_easy_init()) {
    char* p = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_CAINFO, &p) == CURLE_OK && p) path = p;
    curl_easy_cleanup(e);
  }
#endif
  return path;
}

// The certificates in PEM text, each re-encoded; empty when there are none. Other blocks (keys,
// comments) are dropped, so only authorities reach the trust store.
std::string Certificates(const std::string& pem) {
  std::string out;
  BIO* in = BIO_new_mem_buf(pem.data(), int(pem.size()));
  BIO* mem = BIO_new(BIO_s_mem());
  if (in && mem) {
    while (X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) {
      PEM_write_bio_X509(mem, cert);
      X509_free(cert);
    }
    char* data = nullptr;
    long len = BIO_get_mem_data(mem, &data);
    if (len > 0) out.assign(data, std::size_t(len));
  }
  BIO_free(mem);
  BIO_free(in);
  ERR_clear_error();  // the end of the text leaves a "no start line" on this thread's queue
  return out;
}

const bool kCaResetInstalled = [] {
  World::OnReset([] {
    std::lock_guard<std::mutex> lock(g_ca_mu);
    g_ca_bundle.reset();
  });
  return true;
}();

// Decoded pieces are at most this large, so a body that inflates a thousandfold still reaches
// the main thread within the transfer's bound.
constexpr std::size_t kInflatePiece = 64 * 1024;

// A gzip or zlib stream being inflated (deflate bodies are zlib streams; both are detected from
// their header).
struct Inflater {
  Inflater() { ok = inflateInit2(&s, 15 + 32) == Z_OK; }
  ~Inflater() {
    if (ok) inflateEnd(&s);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool started() const { return s.total_in > 0; }
  z_stream s{};
  bool ok = false;
  bool ended = false;
  std::size_t used = 0;  // of the piece curl offers again after a pause
  std::string held;      // inflated from it and refused
};

bool HasHeader(const WebRequest::Headers& headers, const char* name) {
  for (auto& h : headers)
    if (EqualsIgnoreCase(h.first, name)) return true;
  return false;
}

std::optional<std::string> HeaderValue(const WebRequest::Headers& headers, const char* name) {
  for (auto& h : headers)
    if (EqualsIgnoreCase(h.first, name)) return h.second;
  return std::nullopt;
}

struct Job {
  std::shared_ptr<Transfer> t;
  SteadyClock::time_point started;
  SteadyClock::time_point lastByte;  // last time the server sent or took anything
  curl_off_t lastUploaded = 0;
  SteadyClock::time_point windowStart;  // the minimum rate's current window
  double windowBytes = 0;               // moved in it
  bool paused = false;                  // held back by us: the main thread has not drained it
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string statusLine;
  WebRequest::Headers responseHeaders;
  bool responseSent = false;
  std::unique_ptr<Inflater> inflater;  // the body is gzip or deflate
  std::string undecodable;             // the body is in an encoding we cannot decode: why
};

class Curl : public WebTransport {
 public:
  Curl() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    // Loopback never goes through a proxy, whatever the environment says (test servers,
    // `sprout serve`); the environment's own exceptions are kept.
    const char* env = std::getenv("no_proxy");
    if (!env) env = std::getenv("NO_PROXY");
    noProxy_ = env && *env ? std::string(env) + "," : std::string();
    noProxy_ += "localhost,127.0.0.1,::1";
  }
  ~Curl() override { Shutdown(); }

  void Start(std::shared_ptr<Transfer> t) override { Post(Cmd::Add, std::move(t)); }
  void Cancel(std::shared_ptr<Transfer> t) override { Post(Cmd::Cancel, std::move(t)); }
  void Resume(std::shared_ptr<Transfer> t) override { Post(Cmd::Resume, std::move(t)); }

  // Stops the thread and drops every transfer (process exit).
  void Shutdown() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_) return;
      stopped_ = true;
    }
    if (multi_) curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    for (auto& [key, job] : jobs_) Drop(*job);
    jobs_.clear();
    cmds_.clear();
    if (multi_) curl_multi_cleanup(multi_);
    multi_ = nullptr;
    curl_global_cleanup();
  }

 private:
  enum class Cmd { Add, Cancel, Resume };
  struct Command {
    Cmd cmd;
    std::shared_ptr<Transfer> t;
  };

  void Post(Cmd cmd, std::shared_ptr<Transfer> t) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_) {
        if (cmd == Cmd::Add) t->Finish(WebRequest::Result::ConnectionError, 0, "Network stopped");
        return;
      }
      cmds_.push_back({cmd, std::move(t)});
      if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    }
    curl_multi_wakeup(multi_);
  }

  void Loop() {
    while (true) {
      std::vector<Command> cmds;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stopped_) return;
        cmds.swap(cmds_);
      }
      for (auto& c : cmds) Handle(c);
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left))
        if (m->msg == CURLMSG_DONE) Complete(m->easy_handle, m->data.result);
      int waitMs = EndStalled();
      curl_multi_poll(multi_, nullptr, 0, waitMs, nullptr);
    }
  }

  // Ends every transfer whose stall limit passed; returns how long the loop may sleep before
  // the next limit could pass (at most a second, the loop's usual wait).
  int EndStalled() {
    auto now = SteadyClock::now();
    auto wait = std::chrono::milliseconds(1000);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      Job& j = *it->second;
      const TransferSpec& s = j.t->spec();
      double limit = s.stallTimeoutSeconds;
      if (j.paused) {
        ++it;
        continue;
      }
      std::string stalled;
      if (limit > 0) {
        auto deadline = j.lastByte + Seconds(limit);
        if (now >= deadline)
          stalled = StallError(limit);
        else
          wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
      }
      if (const double need = s.LowSpeedWindowBytes(); stalled.empty() && need > 0) {
        auto windowEnd = j.windowStart + Seconds(s.lowSpeedSeconds);
        if (now >= windowEnd && j.windowBytes < need) {
          stalled = LowSpeedError(s.lowSpeedLimit, s.lowSpeedSeconds);
        } else {
          if (now >= windowEnd) {
            j.windowStart = now;
            j.windowBytes = 0;
            windowEnd = now + Seconds(s.lowSpeedSeconds);
          }
          wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(windowEnd - now));
        }
      }
      if (!stalled.empty()) {
        // The status of headers that did arrive stays known, as for a time-out.
        long code = 0;
        curl_easy_getinfo(j.easy, CURLINFO_RESPONSE_CODE, &code);
        j.t->Finish(WebRequest::Result::ConnectionError, code, std::move(stalled));
        Drop(j);
        it = jobs_.erase(it);
        continue;
      }
      ++it;
    }
    return int(std::max<std::chrono::milliseconds::rep>(1, wait.count()));
  }

  void Handle(Command& c) {
    switch (c.cmd) {
      case Cmd::Add:
        if (!c.t->cancelled()) Add(std::move(c.t));
        break;
      case Cmd::Cancel:
        if (auto it = jobs_.find(c.t.get()); it != jobs_.end()) {
          Drop(*it->second);
          jobs_.erase(it);
        }
        break;
      case Cmd::Resume:
        if (auto it = jobs_.find(c.t.get()); it != jobs_.end()) {
          // The stall clock starts over: the server was not the one waiting.
          it->second->paused = false;
          it->second->lastByte = it->second->windowStart = SteadyClock::now();
          it->second->windowBytes = 0;
          // May call OnWrite right here with the bytes held back, which may pause again.
          CURLcode rc = curl_easy_pause(it->second->easy, CURLPAUSE_CONT);
          if (rc != CURLE_OK) {
            it->second->t->Finish(WebRequest::Result::ConnectionError, 0, curl_easy_strerror(rc));
            Drop(*it->second);
            jobs_.erase(it);
          }
        }
        break;
    }
  }

  void Add(std::shared_ptr<Transfer> t) {
    auto job = std::make_unique<Job>();
    job->t = std::move(t);
    const TransferSpec& s = job->t->spec();
    CURL* e = curl_easy_init();
    if (!e) {
      job->t->Finish(WebRequest::Result::ConnectionError, 0, "Out of memory");
      return;
    }
    job->easy = e;
    job->started = job->lastByte = job->windowStart = SteadyClock::now();
    curl_easy_setopt(e, CURLOPT_URL, s.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, job.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, job->errbuf);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, job.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, job.get());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    // Only the web: a URL or a redirect must not make curl read local files or speak other
    // protocols (file reads have their own transport).
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 64L * 1024);
    curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy_.c_str());
    // Lists and documents compress to a third. The body is decoded here, not by curl (see the
    // file comment), so every size, cap and digest above the transport is of the decoded body.
    // A request header of the same name replaces either.
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
    if (!HasHeader(s.headers, "Accept-Encoding"))
      job->headers = curl_slist_append(job->headers, "Accept-Encoding: gzip, deflate");
    if (auto ca = CaBundle()) {
      curl_blob blob{const_cast<char*>(ca->data()), ca->size(), CURL_BLOB_COPY};
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (s.timeoutSeconds > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT, long(s.timeoutSeconds));
    if (s.connectTimeoutSeconds > 0)
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                       std::max(1L, long(s.connectTimeoutSeconds * 1000 + 0.5)));
    // Upload progress counts as activity too (a POST body going out is not a stall).
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, job.get());
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    if (s.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, s.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(s.body.size()));
      // No "100 continue" round trip for the small bodies we post.
      job->headers = curl_slist_append(job->headers, "Expect:");
    } else if (s.method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, s.method.c_str());
    }
    for (auto& [name, value] : s.headers) {
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      job->headers = curl_slist_append(job->headers, line.c_str());
    }
    if (job->headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, job->headers);

    CURLMcode mc = curl_multi_add_handle(multi_, e);
    if (mc != CURLM_OK) {
      job->t->Finish(WebRequest::Result::ConnectionError, 0, curl_multi_strerror(mc));
      Drop(*job);
      return;
    }
    Transfer* key = job->t.get();
    jobs_[key] = std::move(job);
  }

  void Drop(Job& j) {
    if (j.easy) {
      if (multi_) curl_multi_remove_handle(multi_, j.easy);
      curl_easy_cleanup(j.easy);
      j.easy = nullptr;
    }
    if (j.headers) curl_slist_free_all(j.headers);
    j.headers = nullptr;
  }

  void Complete(CURL* e, CURLcode rc) {
    Job* j = nullptr;
    curl_easy_getinfo(e, CURLINFO_PRIVATE, reinterpret_cast<char**>(&j));
    if (!j) return;
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    Transfer& t = *j->t;
    if (rc == CURLE_OK) {
      if (!j->responseSent) SendResponse(*j);
      if (j->inflater && !j->inflater->ended && j->inflater->started())
        t.Finish(WebRequest::Result::ConnectionError, code, "Compressed body cut short");
      else
        t.Finish(WebRequest::Result::Success, code, "");
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
      // Either limit ends with this code; the overall one wins once its time is up.
      const TransferSpec& s = t.spec();
      double elapsed = std::chrono::duration<double>(SteadyClock::now() - j->started).count();
      bool overall = s.timeoutSeconds > 0 && elapsed + 0.05 >= s.timeoutSeconds;
      t.Finish(WebRequest::Result::ConnectionError, code,
               !overall && s.connectTimeoutSeconds > 0 ? "Connect timeout" : "Request timeout");
    } else {
      t.Finish(WebRequest::Result::ConnectionError, code,
               j->errbuf[0] ? std::string(j->errbuf) : std::string(curl_easy_strerror(rc)));
    }
    auto it = jobs_.find(j->t.get());
    Drop(*j);
    if (it != jobs_.end()) jobs_.erase(it);
  }

  // The final response is known once its body starts (redirect bodies are not written).
  static void SendResponse(Job& j) {
    j.responseSent = true;
    long code = 0;
    curl_off_t length = -1;
    curl_easy_getinfo(j.easy, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(j.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // An encoded body's length is of the bytes on the wire, not of what the handler gets: the
    // decoded length is unknown, so caps apply to the decoded bytes as they arrive.
    if (auto encoding = HeaderValue(j.responseHeaders, "Content-Encoding");
        encoding && !encoding->empty() && !EqualsIgnoreCase(*encoding, "identity")) {
      length = -1;
      if (EqualsIgnoreCase(*encoding, "gzip") || EqualsIgnoreCase(*encoding, "x-gzip") ||
          EqualsIgnoreCase(*encoding, "deflate")) {
        j.inflater = std::make_unique<Inflater>();
        if (!j.inflater->ok) {
          j.inflater.reset();
          j.undecodable = "Cannot start decoding the compressed body";
        }
      } else {
        j.undecodable = "Unsupported Content-Encoding: " + *encoding;
      }
    }
    j.t->SetResponse(code, j.statusLine, j.responseHeaders, std::int64_t(length));
  }

  static std::size_t OnWrite(char* data, std::size_t size, std::size_t n, void* user) {
    Job& j = *static_cast<Job*>(user);
    std::size_t len = size * n;
    if (j.t->cancelled()) return 0;  // ends the transfer; the cancel command cleans up
    j.lastByte = SteadyClock::now();
    if (!j.responseSent) SendResponse(j);
    if (j.inflater || !j.undecodable.empty()) return Decode(j, data, len);
    // Refused: curl keeps these bytes and offers them again after curl_easy_pause(CONT).
    if (!j.t->PushData(data, len)) {
      j.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    j.windowBytes += double(len);
    return len;
  }

  // Inflates one piece from the network into bounded pieces for the main thread. A piece
  // decoded only in part when the queue refuses more is offered again by curl from its start
  // after Resume: `used` says how much of it was inflated already, `held` what came out of it
  // and was refused.
  static std::size_t Decode(Job& j, const char* data, std::size_t len) {
    auto fail = [&](std::string why) {
      j.t->Finish(WebRequest::Result::ConnectionError, 0, std::move(why));
      return std::size_t(0);  // ends the transfer
    };
    if (!j.undecodable.empty()) return fail(j.undecodable);
    Inflater& z = *j.inflater;
    if (!z.held.empty()) {
      if (!j.t->PushData(z.held.data(), z.held.size())) return Pause(j);
      z.held.clear();
    }
    if (z.used > len) return fail("Compressed body offered again in another shape");
    z.s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data)) + z.used;
    z.s.avail_in = uInt(len - z.used);
    while (!z.ended) {
      char out[kInflatePiece];
      z.s.next_out = reinterpret_cast<Bytef*>(out);
      z.s.avail_out = sizeof out;
      const int rc = inflate(&z.s, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        return fail(std::string("Cannot decode the compressed body: ") +
                    (z.s.msg ? z.s.msg : "inflate error " + std::to_string(rc)));
      z.ended = rc == Z_STREAM_END;  // anything after the stream's end is ignored
      z.used = len - z.s.avail_in;
      const std::size_t produced = sizeof out - z.s.avail_out;
      if (produced > 0 && !j.t->PushData(out, produced)) {
        z.held.assign(out, produced);
        return Pause(j);
      }
      // Out of input, and inflate had room to spare: it has given all it can for now.
      if (z.s.avail_in == 0 && z.s.avail_out > 0) break;
      if (rc == Z_BUF_ERROR && produced == 0) break;
    }
    z.used = 0;
    j.windowBytes += double(len);
    return len;
  }

  static std::size_t Pause(Job& j) {
    j.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }

  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    Job& j = *static_cast<Job*>(user);
    if (ulnow != j.lastUploaded) {
      j.windowBytes += double(ulnow > j.lastUploaded ? ulnow - j.lastUploaded : 0);
      j.lastUploaded = ulnow;
      j.lastByte = SteadyClock::now();
    }
    return 0;
  }

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* user) {
    Job& j = *static_cast<Job*>(user);
    std::size_t len = size * n;
    j.lastByte = SteadyClock::now();
    std::string line = Trim(std::string(data, len));
    if (line.rfind("HTTP/", 0) == 0) {
      // A new response (after a redirect or a 100 Continue): forget the previous one's headers.
      j.statusLine = line;
      j.responseHeaders.clear();
    } else if (auto colon = line.find(':'); colon != std::string::npos && colon > 0) {
      j.responseHeaders.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    return len;
  }

  CURLM* multi_ = nullptr;
  std::string noProxy_;
  std::mutex mu_;
  std::vector<Command> cmds_;
  bool stopped_ = false;
  std::thread thread_;
  std::unordered_map<Transfer*, std::unique_ptr<Job>> jobs_;  // network thread
};

}  // namespace

std::shared_ptr<WebTransport> CurlTransport() {
  // Shut down explicitly at exit: transfers in flight hold the transport, so its destructor
  // alone would never run while one is left.
  static struct Holder {
    std::shared_ptr<Curl> p = std::make_shared<Curl>();
    ~Holder() { p->Shutdown(); }
  } holder;
  return holder.p;
}

}  // namespace sprout::engine::detail

namespace sprout::engine {

namespace fs = std::filesystem;

Status WebRequest::SetExtraCaFile(const std::string& path) {
  if (path.empty()) {
    std::lock_guard<std::mutex> lock(detail::g_ca_mu);
    detail::g_ca_bundle.reset();
    return Status::Ok();
  }
  std::string pem;
  bool tooLarge = false;
  bool read = ReadFileChunks(
      path, [&](std::uint64_t size) { tooLarge = size > kMaxCaFileBytes; },
      [&](const char* data, std::size_t len) {
        if (tooLarge || pem.size() + len > kMaxCaFileBytes)
          tooLarge = true;
        else
          pem.append(data, len);
      });
  if (!read) return Status::Error(Status::Kind::NotFound, "cannot read the CA file " + path);
  if (tooLarge)
    return Status::Error(Status::Kind::TooLarge, "the CA file " + path + " is larger than " +
                                                     std::to_string(kMaxCaFileBytes >> 20) +
                                                     " MiB");
  std::string extra = detail::Certificates(pem);
  if (extra.empty())
    return Status::Error(Status::Kind::Corrupt, "no PEM certificate in the CA file " + path);
  std::string bundle;
  if (std::string builtIn = detail::BuiltInCaFile(); !builtIn.empty()) {
    // A system without a bundle file still has CAPATH, so a missing one is no error. Bundles
    // run to a few hundred KiB; one far past that is not read into every transfer.
    constexpr std::uint64_t kMaxBuiltInBytes = 64u << 20;
    std::error_code ec;
    if (fs::file_size(builtIn, ec) <= kMaxBuiltInBytes && !ec)
      if (auto text = ReadFile(builtIn)) bundle = *text + "\n";
  }
  bundle += extra;
  std::lock_guard<std::mutex> lock(detail::g_ca_mu);
  detail::g_ca_bundle = std::make_shared<const std::string>(std::move(bundle));
  return Status::Ok();
}

}  // namespace sprout::engine
