#include "sprout/update/other_thread.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/thread_pool.h"

namespace sprout {

std::atomic<bool> OtherThread::initialized{false};
int OtherThread::maxThreads = 8;
std::atomic<int> OtherThread::numThreads{0};
engine::Ref<OtherThread> OtherThread::_thread;

namespace {

// The two pending lists, each with its own lock. They live apart from the dispatcher object so
// a thread queueing work never touches a component the main thread may be destroying, and work
// queued while a scene change replaces the dispatcher is not lost. Never freed: worker threads
// may still queue while the process exits.
struct Pending {
  // Set by whoever queues, cleared by the dispatcher when both lists are empty: the frame loop
  // asks it whether the dispatcher needs a frame, so an idle loop can sleep.
  std::atomic<bool> hasWork{false};
  std::mutex actionLock;
  std::vector<std::function<void()>> actionList;
  std::mutex delayLock;
  std::vector<OtherThread::DelayedQueueItem> delayList;
};

Pending& pending() {
  static Pending* p = new Pending();
  return *p;
}

// The job slots' lock and the signal of a slot freed. Never freed, like the pending lists: a job
// may end while the process exits.
struct Slots {
  std::mutex lock;
  std::condition_variable freed;
};

Slots& slots() {
  static Slots* s = new Slots();
  return *s;
}

// The frame clock as last seen on the main thread, for callers on other threads.
std::atomic<float> g_frameClock{0};

// The dispatcher object this module created (kept even while `_thread` is cleared by a disable,
// so a disabled dispatcher is not replaced by a second one).
engine::Ref<OtherThread> g_dispatcher;
engine::Event<engine::Scene, engine::LoadSceneMode>::Id g_sceneHook = 0;

// Jobs run on the shared pool's workers, at most eight at once (fewer when the pool is smaller).
// Never frame-synchronous: a caller learns of the end through its own flag, as on a thread.
engine::ThreadPool::Lane& Pool() {
  static engine::ThreadPool::Lane lane(engine::ThreadPool::Shared(), 8,
                                       engine::ThreadPool::Lane::Sync::Never);
  return lane;
}

float FrameClock() {
  if (engine::Log::OnMainThread()) {
    float now = engine::Time::time();
    g_frameClock.store(now, std::memory_order_relaxed);
    return now;
  }
  return g_frameClock.load(std::memory_order_relaxed);
}

bool DispatcherExists() {
  return g_dispatcher && g_dispatcher->gameObject() && !g_dispatcher->gameObject()->destroyed();
}

void RunAction(const std::function<void()>& action) {
  // An action that throws is reported and the batch goes on: the actions after it belong to
  // other callers, who may be waiting for them.
  try {
    action();
  } catch (const std::exception& e) {
    engine::Log::Exception(e);
  } catch (...) {
    engine::Log::Exception("OtherThread: unknown exception in a main-thread action");
  }
}

void RegisterReset() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  engine::World::OnReset([] {
    if (g_sceneHook) engine::SceneManager::sceneLoaded.Unsubscribe(g_sceneHook);
    g_sceneHook = 0;
    OtherThread::initialized = false;
    g_dispatcher = nullptr;
    g_frameClock = 0;
    Pending& p = pending();
    {
      std::lock_guard<std::mutex> lock(p.actionLock);
      p.actionList.clear();
    }
    std::lock_guard<std::mutex> lock(p.delayLock);
    p.delayList.clear();
  });
}

}  // namespace

OtherThread* OtherThread::currentThread() {
  Initialize();
  return _thread.get();
}

void OtherThread::Initialize() {
  // Objects are the main thread's: other threads only ever read the flag.
  if (!engine::Log::OnMainThread()) return;
  if (!engine::Application::isPlaying()) return;
  if (initialized && DispatcherExists()) return;
  RegisterReset();
  initialized = true;
  FrameClock();
  engine::GameObject* go = engine::GameObject::Create("OtherThread");
  OtherThread* t = go->AddComponent<OtherThread>();
  _thread = t;
  g_dispatcher = t;
  // The object goes away with its scene; the next scene gets a new one, which runs whatever was
  // queued in between.
  if (!g_sceneHook) {
    g_sceneHook =
        engine::SceneManager::sceneLoaded.Subscribe([](engine::Scene, engine::LoadSceneMode) {
          if (initialized && !DispatcherExists()) Initialize();
        });
  }
}

void OtherThread::RunAsync(std::function<void()> a) {
  Initialize();
  if (!a) return;
  Slots& s = slots();
  {
    // The caller sleeps while every slot is taken and the job that ends first wakes it, so a
    // full pool stalls the caller but costs no CPU. Claiming under the lock keeps the bound even
    // when several threads call at once.
    std::unique_lock<std::mutex> lock(s.lock);
    s.freed.wait(lock, [] { return numThreads.load() < maxThreads; });
    numThreads.fetch_add(1);
  }
  Pool().Submit([a = std::move(a)] {
    // Frees the slot however the job ends; the pool logs what it threw and wakes the loop.
    struct Slot {
      ~Slot() {
        Slots& s = slots();
        {
          // Under the lock, so a caller between its test and its sleep cannot miss the wake.
          std::lock_guard<std::mutex> lock(s.lock);
          numThreads.fetch_sub(1);
        }
        s.freed.notify_one();
      }
    } slot;
    a();
  });
}

void OtherThread::QueueOnMainThread(std::function<void()> action) {
  QueueOnMainThread(std::move(action), 0);
}

void OtherThread::QueueOnMainThread(std::function<void()> action, float time) {
  if (!action) return;
  Pending& p = pending();
  if (time != 0) {
    float due = FrameClock() + time;
    std::lock_guard<std::mutex> lock(p.delayLock);
    p.delayList.push_back(DelayedQueueItem{due, std::move(action)});
  } else {
    std::lock_guard<std::mutex> lock(p.actionLock);
    p.actionList.push_back(std::move(action));
  }
  p.hasWork.store(true, std::memory_order_seq_cst);
  engine::Engine::Wake();
  if (engine::Log::OnMainThread()) Initialize();
}

void OtherThread::Awake() { RegisterReset(); }

void OtherThread::OnEnable() {
  if (g_dispatcher.get() == this && !_thread) _thread = this;
}

void OtherThread::Start() {
  _thread = this;
  initialized = true;
}

void OtherThread::OnDisable() {
  if (_thread.get() == this) _thread = nullptr;
}

void OtherThread::OnDestroy() {
  if (_thread.get() == this) _thread = nullptr;
  if (g_dispatcher.get() == this) g_dispatcher = nullptr;
}

void OtherThread::Update() {
  Pending& p = pending();
  const float now = FrameClock();

  {
    std::lock_guard<std::mutex> lock(p.actionLock);
    _currentActionList.clear();
    _currentActionList.swap(p.actionList);
  }
  // Run from a local batch: an action may destroy this dispatcher, and the rest still runs.
  std::vector<std::function<void()>> actions = std::move(_currentActionList);
  _currentActionList.clear();
  for (const auto& action : actions) RunAction(action);

  {
    std::lock_guard<std::mutex> lock(p.delayLock);
    _currentDelayList.clear();
    auto& list = p.delayList;
    for (auto it = list.begin(); it != list.end();) {
      if (it->time <= now) {
        _currentDelayList.push_back(std::move(*it));
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::vector<DelayedQueueItem> due = std::move(_currentDelayList);
  _currentDelayList.clear();
  for (const auto& item : due) RunAction(item.action);

  // Clear the flag first, then look: a producer pushes before it sets the flag, so work queued
  // at any moment is either seen here or sets the flag again afterwards.
  p.hasWork.store(false, std::memory_order_seq_cst);
  bool empty;
  {
    std::lock_guard<std::mutex> lock(p.actionLock);
    empty = p.actionList.empty();
  }
  if (empty) {
    std::lock_guard<std::mutex> lock(p.delayLock);
    empty = p.delayList.empty();
  }
  if (!empty) p.hasWork.store(true, std::memory_order_seq_cst);
}

bool OtherThread::wantsUpdate() const { return pending().hasWork.load(std::memory_order_acquire); }

}  // namespace sprout
