// Engine-internal: the scheduler's record of a running task.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/task.h"

SPROUT_API_BEGIN

namespace sprout::engine {

struct TaskState {
  std::uint64_t id = 0;
  std::coroutine_handle<> h;
  Component* owner = nullptr;
  std::weak_ptr<const int> ownerLife;
  detail::Wait wait;
  long stamp = 0;        // frame*4 + phase at suspension
  bool running = false;  // inside resume() right now
  bool stopRequested = false;
  bool failed = false;           // an exception escaped
  bool ended = false;            // frame destroyed (finished, failed or stopped)
  bool completed = false;        // ran to its end
  std::exception_ptr error;      // what escaped, for its waiters
  std::shared_ptr<void> result;  // the co_return value of a Task<T>
  const std::type_info* resultType = nullptr;
  std::exception_ptr rethrown;  // an awaited task's error rethrown here: already logged
};

namespace scheduler {

enum Phase { kFixed = 0, kUpdate = 1, kTasks = 2, kEnd = 3 };
void SetPhase(Phase p);
// Resumes tasks whose waits of this phase are over, in start order.
void RunPhase(Phase p);
void Stop(const std::shared_ptr<TaskState>& s);
void StopAll();  // world reset
bool NeedsFrame();
double SecondsToNextDeadline();  // real seconds, <0 when none
std::size_t Count();

}  // namespace scheduler
}  // namespace sprout::engine

SPROUT_API_END
