/*
 * Runs coroutine tasks from a single list, resuming each when the thing it waits for has happened.
 * Starting a task runs it at once to its first suspension, where an awaiter records the wait and a
 * stamp of frame and phase. RunPhase then tests those records in each phase and resumes the tasks
 * that are ready. Finishing, failing and stopping all lead to End, which takes the task off the
 * list and destroys its frame. The list, phase and id counter have no lock, so this state belongs
 * to one thread.
 */
#include "engine/task.h"

#include <algorithm>
#include <limits>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/object.h"
#include "engine/task_state.h"

namespace engine {

namespace {
// Waits are given in 32-bit float seconds (the game clock's type): 0.1f is a little more than a
// tenth, and without this slack a 0.1 s wait at 60 frames a second would take a seventh frame.
constexpr double kTimeSlack = 1e-6;

std::vector<std::shared_ptr<TaskState>> g_tasks;  // start order
std::uint64_t g_next_id = 0;
scheduler::Phase g_phase = scheduler::kUpdate;

// Orders suspensions by frame, then by phase: frame 10 starts at 40 and frame 11 at 44. Phase
// values must stay below 4, or stamps of neighbouring frames would overlap.
long Stamp() { return Time::frameCount() * 4 + g_phase; }

void Remove(const std::shared_ptr<TaskState>& s) {
  std::erase(g_tasks, s);
}

// The ended flag, the emptied handle and the removal all come before the destroy, so a destructor
// that calls back into Stop finds the task already over and cannot destroy the frame twice.
void End(const std::shared_ptr<TaskState>& s) {
  if (s->ended) return;
  s->ended = true;
  s->stopRequested = false;
  Task::Handle h = std::exchange(s->h, {});
  Remove(s);
  // Destroying the frame runs the locals' destructors, which may start or stop other tasks.
  if (h) h.destroy();
}

void ResumeWaitersOf(const std::shared_ptr<TaskState>& done);

void Resume(const std::shared_ptr<TaskState>& s) {
  if (s->ended || s->running || !s->h) return;
  // Cleared before resuming because the step may record its next wait; clearing afterwards would
  // erase it.
  s->wait = {};
  s->running = true;
  s->h.resume();
  s->running = false;
  // Final suspension keeps the frame alive, so done() can be asked here and End can destroy it.
  // Only a task that completed wakes its waiters. A task that reaches its end counts as completed
  // even if a stop was requested during that last step.
  if (s->h.done()) {
    s->completed = !s->failed;
    End(s);
    if (s->completed) ResumeWaitersOf(s);
  } else if (s->stopRequested) {
    End(s);
  }
}

// Waiters are gathered first because resuming one can add to or erase from g_tasks, which would
// break the iteration. One that was stopped in the meantime is skipped by Resume.
void ResumeWaitersOf(const std::shared_ptr<TaskState>& done) {
  std::vector<std::shared_ptr<TaskState>> waiters;
  for (auto& t : g_tasks)
    if (t->wait.kind == detail::WaitKind::Task && t->wait.task.lock() == done) waiters.push_back(t);
  for (auto& w : waiters) Resume(w);
}

bool ReadyIn(const TaskState& s, scheduler::Phase phase) {
  using detail::WaitKind;
  const long frameStart = Time::frameCount() * 4;
  switch (s.wait.kind) {
    case WaitKind::FixedStep:
      // A fixed-step wait needs a suspension from an earlier frame, so several fixed phases within
      // one frame do not resume it repeatedly.
      return phase == scheduler::kFixed && s.stamp < frameStart;
    case WaitKind::EndOfFrame:
      // A task suspended earlier in this frame resumes at this frame's end; one suspended during
      // the end phase itself waits for the next frame's.
      return phase == scheduler::kEnd && s.stamp < frameStart + scheduler::kEnd;
    default:
      break;
  }
  // The other waits are served only in the task phase, and never in the frame in which they began,
  // even if the condition already holds.
  if (phase != scheduler::kTasks || s.stamp >= frameStart) return false;
  switch (s.wait.kind) {
    case WaitKind::NextFrame: return true;
    case WaitKind::Poll:
    case WaitKind::External: return !s.wait.ready || s.wait.ready();
    case WaitKind::Deadline: return Time::timeD() + kTimeSlack >= s.wait.deadline;
    case WaitKind::DeadlineReal: return Time::unscaledTimeD() + kTimeSlack >= s.wait.deadline;
    default: return false;
  }
}
}  // namespace

// Rethrows to learn the exception's type. Returning normally takes the coroutine to its final
// suspension, where Resume sees the failed flag and ends it without marking it completed.
void Task::promise_type::unhandled_exception() {
  if (state) state->failed = true;
  try {
    throw;
  } catch (const std::exception& e) {
    Log::Exception(e);
  } catch (...) {
    Log::Exception("unknown exception in task");
  }
}

bool TaskHandle::IsRunning() const {
  auto& s = s_;
  return s && !s->ended;
}
bool TaskHandle::Completed() const {
  auto& s = s_;
  return s && s->completed;
}
TaskHandle TaskHandle::Awaiting() const {
  auto& s = s_;
  if (!s || s->ended || s->wait.kind != detail::WaitKind::Task) return {};
  return TaskHandle(s->wait.task.lock());
}

namespace detail {

std::shared_ptr<TaskState> StateOf(Task::Handle h) { return h.promise().state; }

void Suspend(Task::Handle h, Wait w) {
  auto s = StateOf(h);
  if (!s) return;
  // Awaiters carry a duration, which becomes an absolute time only on suspension: 2 seconds
  // awaited at game time 10 gives a deadline of 12.
  if (w.kind == WaitKind::Deadline) w.deadline += Time::timeD();
  if (w.kind == WaitKind::DeadlineReal) w.deadline += Time::unscaledTimeD();
  w.frame = Time::frameCount();
  s->stamp = Stamp();
  s->wait = std::move(w);
}

// On refusal the task parameter still owns the frame and destroys it unrun. Otherwise ownership
// moves to the record, and the first step runs before this returns, so the handle may name a task
// that has already ended.
TaskHandle Start(Component* owner, Task task, std::vector<TaskHandle>* registry) {
  if (!task) return {};
  if (!owner || !owner->gameObject() || !owner->gameObject()->activeInHierarchy()) {
    Log::Error("Coroutine couldn't be started because the game object '" +
               (owner && owner->gameObject() ? owner->gameObject()->name : std::string("?")) +
               "' is inactive!");
    return {};
  }
  auto s = std::make_shared<TaskState>();
  s->id = ++g_next_id;
  s->h = task.Release();
  s->h.promise().state = s;
  s->owner = owner;
  s->ownerLife = owner->LifeToken();
  g_tasks.push_back(s);
  TaskHandle handle(s);
  if (registry) registry->push_back(handle);
  Resume(s);
  return handle;
}

}  // namespace detail

namespace {
detail::WaitAwaiter Make(detail::WaitKind k, double deadline = 0, std::function<bool()> ready = {}) {
  detail::WaitAwaiter a;
  a.wait.kind = k;
  a.wait.deadline = deadline;
  a.wait.ready = std::move(ready);
  return a;
}
}  // namespace

detail::WaitAwaiter NextFrame() { return Make(detail::WaitKind::NextFrame); }
detail::WaitAwaiter Seconds(float s) { return Make(detail::WaitKind::Deadline, s); }
detail::WaitAwaiter SecondsRealtime(float s) { return Make(detail::WaitKind::DeadlineReal, s); }
detail::WaitAwaiter EndOfFrame() { return Make(detail::WaitKind::EndOfFrame); }
detail::WaitAwaiter FixedStep() { return Make(detail::WaitKind::FixedStep); }
detail::WaitAwaiter Until(std::function<bool()> p) { return Make(detail::WaitKind::Poll, 0, std::move(p)); }
detail::WaitAwaiter UntilExternal(std::function<bool()> p) {
  return Make(detail::WaitKind::External, 0, std::move(p));
}
detail::WaitAwaiter operator co_await(WaitCondition& c) {
  return Make(detail::WaitKind::Poll, 0, [&c] { return !c.keepWaiting(); });
}
detail::WaitAwaiter operator co_await(const std::shared_ptr<WaitCondition>& c) {
  return Make(detail::WaitKind::Poll, 0, [c] { return !c->keepWaiting(); });
}

void TaskHandleAwaiter::await_suspend(Task::Handle h) {
  detail::Wait w;
  w.kind = detail::WaitKind::Task;
  w.task = handle.Lock();
  detail::Suspend(h, std::move(w));
}
TaskHandleAwaiter operator co_await(TaskHandle h) { return TaskHandleAwaiter{std::move(h)}; }

bool Task::Awaiter::await_suspend(Task::Handle h) {
  auto self = detail::StateOf(h);
  Component* owner = self && !self->ownerLife.expired() ? self->owner : nullptr;
  if (!owner) return true;  // the owner is gone: this waiter is being stopped anyway
  started = owner->StartCoroutine(std::move(task));
  // The child ended before this waiter had recorded a wait, so ResumeWaitersOf could not find it.
  // Returning false continues the waiter at once instead.
  if (started.Completed()) return false;  // ran to its end without suspending
  detail::Wait w;
  w.kind = detail::WaitKind::Task;
  w.task = started.Lock();
  detail::Suspend(h, std::move(w));
  return true;
}

namespace scheduler {

void SetPhase(Phase p) { g_phase = p; }

void RunPhase(Phase p) {
  g_phase = p;
  // The copy keeps records alive and the iteration valid while tasks start and stop others. Tasks
  // started during the pass are not visited until a later one.
  auto snapshot = g_tasks;
  for (auto& s : snapshot)
    if (!s->ended && !s->running && ReadyIn(*s, p)) Resume(s);
}

void Stop(const std::shared_ptr<TaskState>& s) {
  if (!s || s->ended) return;
  if (s->running) {
    s->stopRequested = true;  // ends at its next suspension; never destroy a frame from inside
    return;
  }
  End(s);
}

void StopAll() {
  auto snapshot = g_tasks;
  for (auto& s : snapshot) Stop(s);
  g_tasks.clear();
}

// Deadlines are left to SecondsToNextDeadline, and a task waiting on another relies on that other
// task's own wait, so neither asks for a frame here.
bool NeedsFrame() {
  using detail::WaitKind;
  for (auto& s : g_tasks) {
    if (s->ended || s->running) continue;
    switch (s->wait.kind) {
      case WaitKind::NextFrame:
      case WaitKind::Poll:
      case WaitKind::EndOfFrame:
      case WaitKind::FixedStep:
      case WaitKind::None:
        return true;
      case WaitKind::External:
        // Already satisfied: resume it without sleeping.
        if (!s->wait.ready || s->wait.ready()) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// Returns real seconds, 0 for a deadline already past and -1 for none. With 3 game seconds left at
// time scale 0.5 the answer is 6; at scale 0 game deadlines are skipped, since they cannot come
// nearer.
double SecondsToNextDeadline() {
  double best = std::numeric_limits<double>::infinity();
  for (auto& s : g_tasks) {
    if (s->ended) continue;
    if (s->wait.kind == detail::WaitKind::Deadline) {
      float scale = Time::timeScale();
      if (scale > 0) best = std::min(best, (s->wait.deadline - Time::timeD()) / scale);
    } else if (s->wait.kind == detail::WaitKind::DeadlineReal) {
      best = std::min(best, s->wait.deadline - Time::unscaledTimeD());
    }
  }
  if (best == std::numeric_limits<double>::infinity()) return -1;
  return std::max(0.0, best);
}

std::size_t Count() { return g_tasks.size(); }

}  // namespace scheduler
}  // namespace engine
