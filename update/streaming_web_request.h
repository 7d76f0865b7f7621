// StreamingWebRequest: a GET whose body streams straight into a file, awaited from a task.
//
// API summary:
//   auto req = std::make_shared<StreamingWebRequest>(webUrl, localFile, totalSize /*0: unknown*/);
//   req->OnProgress = [](float f) { ... };    // may be set after construction
//   co_await *req;                            // polled once a frame
//   if (req->IsError()) ...;                  // else localFile holds the whole body
//   req->Dispose();                           // always, whatever the outcome
//
// Construction deletes any file at `localFile` and starts the transfer at once. The body is
// written to a temporary file next to `localFile` and renamed to `localFile` only when the whole
// body arrived with status 200, so a file at `localFile` is always complete; a failed or
// disposed transfer leaves no file there. Failures (IsError): a status other than 200, a
// connection error, a refused or unwritable chunk, a file that cannot be created.
// Progress follows `totalSize` until the server announces its own length.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "update/base_web_request.h"

namespace engine {
class AtomicFileWriter;
class WebRequest;
}  // namespace engine

namespace sprout {

class StreamingDownloader;

class StreamingWebRequest : public BaseWebRequest {
 public:
  // Receive buffer of the body receiver: the largest chunk written at once.
  static constexpr std::size_t kBufferSize = 262144;

  StreamingWebRequest(std::string webUrl, std::string localFile, std::int64_t totalSize);
  ~StreamingWebRequest() override;

  bool keepWaiting() override;
  float Progress() override;
  void Dispose() override;

  const std::string& localFile() const { return localFile_; }
  // The engine request (null once disposed): response code and error text for logs.
  const std::shared_ptr<engine::WebRequest>& request() const { return _request; }

 private:
  // The wait test without the progress report.
  bool Poll();
  // Settles the outcome once: moves the finished file into place or drops the partial one.
  void Finish(bool ok);

  std::unique_ptr<engine::AtomicFileWriter> _fs;
  std::shared_ptr<engine::WebRequest> _request;
  std::shared_ptr<StreamingDownloader> downloader_;
  std::string localFile_;
  bool finished_ = false;
};

}  // namespace sprout
