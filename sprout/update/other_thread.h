// OtherThread: blocking work on worker threads, and work handed back to the main thread.
//
// API summary (all static):
//   OtherThread::RunAsync([] { /* off the main thread */ });   // sleeps while 8 jobs run
//   OtherThread::QueueOnMainThread([] { ... });                // next frame step, any thread
//   OtherThread::QueueOnMainThread([] { ... }, 0.5f);          // first frame at clock + 0.5 s
//   OtherThread::Initialize();  OtherThread::currentThread();  // the dispatcher ("OtherThread")
//   OtherThread::maxThreads (8), OtherThread::numThreads (jobs running now, atomic)
//
// Jobs run on the engine's shared worker pool (or the embedder's executor, see
// engine::ThreadPool), at most 8 at once; a job's exception is logged and its slot freed, and a
// finished job wakes a sleeping frame loop. With all 8 slots taken, RunAsync blocks its caller
// (the frame loop, when called from a task) asleep on a condition variable until a job ends: no
// polling. REQUIRES: RunAsync is not called from a pool job (the jobs it waits for may need that
// worker).
// Main-thread actions run in queue order on the dispatcher's frame step outside any lock; an action
// queued by an action runs one frame later. The two pending lists each have their own lock and no
// code holds both.
//
// The first Initialize() must come from the main thread (it creates the dispatcher object).
// The object is not kept across scene changes: after a scene load removed it, it is created
// anew, and actions queued meanwhile are kept and run by the new one.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"

SPROUT_API_BEGIN

namespace sprout {

class OtherThread final : public engine::Component {
 public:
  struct DelayedQueueItem {
    float time = 0;  // frame clock (game seconds) at which the action becomes due
    std::function<void()> action;
  };

  static OtherThread* currentThread();
  static void Initialize();
  static void RunAsync(std::function<void()> a);
  static void QueueOnMainThread(std::function<void()> action);
  static void QueueOnMainThread(std::function<void()> action, float time);

  static std::atomic<bool> initialized;
  static int maxThreads;
  static std::atomic<int> numThreads;

  void Awake() override;
  void OnEnable() override;
  void Start() override;
  void Update() override;
  bool wantsUpdate() const override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  static engine::Ref<OtherThread> _thread;

  // The batches being run this frame; the pending lists and their locks live in shared state
  // that outlives any one dispatcher object, so other threads never touch a dying component.
  std::vector<std::function<void()>> _currentActionList;
  std::vector<DelayedQueueItem> _currentDelayList;
};

}  // namespace sprout

SPROUT_API_END
