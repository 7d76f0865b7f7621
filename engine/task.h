// Frame-stepped tasks (coroutines) and their waits.
//
// engine::Task is a lazy, move-only coroutine type. Component::StartCoroutine takes a Task, runs
// it at once to its first suspension and returns a TaskHandle naming it. The frame loop resumes
// tasks whose waits are over, in start order, on the main thread.
//
// Ownership: a task belongs to the component that started it; destroying or deactivating the
// object, StopCoroutine or StopAllCoroutines stops it. Stopping destroys the coroutine frame
// where it is suspended (locals are destroyed, it never resumes). A task awaiting another does
// not own it: stopping the waiter leaves the awaited task running, and a waiter whose awaited
// task was stopped never resumes. Stopping the task that is running right now lets its current
// step finish; it ends at its next suspension point. An exception escaping a task is logged and
// ends that task only.
//
// Waits: co_await NextFrame(), Seconds(s), SecondsRealtime(s), EndOfFrame(), FixedStep(),
// Until(pred), a WaitCondition, a web request (SendWebRequest()), a TaskHandle, or a Task (which
// is started on the same component and awaited).
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace engine {

class Component;
struct TaskState;

// A custom wait: polled once a frame, resumes the task when keepWaiting() turns false.
class WaitCondition {
 public:
  virtual ~WaitCondition() = default;
  virtual bool keepWaiting() = 0;
};

class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<TaskState> s) : s_(std::move(s)) {}
  // Still running (neither finished nor stopped).
  bool IsRunning() const;
  bool IsDone() const { return !IsRunning(); }
  // Finished normally (ran to its end).
  bool Completed() const;
  // The task this one is waiting on right now, if it waits on a task.
  TaskHandle Awaiting() const;
  // Names a task (running or not); a default handle names none.
  explicit operator bool() const { return bool(s_); }
  bool operator==(const TaskHandle& o) const { return s_ == o.s_; }
  std::shared_ptr<TaskState> Lock() const { return s_; }

 private:
  // Keeps only the small record alive; the coroutine frame is freed when the task ends.
  std::shared_ptr<TaskState> s_;
};

class [[nodiscard]] Task {
 public:
  struct promise_type {
    std::shared_ptr<TaskState> state;  // set when started
    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception();
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle h) : h_(h) {}
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      if (h_) h_.destroy();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (h_) h_.destroy();
  }
  Handle Release() { return std::exchange(h_, {}); }
  explicit operator bool() const { return bool(h_); }

  // Awaiting a Task starts it on the awaiting task's component and waits for its end.
  struct Awaiter;
  Awaiter operator co_await() &&;

 private:
  Handle h_;
};

namespace detail {

enum class WaitKind {
  None,
  NextFrame,       // resume in a later frame's task pass
  Poll,            // predicate polled once a frame
  External,        // predicate made true by another thread, which calls Engine::Wake()
  Deadline,        // game time (scaled)
  DeadlineReal,    // unscaled time
  EndOfFrame,
  FixedStep,
  Task,            // another task's completion
};

// What a suspended task waits for. Set by awaiters in await_suspend.
struct Wait {
  WaitKind kind = WaitKind::None;
  std::function<bool()> ready;
  double deadline = 0;
  long frame = 0;  // frame of suspension
  std::weak_ptr<TaskState> task;
};

// Records the wait on the suspending task; returns false when the task must not suspend (it
// was stopped meanwhile the frame is left for the resumer to destroy).
void Suspend(Task::Handle h, Wait w);
std::shared_ptr<TaskState> StateOf(Task::Handle h);
// Starts `task` on `owner`; `registry`, when given, learns the handle before the task first runs.
TaskHandle Start(Component* owner, Task task, std::vector<TaskHandle>* registry = nullptr);

// Awaiter shared by the simple waits.
struct WaitAwaiter {
  Wait wait;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Task::Handle h) { Suspend(h, std::move(wait)); }
  void await_resume() const noexcept {}
};

}  // namespace detail

detail::WaitAwaiter NextFrame();
detail::WaitAwaiter Seconds(float seconds);          // game time; resumes once it has passed
detail::WaitAwaiter SecondsRealtime(float seconds);  // unscaled time
detail::WaitAwaiter EndOfFrame();
detail::WaitAwaiter FixedStep();
// Compiler pitfall (GCC 12): a lambda temporary with a non-trivial capture (a shared_ptr, a
// string) written inside the co_await operand is destroyed twice. Name it first:
//   auto ready = [job] { return job->done(); };
//   co_await Until(ready);
// Captures of `this`, references and raw pointers are trivially destructible and safe inline.
detail::WaitAwaiter Until(std::function<bool()> pred);
// For work finished by another thread: the finisher calls Engine::Wake(), so the loop may sleep
// while waiting instead of polling every frame.
detail::WaitAwaiter UntilExternal(std::function<bool()> pred);

// Awaiting a WaitCondition (held by shared_ptr or reference: the caller keeps it alive).
detail::WaitAwaiter operator co_await(WaitCondition& c);
detail::WaitAwaiter operator co_await(const std::shared_ptr<WaitCondition>& c);

struct TaskHandleAwaiter {
  TaskHandle handle;
  bool await_ready() const { return handle.Completed(); }
  void await_suspend(Task::Handle h);
  void await_resume() const noexcept {}
};
TaskHandleAwaiter operator co_await(TaskHandle h);

struct Task::Awaiter {
  Task task;
  TaskHandle started;
  bool await_ready() noexcept { return false; }
  bool await_suspend(Task::Handle h);
  void await_resume() const noexcept {}
};
inline Task::Awaiter Task::operator co_await() && { return Awaiter{std::move(*this), {}}; }

}  // namespace engine
