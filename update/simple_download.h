// SimpleDownload: a GET whose whole body is kept in memory, awaited from a task.
//
// API summary:
//   class BaseDownloader : public engine::WaitCondition
//     bool isError() const;  virtual void Dispose();
//   class SimpleDownload final : public BaseDownloader
//     SimpleDownload(std::string url, std::function<void(float)> OnProgress = {});  // sends now
//     bool keepWaiting();                            // true while the request runs
//     std::optional<std::string_view> Data() const;  // the body; nullopt once disposed
//     std::optional<std::string> TakeData();         // moves the body out (once it arrived)
//     bool arrived() const;                          // the request ended well (no poll needed)
//     void Dispose();                                // frees request and body; safe to repeat
//     const std::shared_ptr<engine::WebRequest>& request() const;
//
// isError() is set when the request ended with an HTTP error status, a connection error or any
// other failure; a finished request without one is a success. Main thread only. Used by the
// download manager's workers (Item).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/task.h"

namespace engine {
class WebRequest;
}

namespace sprout {

class BaseDownloader : public engine::WaitCondition {
 public:
  BaseDownloader() = default;
  ~BaseDownloader() override = default;
  BaseDownloader(const BaseDownloader&) = delete;
  BaseDownloader& operator=(const BaseDownloader&) = delete;

  bool isError() const { return _isError; }
  virtual void Dispose() {}

 protected:
  bool _isError = false;
};

class SimpleDownload final : public BaseDownloader {
 public:
  // The progress argument is accepted for the callers' convenience and not used.
  explicit SimpleDownload(std::string url, std::function<void(float)> OnProgress = {});
  ~SimpleDownload() override;

  bool keepWaiting() override;
  void Dispose() override;

  std::optional<std::string_view> Data() const;
  // The body, moved out of the request so a worker can own it without a copy; Data() is empty
  // afterwards. nullopt once disposed.
  std::optional<std::string> TakeData();
  // The request has ended with success, whether or not the wait has noticed yet.
  bool arrived() const;
  bool isLoading() const { return _isLoading; }
  const std::shared_ptr<engine::WebRequest>& request() const { return _request; }

 private:
  std::shared_ptr<engine::WebRequest> _request;
  bool _isLoading = false;
};

}  // namespace sprout
