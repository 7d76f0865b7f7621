// BaseWebRequest: an awaitable transfer that a frame-stepped task waits on.
//
// API summary:
//   class BaseWebRequest : public engine::WaitCondition
//     bool IsError() const;                   // the transfer failed (once the wait has ended)
//     virtual float Progress() = 0;           // 0..1
//     virtual void Dispose() = 0;             // releases file and request; safe to repeat
//     std::function<void(float)> OnProgress;  // called from each poll of the wait test
//
//   co_await *req;  // resumes when keepWaiting() turns false (asked once a frame, or only after
//                   // an event that woke the loop for a request that is Evented())
//
// Main thread only. The owner keeps the object alive while a task waits on it.
//
// Also here: the limits and the retry rule that every request of the update shares.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/task.h"

SPROUT_API_BEGIN

namespace sprout::engine {
class WebRequest;
}

namespace sprout {

// Bodies the update keeps in memory are bounded, so a server announcing a huge length or sending
// without end costs at most this much (plus the transport's 4 MiB queue) and fails that step with
// "Response body too large: ..." logged: a file list, the probe (which fetches one), a zip
// description. 32 MiB holds a list of about half a million files.
inline constexpr std::uint64_t kMaxListBytes = std::uint64_t(32) << 20;
// A zip description is one line, "md5|size": anything longer is no description.
inline constexpr std::uint64_t kMaxZipDescriptionBytes = 256;
inline constexpr int kZipDescriptionTimeoutSeconds = 20;

// What a body streamed to a file may carry when nothing describes its size (a package without a
// description, a changed file of a list): HotUpdateAndDownload::maxDownloadBytes, 2 GiB unless
// set. A described package is cut off at its described size instead.
inline constexpr std::uint64_t kMaxStreamedBytes = std::uint64_t(2) << 30;

// Free space (statvfs of D) a package download needs before it starts: twice its described size
// (the package and what it unpacks to) plus kFreeSpaceMargin; an undescribed package needs
// kMinFreeBytesUnknownSize plus the margin. Staging a list's changed copies needs
// kMinFreeBytesPerCopy for each copy plus the margin (a list names no sizes).
inline constexpr std::uint64_t kFreeSpaceMargin = std::uint64_t(16) << 20;
inline constexpr std::uint64_t kMinFreeBytesUnknownSize = std::uint64_t(64) << 20;
inline constexpr std::uint64_t kMinFreeBytesPerCopy = std::uint64_t(64) << 10;

// Transfers of the update (lists, zip descriptions, changed files, packages) retry a transient
// failure (a connection error, a 5xx: engine::WebRequest::IsTransient) this many times before the
// routine above them sees it, the first after kRetryDelaySeconds and each further one after twice
// as long as the last, each stretched at random by up to a quarter (engine::WebRequest::RetryWait:
// a fleet cut off by one outage does not come back in step). A 4xx is final at once. The probe
// keeps its own three tries instead.
inline constexpr int kTransferRetries = 2;
inline constexpr float kRetryDelaySeconds = 0.5f;

// A GET as the update sends it: the retries above and, for a body kept in memory, `maxBody`
// (0: none of its own).
std::shared_ptr<engine::WebRequest> UpdateRequest(std::string url, std::uint64_t maxBody = 0);
// The body of a finished request, moved out of its buffer rather than copied (a list is large).
std::string TakeBody(engine::WebRequest& request);

class BaseWebRequest : public engine::WaitCondition {
 public:
  BaseWebRequest() = default;
  ~BaseWebRequest() override = default;
  BaseWebRequest(const BaseWebRequest&) = delete;
  BaseWebRequest& operator=(const BaseWebRequest&) = delete;

  virtual bool IsError() const { return _isError; }
  virtual float Progress() = 0;
  virtual void Dispose() = 0;

 protected:
  bool _isError = false;

 public:
  std::function<void(float)> OnProgress;
};

}  // namespace sprout

SPROUT_API_END
