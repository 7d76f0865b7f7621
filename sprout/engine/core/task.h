// Frame-stepped tasks (coroutines) and their waits.
//
// engine::Task<T> is a lazy, move-only coroutine type; Task<> returns nothing. StartCoroutine
// takes a task, runs it at once to its first suspension and returns a TaskHandle naming it. The
// frame loop resumes tasks whose waits are over, in start order, on the main thread.
//
// Results and errors travel through co_await: `T v = co_await Child();` starts Child on the
// awaiting task's component and yields its co_return value. An exception escaping a task ends
// that task and is logged once, where it escaped; every task awaiting it gets the exception
// rethrown at its co_await (it never hangs), and when it escapes the waiter too it is not logged
// a second time. Whether a step worked is told by the value it returns, never by member flags or
// by files left behind.
//
// Ownership: a task belongs to the component that started it; destroying or deactivating the
// object, StopCoroutine or StopAllCoroutines stops it. Stopping destroys the coroutine frame
// where it is suspended (locals are destroyed, it never resumes). A task awaiting another does
// not own it: stopping the waiter leaves the awaited task running, and a waiter whose awaited
// task was stopped never resumes (stop the waiter too; TaskHandle::Awaiting walks the chain).
// Stopping the task that is running right now lets its current step finish; it ends at its next
// suspension point.
//
// Waits: co_await NextFrame(), Seconds(s), SecondsRealtime(s), EndOfFrame(), FixedStep(),
// Until(pred), a WaitCondition, a web request (SendWebRequest()), a TaskHandle (yields nothing,
// rethrows the error of a task that failed), or a Task<T> (started on the same component and
// awaited; yields T).
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class Component;
struct TaskState;

// A custom wait: polled once a frame, resumes the task when keepWaiting() turns false.
// A condition that changes only on events that wake the loop (another thread's work followed by
// Engine::Wake(), or the time DueAt names) says so with Evented(): its waiter then asks
// keepWaiting() only in frames where Stirred() holds, and the loop sleeps between them.
class WaitCondition {
 public:
  virtual ~WaitCondition() = default;
  virtual bool keepWaiting() = 0;
  virtual bool Evented() const { return false; }
  // Something keepWaiting() would see differently has happened since it last ran. Cheap, and
  // without effects: the loop asks it to decide whether to sleep.
  virtual bool Stirred() { return true; }
  // Unscaled time at which it is stirred with no event (a retry timer); negative: none.
  virtual double DueAt() const { return -1; }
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
  // Ended by an exception; Error() is that exception.
  bool Failed() const;
  std::exception_ptr Error() const;
  // The value a Task<T> returned, once it completed; null before, after a failure, or when T is
  // not the type the task returns.
  template <class T>
  const T* Result() const {
    return static_cast<const T*>(ResultIf(typeid(T)));
  }
  // The task this one is waiting on right now, if it waits on a task.
  TaskHandle Awaiting() const;
  // Names a task (running or not); a default handle names none.
  explicit operator bool() const { return bool(s_); }
  bool operator==(const TaskHandle& o) const { return s_ == o.s_; }
  std::shared_ptr<TaskState> Lock() const { return s_; }

 private:
  const void* ResultIf(const std::type_info& type) const;
  // Keeps only the small record alive; the coroutine frame is freed when the task ends.
  std::shared_ptr<TaskState> s_;
};

namespace detail {

// What every task's promise has, whatever it returns.
struct PromiseBase {
  std::shared_ptr<TaskState> state;  // set when started
  std::suspend_always initial_suspend() noexcept { return {}; }
  std::suspend_always final_suspend() noexcept { return {}; }
  void unhandled_exception();
};

// The result slot lives in the task's record, not its frame: the frame is freed when the task
// ends, before a waiter in a later frame reads the value.
void SetResult(PromiseBase& p, std::shared_ptr<void> value, const std::type_info& type);

// A started-or-not task without its result type, as the scheduler holds it.
class TaskBase {
 public:
  TaskBase() = default;
  TaskBase(std::coroutine_handle<> h, PromiseBase* p) : h_(h), p_(p) {}
  TaskBase(TaskBase&& o) noexcept : h_(std::exchange(o.h_, {})), p_(std::exchange(o.p_, nullptr)) {}
  TaskBase& operator=(TaskBase&& o) noexcept {
    if (this != &o) {
      if (h_) h_.destroy();
      h_ = std::exchange(o.h_, {});
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  TaskBase(const TaskBase&) = delete;
  TaskBase& operator=(const TaskBase&) = delete;
  ~TaskBase() {
    if (h_) h_.destroy();
  }
  explicit operator bool() const { return bool(h_); }
  std::coroutine_handle<> Release() {
    p_ = nullptr;
    return std::exchange(h_, {});
  }
  PromiseBase* promise() const { return p_; }

 private:
  std::coroutine_handle<> h_;
  PromiseBase* p_ = nullptr;
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task;

namespace detail {

template <class T>
struct Promise : PromiseBase {
  Task<T> get_return_object();
  template <class U>
  void return_value(U&& v) {
    SetResult(*this, std::make_shared<T>(std::forward<U>(v)), typeid(T));
  }
};
template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object();
  void return_void() {}
};

template <class T>
struct TaskAwaiter;

}  // namespace detail

template <class T>
class [[nodiscard]] Task : public detail::TaskBase {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;
  using value_type = T;

  Task() = default;
  explicit Task(Handle h) : TaskBase(h, &h.promise()) {}

  // Awaiting a Task starts it on the awaiting task's component and waits for its end.
  detail::TaskAwaiter<T> operator co_await() &&;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

enum class WaitKind {
  None,
  NextFrame,     // resume in a later frame's task pass
  Poll,          // predicate polled once a frame
  External,      // predicate made true by another thread, which calls Engine::Wake()
  Deadline,      // game time (scaled)
  DeadlineReal,  // unscaled time
  EndOfFrame,
  FixedStep,
  Task,  // another task's end
};

// What a suspended task waits for. Set by awaiters in await_suspend.
struct Wait {
  WaitKind kind = WaitKind::None;
  std::function<bool()> ready;
  // External only: `ready` is asked only while `stirred` holds (unset: always), and `due` names
  // an unscaled time the loop must wake at (negative: none).
  std::function<bool()> stirred;
  std::function<double()> due;
  double deadline = 0;
  long frame = 0;  // frame of suspension
  std::weak_ptr<TaskState> task;
};

// Records the wait on the suspending task (the resumer decides what happens next).
void Suspend(const PromiseBase& p, Wait w);
// Starts `task` on `owner`; `registry`, when given, learns the handle before the task first runs.
TaskHandle Start(Component* owner, TaskBase task, std::vector<TaskHandle>* registry = nullptr);

// Awaiting a task from `self`: starts it on self's component. True when `self` must suspend
// (the child is still running, or self's owner is gone and it is being stopped).
bool AwaitStart(const PromiseBase& self, TaskBase task, std::shared_ptr<TaskState>* started);
// After a wait on a task: rethrows its error (marking it as already logged for `self`).
void RethrowIfFailed(const PromiseBase& self, const std::shared_ptr<TaskState>& awaited);
std::shared_ptr<void> ResultOf(const std::shared_ptr<TaskState>& awaited);

// Awaiter shared by the simple waits.
struct WaitAwaiter {
  Wait wait;
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    Suspend(h.promise(), std::move(wait));
  }
  void await_resume() const noexcept {}
};

template <class T>
struct TaskAwaiter {
  TaskBase task;
  std::shared_ptr<TaskState> started;
  const PromiseBase* self = nullptr;
  bool await_ready() noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    self = &h.promise();
    return AwaitStart(*self, std::move(task), &started);
  }
  T await_resume() {
    RethrowIfFailed(*self, started);
    if constexpr (!std::is_void_v<T>)
      return std::move(*std::static_pointer_cast<T>(ResultOf(started)));
  }
};

}  // namespace detail

template <class T>
detail::TaskAwaiter<T> Task<T>::operator co_await() && {
  return detail::TaskAwaiter<T>{std::move(*this), {}, nullptr};
}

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

// Awaiting a handle: resumes when that task ends; rethrows its error when it failed. A default
// handle is ready at once; a task that was stopped never resumes its waiter.
struct TaskHandleAwaiter {
  TaskHandle handle;
  const detail::PromiseBase* self = nullptr;
  bool await_ready() const { return !handle || handle.Completed(); }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    self = &h.promise();
    return Suspend();
  }
  void await_resume();

 private:
  bool Suspend();  // false when the task already failed: resume at once and rethrow
};
TaskHandleAwaiter operator co_await(TaskHandle h);

}  // namespace sprout::engine

SPROUT_API_END
