#include "tools/sprout/launch_trace.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/event.h"
#include "sprout/engine/core/log.h"

namespace sprout::tools {

bool LaunchTrace::Open(const std::string& path, std::chrono::steady_clock::time_point t0,
                       std::string* error) {
  out_ = std::fopen(path.c_str(), "w");
  if (!out_) {
    *error = "cannot write the trace " + path + ": " + std::strerror(errno);
    return false;
  }
  t0_ = t0;
  engine::Log::messageReceived.Subscribe(
      engine::Life(life_),
      [this](const std::string& m, const std::string&, engine::LogType) { Line("log", m); });
  // Chained: other reports of the command time frames too.
  auto& hook = engine::Engine::hooks().frameTimed;
  previous_ = hook;
  hook = [this, life = engine::Life(life_)](double seconds) {
    if (life.expired()) return;
    if (seconds * 1000 >= kLongFrameMs) {
      char ms[32];
      auto r = std::to_chars(ms, ms + sizeof ms, seconds * 1000, std::chars_format::fixed, 2);
      Line("frame", std::string(ms, r.ptr));
    }
    // A reader follows the file while the launch runs; even an idle loop runs a frame every
    // half second, so nothing waits longer than that in the buffer.
    const auto now = std::chrono::steady_clock::now();
    if (dirty_ && now - flushed_ >= std::chrono::milliseconds(100)) Flush(now);
    engine::Invoke(previous_, seconds);
  };
  return true;
}

LaunchTrace::~LaunchTrace() {
  if (!out_) return;
  engine::Engine::hooks().frameTimed = previous_;
  life_.reset();
  std::fclose(out_);
}

void LaunchTrace::Step(const std::string& name) {
  if (out_) Line("step", name);
}

void LaunchTrace::Line(const char* kind, const std::string& text) {
  const auto now = std::chrono::steady_clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - t0_).count();
  char num[32];
  auto r = std::to_chars(num, num + sizeof num, ms, std::chars_format::fixed, 3);
  std::fwrite(num, 1, std::size_t(r.ptr - num), out_);
  std::fprintf(out_, " %s ", kind);
  // One line per entry: a message spanning lines is folded.
  for (char c : text) std::fputc(c == '\n' || c == '\r' ? ' ' : c, out_);
  std::fputc('\n', out_);
  dirty_ = true;
  if (std::strcmp(kind, "step") == 0) Flush(now);
}

void LaunchTrace::Flush(std::chrono::steady_clock::time_point now) {
  std::fflush(out_);
  flushed_ = now;
  dirty_ = false;
}

}  // namespace sprout::tools
