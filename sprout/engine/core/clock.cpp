#include "sprout/engine/core/clock.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "sprout/engine/core/object.h"

namespace sprout::engine {

namespace {

std::mutex& SourceMutex() {
  static std::mutex mu;
  return mu;
}
// Shared, so a reader on another thread keeps using a source that is being replaced.
std::shared_ptr<std::function<std::int64_t()>>& Source() {
  static std::shared_ptr<std::function<std::int64_t()>> source;
  return source;
}

}  // namespace

std::int64_t Clock::Now() {
  std::shared_ptr<std::function<std::int64_t()>> source;
  {
    std::lock_guard<std::mutex> lock(SourceMutex());
    source = Source();
  }
  if (source) return (*source)();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void Clock::SetForTest(std::function<std::int64_t()> now) {
  static std::once_flag registered;
  std::call_once(registered, [] { World::OnReset([] { SetForTest(nullptr); }); });
  std::lock_guard<std::mutex> lock(SourceMutex());
  Source() = now ? std::make_shared<std::function<std::int64_t()>>(std::move(now)) : nullptr;
}

}  // namespace sprout::engine
