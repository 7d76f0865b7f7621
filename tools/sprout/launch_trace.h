// LaunchTrace: `sprout launch --trace FILE`. One line per launch step, per log message and per
// frame longer than kLongFrameMs, each with the milliseconds since the launch began:
//
//   12.408 step extracting
//   13.022 log CopyFile: /pkg/bytes.zip
//   31.950 frame 4.21
//
// so a script can time a stretch of the launch between two lines and find its longest frame
// (bench/update_bench.sh does). Log lines from workers carry the time they reached the frame
// thread. The file is flushed at each step and otherwise within half a second, so it can be
// followed while the launch runs. Main thread only.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace sprout::tools {

class LaunchTrace {
 public:
  // Frames at least this long are listed.
  static constexpr double kLongFrameMs = 2.0;

  LaunchTrace() = default;
  ~LaunchTrace();
  LaunchTrace(const LaunchTrace&) = delete;
  LaunchTrace& operator=(const LaunchTrace&) = delete;

  // Starts writing to `path`; false with a reason when it cannot be created.
  bool Open(const std::string& path, std::chrono::steady_clock::time_point t0, std::string* error);
  void Step(const std::string& name);

 private:
  void Line(const char* kind, const std::string& text);
  void Flush(std::chrono::steady_clock::time_point now);

  std::FILE* out_ = nullptr;
  std::chrono::steady_clock::time_point t0_;
  std::chrono::steady_clock::time_point flushed_;
  bool dirty_ = false;
  std::function<void(double)> previous_;
  std::shared_ptr<const int> life_ = std::make_shared<const int>(0);
};

}  // namespace sprout::tools
