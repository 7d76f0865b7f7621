#include "update/simple_download.h"

#include "engine/download_handler.h"
#include "engine/web_request.h"
#include "update/base_web_request.h"

namespace sprout {

SimpleDownload::SimpleDownload(std::string url, std::function<void(float)> /*OnProgress*/) {
  _isLoading = true;
  // A failed transfer is retried below the download manager, which sees only the outcome.
  _request = UpdateRequest(std::move(url));
  _request->SetDownloadHandler(std::make_shared<engine::DownloadHandlerBuffer>());
  // An empty Accept-Encoding keeps the server from compressing: the body is the file itself.
  _request->SetRequestHeader("Accept-Encoding", "");
  _request->SendWebRequest();
}

SimpleDownload::~SimpleDownload() { Dispose(); }

bool SimpleDownload::keepWaiting() {
  if (!_request) {
    _isLoading = false;
    return false;
  }
  using Result = engine::WebRequest::Result;
  Result r = _request->result();
  if (r == Result::InProgress) return true;
  // Anything but a clean finish is a failure: an error status, a broken connection, or a body
  // the buffer refused. Only a success may let the bytes be written to disk.
  if (r != Result::Success) _isError = true;
  _isLoading = false;
  return false;
}

void SimpleDownload::Dispose() {
  if (!_request) return;
  _request->Dispose();
  _request.reset();
}

std::optional<std::string_view> SimpleDownload::Data() const {
  if (!_request || !_request->downloadHandler()) return std::nullopt;
  return _request->downloadHandler()->data();
}

bool SimpleDownload::arrived() const {
  return _request && _request->isDone() &&
         _request->result() == engine::WebRequest::Result::Success;
}

std::optional<std::string> SimpleDownload::TakeData() {
  if (!_request) return std::nullopt;
  // The constructor installed a buffer; anything else is copied.
  if (auto* buffer =
          dynamic_cast<engine::DownloadHandlerBuffer*>(_request->downloadHandler().get()))
    return std::move(buffer->bytes());
  if (auto data = Data()) return std::string(*data);
  return std::nullopt;
}

}  // namespace sprout
