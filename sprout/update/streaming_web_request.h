// StreamingWebRequest: a GET whose body streams straight into a file, awaited from a task.
//
// API summary:
//   auto req = std::make_shared<StreamingWebRequest>(webUrl, localFile, totalSize /*0: unknown*/);
//   req->OnProgress = [](float f) { ... };    // may be set after construction
//   co_await *req;                            // resumed on the transfer's own events
//   if (req->IsError()) ...;                  // else localFile holds the whole body
//   req->Dispose();                           // always, whatever the outcome
//
// Construction deletes any file at `localFile` and starts the transfer at once. The body is
// written to a temporary file next to `localFile` and renamed to `localFile` only when the whole
// body arrived with status 200, so a file at `localFile` is always complete; a failed or
// disposed transfer leaves no file there. Failures (IsError): a status other than 200, a
// connection error, a refused or unwritable chunk, a file that cannot be created. A transient
// failure (a connection error, a 5xx) is first retried from the start, kTransferRetries times
// after a growing back-off, into a fresh temporary file; meanwhile the wait goes on and the
// progress holds where it was.
// Progress follows `totalSize` until the server announces its own length.
// Bounded: a body is cut off at `maxBytes` (the described size of a package, or the cap for one
// without: kMaxStreamedBytes), and a server announcing more is refused as soon as its headers
// arrive; either fails the transfer ("Response body too large: ...") with no file left, and is
// not retried. A chunk that cannot be written fails it with the cause logged ("Download... cannot
// write <file>: <why>", the system's error text for a full disk or a read-only folder).
// Resumable (`resumable`): the body is written to "<localFile>.part" instead, and once a
// response names a validator (a strong ETag, else Last-Modified) it is kept in
// "<localFile>.part.meta" with the URL (a body announced under kEarlySidecarBytes gets it only
// when its transfer is cut, so a killed process starts such a small file over). A transfer cut
// short (a connection error, a stall, a 5xx, a Dispose while it runs) keeps both; any other failure
// drops them. The next attempt for the same file and URL (a retry, or a new request after a
// restart) asks `Range: bytes=<kept>-` with `If-Range: <validator>`: a 206 whose Content-Range
// starts at the kept size appends to it, a 200 (no ranges, or the file changed) starts over from
// zero, and a 416 or an inconsistent Content-Range drops the copy and asks again for the whole
// file. The digest and `maxBytes` cover the whole file, the kept prefix included (a worker
// re-hashes it). The chunks are written, and with `digest` also hashed, by a worker as they arrive
// (see engine::BackgroundFileWriter; memory per transfer: kQueueBytes, kWriterBacklogBytes); the
// wait ends once the file is in place, and digest() then gives the MD5 of the body, so checking a
// package costs no second read of it. A body asked for uncompressed unless `compressed` (a list:
// it arrives decoded, its announced length is unknown, and `maxBytes` counts decoded bytes).
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/update/base_web_request.h"

SPROUT_API_BEGIN

namespace sprout::engine {
class BackgroundFileWriter;
class WebRequest;
}  // namespace sprout::engine

namespace sprout {

class StreamingDownloader;

class StreamingWebRequest : public BaseWebRequest {
 public:
  // Receive buffer of the body receiver: the largest chunk written at once.
  static constexpr std::size_t kBufferSize = 262144;
  // What a transfer opened `small` holds in memory (the download manager's files, ten in
  // flight): the transport queues at most kQueueBytes for the next frame, and the file's writer
  // takes more only while less than kWriterBacklogBytes wait for the disk, so it costs about
  // 2 MiB however large its body (ten about 20 MiB); a frame moves at most kQueueBytes of it
  // (30 MiB/s at 60 frames a second). Any other (a package, a list: one at a time) keeps the
  // transport's 4 MiB and the writer's 8 MiB, for the speed of a single large download.
  static constexpr std::size_t kQueueBytes = std::size_t(512) << 10;
  static constexpr std::size_t kWriterBacklogBytes = std::size_t(512) << 10;
  // A resumable body announced smaller than this gets its sidecar only when its transfer is cut.
  static constexpr std::uint64_t kEarlySidecarBytes = std::uint64_t(1) << 20;

  StreamingWebRequest(std::string webUrl, std::string localFile, std::int64_t totalSize,
                      bool digest = false, std::uint64_t maxBytes = kMaxStreamedBytes,
                      bool small = false, bool resumable = false, bool compressed = false);
  ~StreamingWebRequest() override;

  bool keepWaiting() override;
  // Awaited without polling: the transport wakes the loop on a response, a chunk or an end, the
  // writer on a file put in place, and DueAt on a retry.
  bool Evented() const override { return true; }
  bool Stirred() override;
  double DueAt() const override { return retryAt_; }
  float Progress() override;
  void Dispose() override;

  const std::string& localFile() const { return localFile_; }
  // Once the wait has ended without an error: the MD5 of the file (32 lower-case hex digits;
  // empty unless asked for at construction) and its size.
  const std::string& digest() const { return fileDigest_; }
  std::uint64_t bytesWritten() const { return bytesWritten_; }
  // Bytes a resumed attempt kept from an earlier one (0: the body started from zero).
  std::uint64_t resumedFrom() const { return resumeFrom_; }
  // Where a resumable transfer keeps its partial copy.
  static std::string PartialPath(const std::string& localFile) { return localFile + ".part"; }
  // The engine request (null once disposed): response code and error text for logs.
  const std::shared_ptr<engine::WebRequest>& request() const { return _request; }

 private:
  // Opens a fresh temporary file and sends the request of the current attempt.
  void StartAttempt();
  // The wait test without the progress report.
  bool Poll();
  // A transient failure with retries left: drops this attempt and schedules the next one.
  bool RetryLater();
  // Settles the outcome once: moves the finished file into place or drops the partial one.
  void Finish(bool ok, bool cut = false);
  // The file of a successful transfer is put in place by the writer's worker: true once it is.
  bool Settle();
  // Creates the writer: a fresh file, or (resumable) the partial copy with `keep` bytes kept.
  bool OpenWriter(std::uint64_t keep);
  // The response's status is known: resume, start over, or refuse (see above).
  bool OnFirstChunk();
  // Ends the writer of a failed attempt: a cut resumable one keeps its partial copy.
  void DropOrKeep(bool cut);
  void DropPartial();
  void WriteSidecar();

  std::unique_ptr<engine::BackgroundFileWriter> _fs;
  std::shared_ptr<engine::WebRequest> _request;
  std::shared_ptr<StreamingDownloader> downloader_;
  std::string webUrl_;
  std::string localFile_;
  std::int64_t totalSize_ = 0;
  std::uint64_t maxBytes_ = kMaxStreamedBytes;
  int attempt_ = 0;
  double retryAt_ = -1;  // unscaled time of the next attempt; -1: none pending
  float shownProgress_ = 0;
  // What the last keepWaiting saw, so Stirred can tell whether anything moved since.
  float seenProgress_ = -1;
  long seenCode_ = -1;
  bool finished_ = false;
  bool digest_ = false;
  bool small_ = false;
  bool compressed_ = false;  // may come compressed: decoded, so the file is the plain body
  bool closing_ = false;     // finished well; the writer is still putting the file in place
  bool resumable_ = false;
  bool hasValidator_ = false;    // the partial copy has a sidecar naming its validator
  bool restartNow_ = false;      // the resumed response cannot continue the copy: ask again
  bool sidecarWhenCut_ = false;  // a small body: its sidecar waits for a cut (OnFirstChunk)
  std::uint64_t resumeFrom_ = 0;
  std::string partial_;
  std::string sidecar_;
  std::string fileDigest_;
  std::uint64_t bytesWritten_ = 0;
};

}  // namespace sprout

SPROUT_API_END
