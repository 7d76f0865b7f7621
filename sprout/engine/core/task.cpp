/*
 * Runs coroutine tasks on the frame loop. Start lists a new task and runs its body at once up to
 * the first suspension; a co_await then records a Wait and a stamp through Suspend, and RunPhase
 * resumes the tasks whose wait is satisfied in that phase. A task waiting on another is not polled
 * but resumed when the awaited one finishes or fails. NeedsFrame and SecondsToNextDeadline read
 * the same waits to tell how soon the loop must run again. The shared list and phase have no lock,
 * so all of this belongs on one thread.
 */
#include "sprout/engine/core/task.h"

#include <algorithm>
#include <limits>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/task_state.h"

namespace sprout::engine {

namespace {
// Waits are given in 32-bit float seconds (the game clock's type): 0.1f is a little more than a
// tenth, and without this slack a 0.1 s wait at 60 frames a second would take a seventh frame.
constexpr double kTimeSlack = 1e-6;

std::vector<std::shared_ptr<TaskState>> g_tasks;  // start order
std::uint64_t g_next_id = 0;
scheduler::Phase g_phase = scheduler::kUpdate;

// Packs frame and phase into one ordered number: phase 1 of frame 10 gives 41. Phase values must
// stay within 0 to 3, or neighbouring frames would overlap.
long Stamp() { return Time::frameCount() * 4 + g_phase; }

void Remove(const std::shared_ptr<TaskState>& s) { std::erase(g_tasks, s); }

void End(const std::shared_ptr<TaskState>& s) {
  if (s->ended) return;
  s->ended = true;
  s->stopRequested = false;
  // The handle is taken and the task unlisted before the frame is destroyed, so a destructor that
  // stops this same task finds it ended and cannot destroy the frame twice.
  std::coroutine_handle<> h = std::exchange(s->h, {});
  Remove(s);
  // Destroying the frame runs the locals' destructors, which may start or stop other tasks.
  if (h) h.destroy();
}

void ResumeWaitersOf(const std::shared_ptr<TaskState>& done);

// `s` must not refer to an element of g_tasks, because End erases from that vector; callers pass a
// reference to their own copy.
void Resume(const std::shared_ptr<TaskState>& s) {
  if (s->ended || s->running || !s->h) return;
  // Cleared before the resume, since the next co_await writes its wait into the same field.
  s->wait = {};
  s->running = true;
  s->h.resume();
  s->running = false;
  if (s->h.done()) {
    s->completed = !s->failed;
    End(s);
    ResumeWaitersOf(s);  // a failure reaches its waiters too, rethrown at their co_await
  } else if (s->stopRequested) {
    End(s);
  }
}

void ResumeWaitersOf(const std::shared_ptr<TaskState>& done) {
  // Collected first, because a resumed waiter may start or end tasks and so change g_tasks.
  std::vector<std::shared_ptr<TaskState>> waiters;
  for (auto& t : g_tasks)
    if (t->wait.kind == detail::WaitKind::Task && t->wait.task.lock() == done) waiters.push_back(t);
  for (auto& w : waiters) Resume(w);
}

// The stamp keeps a wait from ending in the step that began it. In frame 10 frameStart is 40, so a
// NextFrame wait stamped 41 has to hold until frame 11, where frameStart is 44. EndOfFrame
// compares with this frame's kEnd slot instead: a wait begun earlier in the frame ends in the same
// frame, one begun during kEnd in the next.
bool ReadyIn(const TaskState& s, scheduler::Phase phase) {
  using detail::WaitKind;
  const long frameStart = Time::frameCount() * 4;
  switch (s.wait.kind) {
    case WaitKind::FixedStep:
      return phase == scheduler::kFixed && s.stamp < frameStart;
    case WaitKind::EndOfFrame:
      return phase == scheduler::kEnd && s.stamp < frameStart + scheduler::kEnd;
    default:
      break;
  }
  if (phase != scheduler::kTasks || s.stamp >= frameStart) return false;
  switch (s.wait.kind) {
    case WaitKind::NextFrame:
      return true;
    case WaitKind::Poll:
      return !s.wait.ready || s.wait.ready();
    case WaitKind::External:
      // ready is asked only after stirred says yes, so an evented condition is not evaluated in
      // frames where nothing changed.
      return (!s.wait.stirred || s.wait.stirred()) && (!s.wait.ready || s.wait.ready());
    case WaitKind::Deadline:
      return Time::timeD() + kTimeSlack >= s.wait.deadline;
    case WaitKind::DeadlineReal:
      return Time::unscaledTimeD() + kTimeSlack >= s.wait.deadline;
    // Task waits end up here, as ResumeWaitersOf wakes them rather than the phase scan.
    default:
      return false;
  }
}
}  // namespace

namespace detail {
// Stores the exception for waiters and logs it. An error that came from an awaited task is
// recognised by its exception_ptr, so a failure passing through three waiting tasks is logged
// once.
void PromiseBase::unhandled_exception() {
  auto error = std::current_exception();
  if (state) {
    state->failed = true;
    state->error = error;
    if (state->rethrown && state->rethrown == error) return;  // logged where it escaped first
  }
  try {
    throw;
  } catch (const std::exception& e) {
    Log::Exception(e);
  } catch (...) {
    Log::Exception("unknown exception in task");
  }
}

void SetResult(PromiseBase& p, std::shared_ptr<void> value, const std::type_info& type) {
  if (!p.state) return;
  p.state->result = std::move(value);
  p.state->resultType = &type;
}
}  // namespace detail

bool TaskHandle::IsRunning() const {
  auto& s = s_;
  return s && !s->ended;
}
bool TaskHandle::Completed() const {
  auto& s = s_;
  return s && s->completed;
}
// `failed` is set while the coroutine is still finishing; asking for `ended` as well holds the
// answer back until End has run.
bool TaskHandle::Failed() const { return s_ && s_->failed && s_->ended; }
std::exception_ptr TaskHandle::Error() const { return s_ ? s_->error : nullptr; }
// Needs an exact type match: a task that produced an int gives null when asked for a float.
const void* TaskHandle::ResultIf(const std::type_info& type) const {
  if (!s_ || !s_->completed || !s_->resultType || *s_->resultType != type) return nullptr;
  return s_->result.get();
}
TaskHandle TaskHandle::Awaiting() const {
  auto& s = s_;
  if (!s || s->ended || s->wait.kind != detail::WaitKind::Task) return {};
  return TaskHandle(s->wait.task.lock());
}

namespace detail {

void Suspend(const PromiseBase& p, Wait w) {
  auto s = p.state;
  if (!s) return;
  // Seconds and SecondsRealtime pass a duration. It becomes a point in time here, so the count
  // starts at the suspension and not when the awaiter was made.
  if (w.kind == WaitKind::Deadline) w.deadline += Time::timeD();
  if (w.kind == WaitKind::DeadlineReal) w.deadline += Time::unscaledTimeD();
  w.frame = Time::frameCount();
  s->stamp = Stamp();
  s->wait = std::move(w);
}

TaskHandle Start(Component* owner, TaskBase task, std::vector<TaskHandle>* registry) {
  if (!task) return {};
  if (!owner || !owner->gameObject() || !owner->gameObject()->activeInHierarchy()) {
    Log::Error("Coroutine couldn't be started because the game object '" +
               (owner && owner->gameObject() ? owner->gameObject()->name : std::string("?")) +
               "' is inactive!");
    return {};
  }
  auto s = std::make_shared<TaskState>();
  s->id = ++g_next_id;
  task.promise()->state = s;
  s->h = task.Release();
  s->owner = owner;
  // The owner pointer may outlive its object; AwaitStart checks this token before using it.
  s->ownerLife = owner->LifeToken();
  g_tasks.push_back(s);
  TaskHandle handle(s);
  // Registered before the first resume, so the body already finds its own handle there.
  if (registry) registry->push_back(handle);
  Resume(s);
  return handle;
}

}  // namespace detail

namespace {
detail::WaitAwaiter Make(detail::WaitKind k, double deadline = 0,
                         std::function<bool()> ready = {}) {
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
detail::WaitAwaiter Until(std::function<bool()> p) {
  return Make(detail::WaitKind::Poll, 0, std::move(p));
}
detail::WaitAwaiter UntilExternal(std::function<bool()> p) {
  return Make(detail::WaitKind::External, 0, std::move(p));
}
namespace {
// `c` is a reference or a shared_ptr: whatever keeps the condition alive for the wait.
template <class C>
detail::WaitAwaiter AwaitCondition(C c, WaitCondition& cond) {
  // A plain condition is polled and keeps NeedsFrame true. An evented one supplies Stirred and
  // DueAt, which let the loop sleep in between.
  if (!cond.Evented()) return Make(detail::WaitKind::Poll, 0, [c] { return !(*c).keepWaiting(); });
  detail::WaitAwaiter a = Make(detail::WaitKind::External, 0, [c] { return !(*c).keepWaiting(); });
  a.wait.stirred = [c] { return (*c).Stirred(); };
  a.wait.due = [c] { return (*c).DueAt(); };
  return a;
}
}  // namespace

// Captures just a pointer, so the condition must outlive the wait; the shared_ptr form below
// shares ownership.
detail::WaitAwaiter operator co_await(WaitCondition& c) { return AwaitCondition(&c, c); }
detail::WaitAwaiter operator co_await(const std::shared_ptr<WaitCondition>& c) {
  return AwaitCondition(c, *c);
}

bool TaskHandleAwaiter::Suspend() {
  // A task that has already failed will wake nobody, so no wait is recorded and await_resume
  // rethrows the error.
  if (handle.Failed()) return false;
  detail::Wait w;
  w.kind = detail::WaitKind::Task;
  w.task = handle.Lock();
  detail::Suspend(*self, std::move(w));
  return true;
}
void TaskHandleAwaiter::await_resume() {
  if (self) detail::RethrowIfFailed(*self, handle.Lock());
}
TaskHandleAwaiter operator co_await(TaskHandle h) { return TaskHandleAwaiter{std::move(h)}; }

namespace detail {

// Returns true to leave the waiter suspended and false to let it go on at once.
bool AwaitStart(const PromiseBase& self, TaskBase task, std::shared_ptr<TaskState>* started) {
  auto me = self.state;
  Component* owner = me && !me->ownerLife.expired() ? me->owner : nullptr;
  if (!owner) return true;  // the owner is gone: this waiter is being stopped anyway
  TaskHandle child = owner->StartCoroutine(std::move(task));
  *started = child.Lock();
  if (!*started) {
    // Could not start (the object went inactive in this step): the waiter is stopped with it.
    return true;
  }
  if (child.Completed() || child.Failed()) return false;  // ended without suspending
  Wait w;
  w.kind = WaitKind::Task;
  w.task = *started;
  Suspend(self, std::move(w));
  return true;
}

void RethrowIfFailed(const PromiseBase& self, const std::shared_ptr<TaskState>& awaited) {
  if (!awaited || !awaited->failed || !awaited->error) return;
  if (self.state) self.state->rethrown = awaited->error;
  std::rethrow_exception(awaited->error);
}

std::shared_ptr<void> ResultOf(const std::shared_ptr<TaskState>& awaited) {
  if (!awaited || !awaited->result) throw std::logic_error("awaited task ended without a result");
  return awaited->result;
}

}  // namespace detail

namespace scheduler {

void SetPhase(Phase p) { g_phase = p; }

void RunPhase(Phase p) {
  g_phase = p;
  // Tasks started during the pass are not in the copy and wait for a later one; tasks ended during
  // it still are, hence the `ended` test.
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
  // Stop only flags a running task, so this drops it from the list; its later End then finds
  // nothing to erase.
  g_tasks.clear();
}

// Deadline and Task waits ask for no frame: the first are covered by SecondsToNextDeadline, the
// second end with the awaited task.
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
        // Already satisfied (or, for an evented condition, changed): resume it without sleeping.
        if (s->wait.stirred ? s->wait.stirred() : !s->wait.ready || s->wait.ready()) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// Gives real seconds, 0 when a deadline has passed and -1 when there is none. Game time is divided
// by the time scale: 2 seconds left at scale 0.5 are 4 real ones. At scale 0 the game clock stands
// still, so those waits are left out.
double SecondsToNextDeadline() {
  double best = std::numeric_limits<double>::infinity();
  for (auto& s : g_tasks) {
    if (s->ended) continue;
    if (s->wait.kind == detail::WaitKind::Deadline) {
      float scale = Time::timeScale();
      if (scale > 0) best = std::min(best, (s->wait.deadline - Time::timeD()) / scale);
    } else if (s->wait.kind == detail::WaitKind::DeadlineReal) {
      best = std::min(best, s->wait.deadline - Time::unscaledTimeD());
    } else if (s->wait.kind == detail::WaitKind::External && s->wait.due) {
      // A due time is on the unscaled clock, and a negative one means there is none.
      if (const double due = s->wait.due(); due >= 0)
        best = std::min(best, due - Time::unscaledTimeD());
    }
  }
  if (best == std::numeric_limits<double>::infinity()) return -1;
  return std::max(0.0, best);
}

std::size_t Count() { return g_tasks.size(); }

}  // namespace scheduler
}  // namespace sprout::engine
