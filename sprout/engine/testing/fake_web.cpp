/*
 * Answers web requests from scripts held in memory, so tests need no server. Starting a request
 * records it, picks its response and queues a job; each poll then moves the jobs through delays,
 * headers and body, until a job lets go of its transfer and is swept out. Scripts, records and the
 * installed flag sit in one static state and the jobs in one static transport, and nothing here
 * takes a lock.
 */
#include "sprout/engine/testing/fake_web.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <memory>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/text.h"
#include "sprout/engine/io/web_transport.h"

namespace sprout::engine::testing {

namespace {

// 24 bytes hold any 64-bit value, at most 20 characters with its sign. to_chars writes no
// terminator, so the string is built from the range.
std::string Number(long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// An unlisted code gives an empty string rather than null; Step reads its first character to
// decide whether the status line gets a reason.
const char* Reason(long code) {
  switch (code) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// A request being answered. A null t marks it finished until Poll sweeps it, and r is the job's
// own copy, so scripts changed later don't touch it.
struct Job {
  std::shared_ptr<detail::Transfer> t;
  FakeResponse r;
  long startFrame = 0;
  double startTime = 0;
  double lastByteTime = 0;  // the stall limit counts from here
  double windowStart = 0;   // the minimum rate's current window
  double windowBytes = 0;   // moved in it
  // Decides the code a later failure reports: 0 before the headers, the response status after.
  bool responded = false;
  bool waiting = false;  // refused by the bound; waits for Resume
  std::size_t offset = 0;
  long nextChunkFrame = 0;
};

struct State {
  std::map<std::string, FakeResponse> exact;
  std::map<std::string, FakeResponse> prefix;
  std::map<std::string, std::deque<FakeResponse>> once;
  FakeResponse fallback = FakeResponse::Status(404);
  std::vector<FakeRequest> records;
  bool installed = false;
};

State& S() {
  static State s;
  return s;
}

// Taking a one-shot response uses it up, so call this once per request. A drained queue stays in
// the map, hence the test for empty.
FakeResponse Match(const std::string& url) {
  State& s = S();
  if (auto it = s.once.find(url); it != s.once.end() && !it->second.empty()) {
    FakeResponse r = std::move(it->second.front());
    it->second.pop_front();
    return r;
  }
  if (auto it = s.exact.find(url); it != s.exact.end()) return it->second;
  const FakeResponse* best = nullptr;
  std::size_t bestLen = 0;
  // The comparison is a starts-with test and fails for a URL shorter than the prefix. Testing best
  // for null lets an empty prefix match, since its length of 0 never exceeds bestLen.
  for (auto& [p, r] : s.prefix)
    if (url.compare(0, p.size(), p) == 0 && (!best || p.size() > bestLen)) {
      best = &r;
      bestLen = p.size();
    }
  return best ? *best : s.fallback;
}

std::optional<std::string> HeaderOf(const WebRequest::Headers& headers, const char* name) {
  for (auto& h : headers)
    if (EqualsIgnoreCase(h.first, name)) return h.second;
  return std::nullopt;
}

// A 200 that carries a validator the request names answers as a static server does: 304, no body.
FakeResponse Conditional(FakeResponse r, const WebRequest::Headers& request) {
  if (r.status != 200) return r;
  auto tag = HeaderOf(r.headers, "ETag"), since = HeaderOf(r.headers, "Last-Modified");
  auto ifTag = HeaderOf(request, "If-None-Match"), ifSince = HeaderOf(request, "If-Modified-Since");
  // The tag decides alone when the request sends one: if the tags differ, equal dates do not yield
  // a 304. Values are compared as plain strings, without parsing dates or tag lists.
  const bool same = ifTag ? tag && *tag == *ifTag : ifSince && since && *since == *ifSince;
  if (!same) return r;
  r.status = 304;
  // The headers stay, and an announced length then comes out as 0.
  r.body.clear();
  return r;
}

// Holds the jobs between frames; a job leaves by ending in Poll, by Cancel or by AbortAll.
class FakeTransport : public detail::WebTransport {
 public:
  void Start(std::shared_ptr<detail::Transfer> t) override {
    const detail::TransferSpec& spec = t->spec();
    S().records.push_back(
        {spec.url, spec.method, spec.body, spec.headers, Time::frameCount(), Time::unscaledTime()});
    Job j;
    // Chosen when the request is sent, so a one-shot response is spent even if the request is
    // cancelled during its delay.
    j.r = Conditional(Match(spec.url), spec.headers);
    j.t = std::move(t);
    j.startFrame = Time::frameCount();
    j.startTime = j.lastByteTime = j.windowStart = Time::unscaledTimeD();
    jobs_.push_back(std::move(j));
  }

  void Cancel(std::shared_ptr<detail::Transfer> t) override {
    std::erase_if(jobs_, [&](const Job& j) { return j.t == t; });
  }

  void Resume(std::shared_ptr<detail::Transfer> t) override {
    for (auto& j : jobs_)
      if (j.t == t) {
        j.waiting = false;
        // Time spent paused must not count as server silence or as a slow window, so both limits
        // start afresh. The total time-out keeps running from startTime.
        j.lastByteTime = j.windowStart = Time::unscaledTimeD();
        j.windowBytes = 0;
      }
  }

  void Poll() override {
    long frame = Time::frameCount();
    double now = Time::unscaledTimeD();
    // Steps may finish jobs; finished ones are swept after the pass.
    for (auto& j : jobs_) Step(j, frame, now);
    std::erase_if(jobs_, [](const Job& j) { return !j.t; });
  }

  void AbortAll() {
    for (auto& j : jobs_) j.t->Finish(WebRequest::Result::ConnectionError, 0, "Request aborted");
    jobs_.clear();
  }

  int count() const { return int(jobs_.size()); }

 private:
  // The order matters: limits are checked before the script's delays, so a hanging or delayed
  // response can still time out, and the headers go out once, before any body.
  static void Step(Job& j, long frame, double now) {
    detail::Transfer& t = *j.t;
    // Releases the job's hold on the transfer that t refers to, so each caller returns straight
    // after.
    auto end = [&](WebRequest::Result res, long code, std::string error) {
      t.Finish(res, code, std::move(error));
      j.t.reset();
    };
    if (t.cancelled()) return void(j.t.reset());
    int timeout = t.spec().timeoutSeconds;
    // The 1e-9 absorbs rounding in the clock: a 2 second limit still ends on its frame if the
    // elapsed time reads 1.9999999999.
    if (timeout > 0 && now + 1e-9 >= j.startTime + timeout)
      return end(WebRequest::Result::ConnectionError, j.responded ? j.r.status : 0,
                 "Request timeout");
    // A script that holds back (a delay, a hang, chunks far apart) meets the stall limit as a
    // silent server would; one paused by the bound is not waiting on the server.
    double stall = t.spec().stallTimeoutSeconds;
    if (stall > 0 && !j.waiting && now + 1e-9 >= j.lastByteTime + stall)
      return end(WebRequest::Result::ConnectionError, j.responded ? j.r.status : 0,
                 detail::StallError(stall));
    // The minimum rate, over consecutive windows as the network transport checks it.
    if (const double need = t.spec().LowSpeedWindowBytes(); need > 0 && !j.waiting) {
      const double seconds = t.spec().lowSpeedSeconds;
      if (now + 1e-9 >= j.windowStart + seconds) {
        // With a need of 500 bytes, 499 in the window end the request, while 500 open a new window
        // from this moment.
        if (j.windowBytes < need)
          return end(WebRequest::Result::ConnectionError, j.responded ? j.r.status : 0,
                     detail::LowSpeedError(t.spec().lowSpeedLimit, seconds));
        j.windowStart = now;
        j.windowBytes = 0;
      }
    }
    if (j.r.neverAnswer) return;
    // Both delays must be over. Sent on frame 10 with delayFrames 2, the response can start on
    // frame 12.
    if (frame - j.startFrame < j.r.delayFrames) return;
    if (now + 1e-9 < j.startTime + j.r.delaySeconds) return;
    if (j.r.connectionError)
      return end(WebRequest::Result::ConnectionError, 0, *j.r.connectionError);

    const std::string& body = j.r.body;
    if (!j.responded) {
      j.responded = true;
      WebRequest::Headers headers = j.r.headers;
      if (j.r.announceLength)
        headers.emplace_back("Content-Length", Number((long long)body.size()));
      std::string status = "HTTP/1.1 " + Number(j.r.status);
      if (*Reason(j.r.status)) status += std::string(" ") + Reason(j.r.status);
      t.SetResponse(j.r.status, status, std::move(headers),
                    j.r.announceLength ? std::int64_t(body.size()) : -1);
      j.nextChunkFrame = frame;
      j.lastByteTime = now;
    }
    if (j.waiting) return;
    // An empty body skips the loop and succeeds in the frame of its headers.
    while (j.offset < body.size()) {
      if (j.r.chunkSize && frame < j.nextChunkFrame) return;
      // A 2500 byte body in chunks of 1024 goes out as 1024, 1024 and 452, on frames f, f+1 and
      // f+2 with framesPerChunk 1.
      std::size_t n =
          j.r.chunkSize ? std::min(j.r.chunkSize, body.size() - j.offset) : body.size() - j.offset;
      if (!t.PushData(body.data() + j.offset, n)) {
        // The offset has not moved, so the same bytes are offered again after Resume.
        j.waiting = true;
        return;
      }
      j.offset += n;
      j.lastByteTime = now;
      j.windowBytes += double(n);
      if (j.r.chunkSize && j.r.framesPerChunk > 0) {
        j.nextChunkFrame = frame + j.r.framesPerChunk;
        // The last chunk falls through and completes the request in its own frame.
        if (j.offset < body.size()) return;
      }
    }
    end(WebRequest::Result::Success, j.r.status, "");
  }

  std::vector<Job> jobs_;
};

std::shared_ptr<FakeTransport>& Transport() {
  static auto t = std::make_shared<FakeTransport>();
  return t;
}

}  // namespace

FakeResponse FakeResponse::Ok(std::string body) {
  FakeResponse r;
  r.body = std::move(body);
  return r;
}

FakeResponse FakeResponse::Status(long code, std::string body) {
  FakeResponse r;
  r.status = code;
  r.body = std::move(body);
  return r;
}

FakeResponse FakeResponse::ConnectionFailure(std::string error) {
  FakeResponse r;
  r.connectionError = std::move(error);
  return r;
}

FakeResponse FakeResponse::Hang() {
  FakeResponse r;
  r.neverAnswer = true;
  return r;
}

std::optional<std::string> FakeRequest::header(const std::string& name) const {
  return HeaderOf(headers, name.c_str());
}

void FakeWeb::Install() {
  // The static runs the registration once, however often Install is called, so reset hooks do not
  // pile up.
  static const bool registered = [] {
    World::OnReset([] {
      Uninstall();
      Clear();
    });
    return true;
  }();
  (void)registered;
  S().installed = true;
  detail::SetHttpTransport(Transport());
}

void FakeWeb::Uninstall() {
  if (!S().installed) return;
  S().installed = false;
  Transport()->AbortAll();
  detail::SetHttpTransport(nullptr);
}

bool FakeWeb::installed() { return S().installed; }

void FakeWeb::Respond(const std::string& url, FakeResponse r) { S().exact[url] = std::move(r); }
void FakeWeb::RespondPrefix(const std::string& prefix, FakeResponse r) {
  S().prefix[prefix] = std::move(r);
}
void FakeWeb::RespondOnce(const std::string& url, FakeResponse r) {
  S().once[url].push_back(std::move(r));
}
void FakeWeb::SetDefault(FakeResponse r) { S().fallback = std::move(r); }

void FakeWeb::Clear() {
  // The flag tells whether the transport is in place, which Clear does not change; losing it would
  // make Uninstall return early and leave the fake connected.
  bool was = S().installed;
  S() = State{};
  S().installed = was;
}

// Refers to the live list: a new request can move its elements, and Clear empties it.
const std::vector<FakeRequest>& FakeWeb::requests() { return S().records; }

int FakeWeb::CountRequests(const std::string& url) {
  int n = 0;
  for (auto& r : S().records) n += r.url == url;
  return n;
}

std::vector<FakeRequest> FakeWeb::RequestsWithPrefix(const std::string& prefix) {
  std::vector<FakeRequest> out;
  for (auto& r : S().records)
    if (r.url.compare(0, prefix.size(), prefix) == 0) out.push_back(r);
  return out;
}

int FakeWeb::inFlight() { return Transport()->count(); }

}  // namespace sprout::engine::testing
