// BaseWebRequest: an awaitable transfer that a frame-stepped task waits on.
//
// API summary:
//   class BaseWebRequest : public engine::WaitCondition
//     bool IsError() const;                   // the transfer failed (once the wait has ended)
//     virtual float Progress() = 0;           // 0..1
//     virtual void Dispose() = 0;             // releases file and request; safe to repeat
//     std::function<void(float)> OnProgress;  // called from each poll of the wait test
//
//   co_await *req;  // polled once a frame; resumes when keepWaiting() turns false
//
// Main thread only. The owner keeps the object alive while a task waits on it.
#pragma once

#include <functional>

#include "engine/task.h"

namespace sprout {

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
