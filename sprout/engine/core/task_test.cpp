/*
 * Runs small coroutines on the engine's frame loop and checks when they resume, what they return
 * and how they end. A test starts them on Runner() or on a component it creates, advances time
 * with RunFrames or RunFor, then reads the TaskHandle and whatever the coroutine wrote through raw
 * pointers. Those pointers mostly lead to locals of the test body, so the locals must outlive
 * every step the coroutine can still take. Expected frame numbers assume a counter starting at 0
 * and frames of 1/60 s, so changing the fixture's clock step shifts them.
 */
#include "sprout/engine/core/task.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

class TaskTest : public testing::EngineTest {};

// Counts destructor runs. As a coroutine local it shows when the frame's locals are destroyed,
// whether the task ended or was stopped while suspended.
struct Probe {
  int* destroyed;
  ~Probe() { ++*destroyed; }
};

// Leaves one entry per step, so the size of `out` tells how far it got: 1 after the start, 3 once
// it has finished two frames later.
Task<> Steps(std::vector<std::string>* out) {
  out->push_back("start");
  co_await NextFrame();
  out->push_back("frame " + std::to_string(Time::frameCount()));
  co_await NextFrame();
  out->push_back("frame " + std::to_string(Time::frameCount()));
}

TEST_F(TaskTest, RunsToFirstSuspensionInsideStartCoroutine) {
  std::vector<std::string> out;
  auto h = Runner()->StartCoroutine(Steps(&out));
  EXPECT_EQ(out, std::vector<std::string>{"start"});
  EXPECT_TRUE(h.IsRunning());
  RunFrames(1);
  RunFrames(1);
  EXPECT_EQ(out, (std::vector<std::string>{"start", "frame 1", "frame 2"}));
  EXPECT_TRUE(h.Completed());
}

// `kind` is taken by value because the ifs after a finished wait still read it; a reference to the
// caller's temporary would dangle after the first suspension.
Task<> WaitKinds(std::string kind, float arg, long* resumedFrame) {
  if (kind == "seconds") co_await Seconds(arg);
  if (kind == "realtime") co_await SecondsRealtime(arg);
  if (kind == "next") co_await NextFrame();
  if (kind == "end") co_await EndOfFrame();
  if (kind == "fixed") co_await FixedStep();
  if (kind == "until") co_await Until([] { return Time::frameCount() >= 7; });
  *resumedFrame = Time::frameCount();
}

TEST_F(TaskTest, WaitsResumeOnTheRightFrame) {
  struct Case {
    std::string kind;
    float arg;
    int framesBefore;  // frames run before starting the task
    long expected;
  };
  // At 1/60 s a frame, one second after frame 0 is frame 60; after frame 10 it is frame 70.
  const Case cases[] = {
      {"seconds", 1.0f, 0, 60},  {"seconds", 1.0f, 10, 70}, {"seconds", 0.0f, 3, 4},
      {"seconds", 0.1f, 0, 6},  // 0.1f is a hair above a tenth: still the sixth frame
      {"realtime", 0.5f, 0, 30}, {"next", 0, 5, 6},         {"end", 0, 5, 6},
      {"fixed", 0, 5, 6},        {"until", 0, 0, 7},
  };
  // The reset world and new clock bring the count back to frame 0, on which the expected numbers
  // rest. A zero wait still suspends, because WaitAwaiter::await_ready() is false: started after
  // frame 3, it resumes in frame 4.
  for (const Case& c : cases) {
    World::Reset();
    Engine::UseClock(std::make_unique<ManualClock>());
    RunFrames(c.framesBefore);
    long resumed = -1;
    auto h = Runner()->StartCoroutine(WaitKinds(c.kind, c.arg, &resumed));
    // The cap turns a wait that never ends into a failed expectation (`resumed` stays -1) instead
    // of a hung test.
    for (int i = 0; i < 200 && resumed < 0; ++i) RunFrames(1);
    EXPECT_EQ(resumed, c.expected) << c.kind << " " << c.arg << " after " << c.framesBefore;
  }
}

TEST_F(TaskTest, ScaledSecondsFollowTimeScaleRealtimeDoesNot) {
  Time::setTimeScale(0.5f);
  long scaled = -1, real = -1;
  Runner()->StartCoroutine(WaitKinds("seconds", 1.0f, &scaled));
  Runner()->StartCoroutine(WaitKinds("realtime", 1.0f, &real));
  // At half scale a frame adds 1/120 s of game time, so one scaled second takes 120 frames and 130
  // covers both tasks.
  RunFrames(130);
  EXPECT_EQ(real, 60);
  EXPECT_EQ(scaled, 120);
}

Task<> Inner(int* destroyed, bool* finished) {
  Probe p{destroyed};
  co_await Seconds(1.0f);
  *finished = true;
}

// Outer and Inner put a Probe on the same counter, so 1 means one of the two frames is gone and 2
// means both. `*inner` is set in the first step, so the test can read it as soon as StartCoroutine
// returns.
Task<> Outer(TaskHandle* inner, int* destroyed, bool* innerFinished, bool* outerFinished,
             Component* c) {
  Probe p{destroyed};
  *inner = c->StartCoroutine(Inner(destroyed, innerFinished));
  co_await *inner;
  *outerFinished = true;
}

TEST_F(TaskTest, StoppingDestroysTheFrameAndLeavesTheAwaitedTaskRunning) {
  int destroyed = 0;
  bool innerFinished = false, outerFinished = false;
  TaskHandle inner;
  auto outer =
      Runner()->StartCoroutine(Outer(&inner, &destroyed, &innerFinished, &outerFinished, Runner()));
  EXPECT_EQ(outer.Awaiting(), inner);
  Runner()->StopCoroutine(outer);
  EXPECT_EQ(destroyed, 1);  // outer's local ran its destructor
  EXPECT_FALSE(outer.IsRunning());
  EXPECT_TRUE(inner.IsRunning());
  // Longer than Inner's one second, so Inner can finish; Outer, already stopped, must not run on
  // when it does.
  RunFor(1.1);
  EXPECT_TRUE(innerFinished);
  EXPECT_FALSE(outerFinished);
  EXPECT_EQ(destroyed, 2);
}

Task<> Leaf() { co_await Seconds(5.0f); }
Task<> Middle() { co_await Leaf(); }
Task<> Top() { co_await Middle(); }

TEST_F(TaskTest, AwaitingWalksTheChainAndStoppingItAllLeavesNothing) {
  auto top = Runner()->StartCoroutine(Top());
  std::vector<TaskHandle> chain;
  // Stops after Leaf, which waits on time and not on a task, so its Awaiting() names none. Each
  // link is then stopped separately, since stopping a waiter leaves the task it awaits running.
  for (TaskHandle h = top; h; h = h.Awaiting()) chain.push_back(h);
  ASSERT_EQ(chain.size(), 3u);
  for (auto& h : chain) Runner()->StopCoroutine(h);
  for (auto& h : chain) EXPECT_FALSE(h.IsRunning());
}

Task<> AwaitFinishedChild(bool* done) {
  co_await Middle();  // five seconds through two levels
  *done = true;
}

TEST_F(TaskTest, AWaiterResumesInTheFrameItsTaskEnds) {
  bool done = false;
  Runner()->StartCoroutine(AwaitFinishedChild(&done));
  // Five seconds are 300 frames. Frame 299 is one short; in frame 300 Leaf, Middle and the outer
  // waiter must all end, with no extra frame per level.
  RunFrames(299);
  EXPECT_FALSE(done);
  RunFrames(1);
  EXPECT_TRUE(done);
}

Task<> Throws(int* destroyed) {
  Probe p{destroyed};
  co_await NextFrame();
  throw std::runtime_error("boom");
}

TEST_F(TaskTest, AnExceptionIsLoggedAndEndsOnlyThatTask) {
  int destroyed = 0;
  std::vector<std::string> out;
  auto bad = Runner()->StartCoroutine(Throws(&destroyed));
  auto good = Runner()->StartCoroutine(Steps(&out));
  // The throw comes in frame 1 and Steps ends in frame 2, so three frames cover both. The failing
  // task was started first and so resumes first, which shows that its exception does not cut the
  // pass short.
  RunFrames(3);
  EXPECT_FALSE(bad.IsRunning());
  EXPECT_FALSE(bad.Completed());
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(good.Completed());
  ASSERT_FALSE(logs().empty());
  EXPECT_EQ(logs().front().type, LogType::Exception);
  EXPECT_EQ(logs().front().text, "boom");
}

Task<> StopsItself(Component* self, std::vector<std::string>* out) {
  out->push_back("before");
  self->StopAllCoroutines();
  out->push_back("same step goes on");
  co_await NextFrame();
  out->push_back("never");
}

TEST_F(TaskTest, StoppingTheRunningTaskLetsItsStepFinish) {
  std::vector<std::string> out;
  auto h = Runner()->StartCoroutine(StopsItself(Runner(), &out));
  // Already false before any frame runs: the stop request took effect at the co_await reached
  // inside StartCoroutine.
  EXPECT_FALSE(h.IsRunning());
  RunFrames(2);
  EXPECT_EQ(out, (std::vector<std::string>{"before", "same step goes on"}));
}

TEST_F(TaskTest, DeactivatingTheObjectStopsItsTasksDisablingTheComponentDoesNot) {
  std::vector<std::string> a, b;
  auto* c1 = GameObject::Create("one")->AddComponent<Component>();
  auto* c2 = GameObject::Create("two")->AddComponent<Component>();
  auto h1 = c1->StartCoroutine(Steps(&a));
  auto h2 = c2->StartCoroutine(Steps(&b));
  // Comes before the first frame, so the first task never gets past "start" and `a` keeps one
  // entry.
  c1->gameObject()->SetActive(false);
  c2->set_enabled(false);
  RunFrames(3);
  EXPECT_FALSE(h1.IsRunning());
  EXPECT_EQ(a.size(), 1u);
  EXPECT_TRUE(h2.Completed());
}

TEST_F(TaskTest, DestroyingTheObjectStopsItsTasksAtTheEndOfTheFrame) {
  int destroyed = 0;
  bool finished = false;
  auto* c = GameObject::Create("owner")->AddComponent<Component>();
  auto h = c->StartCoroutine(Inner(&destroyed, &finished));
  Destroy(c->gameObject());
  RunFrames(1);
  EXPECT_FALSE(h.IsRunning());
  EXPECT_EQ(destroyed, 1);
  // Goes past Inner's one-second wait, to show that the destroyed task is not resumed when its
  // deadline comes.
  RunFor(2);
  EXPECT_FALSE(finished);
}

class Counter : public WaitCondition {
 public:
  int polls = 0;
  // Returns true, true, false. Evented() keeps its default of false, so the loop asks in every
  // frame: the first two polls keep the task waiting and the third, in frame 3, releases it.
  bool keepWaiting() override { return ++polls < 3; }
};

Task<> WaitOn(Counter* c, bool* done) {
  co_await *c;
  *done = true;
}

TEST_F(TaskTest, WaitConditionIsPolledOnceAFrame) {
  Counter c;
  bool done = false;
  Runner()->StartCoroutine(WaitOn(&c, &done));
  RunFrames(2);
  EXPECT_FALSE(done);
  RunFrames(1);
  EXPECT_TRUE(done);
  EXPECT_EQ(c.polls, 3);
}

// Changes only when `events` moves or its due time passes; ends at the third event.
class Signalled : public WaitCondition {
 public:
  int events = 0, seen = 0, polls = 0;
  double due = -1;
  // Records what it has seen and clears a passed `due`; without both, Stirred() would stay true
  // and the loop could never sleep.
  bool keepWaiting() override {
    ++polls;
    seen = events;
    if (due >= 0 && Time::unscaledTimeD() >= due) due = -1;  // a timer fires once
    return events < 3;
  }
  bool Evented() const override { return true; }
  // Only compares and changes nothing, because the loop may call it several times without a poll
  // following. `seen` and `events` both start at 0, so a fresh condition is not stirred.
  bool Stirred() override { return events != seen || (due >= 0 && Time::unscaledTimeD() >= due); }
  double DueAt() const override { return due; }
};

Task<> WaitOnSignalled(Signalled* c, bool* done) {
  co_await *c;
  *done = true;
}

TEST_F(TaskTest, AnEventedWaitConditionIsAskedOnlyAfterItsEventsAndLetsTheLoopSleep) {
  Signalled c;
  bool done = false;
  Runner()->StartCoroutine(WaitOnSignalled(&c, &done));
  EXPECT_EQ(c.polls, 0) << "nothing happened yet";
  RunFrames(10);
  EXPECT_EQ(c.polls, 0);
  EXPECT_FALSE(Engine::NeedsFrame());
  EXPECT_LT(Engine::SecondsToNextDeadline(), 0.0);

  c.events = 1;  // as another thread would, followed by Engine::Wake()
  EXPECT_TRUE(Engine::NeedsFrame());
  RunFrames(1);
  EXPECT_EQ(c.polls, 1);
  EXPECT_FALSE(Engine::NeedsFrame());

  // A due time is a deadline of the loop: asked once it has passed, not before.
  c.due = Time::unscaledTimeD() + 0.5;
  EXPECT_NEAR(Engine::SecondsToNextDeadline(), 0.5, 1e-6);
  // 0.45 s falls short of the due time 0.5 s away; the next 0.1 s passes it and brings exactly one
  // more poll.
  RunFor(0.45);
  EXPECT_EQ(c.polls, 1);
  RunFor(0.1);
  EXPECT_EQ(c.polls, 2);
  EXPECT_FALSE(Engine::NeedsFrame());

  // Going from 1 to 3 at once counts as one stir, so a single poll sees the final value and ends
  // the wait.
  c.events = 3;
  RunFrames(1);
  EXPECT_TRUE(done);
  EXPECT_EQ(c.polls, 3);
}

}  // namespace
}  // namespace sprout::engine

namespace sprout::engine {
namespace {

Task<> AwaitWithCapturedShared(std::weak_ptr<int>* seen) {
  auto p = std::make_shared<int>(7);
  *seen = p;
  // A named predicate: GCC 12 destroys non-trivial temporaries of a co_await operand twice.
  auto ready = [p] { return *p == 7; };
  co_await Until(ready);
}

TEST_F(TaskTest, APredicateHoldingSharedStateIsSafeWhenNamed) {
  std::weak_ptr<int> seen;
  auto h = Runner()->StartCoroutine(AwaitWithCapturedShared(&seen));
  RunFrames(2);
  EXPECT_TRUE(h.Completed());
  // `h` still holds the task's record here, so this also shows that the record does not keep the
  // finished wait's predicate, and with it the captured pointer, alive.
  EXPECT_TRUE(seen.expired());
}

}  // namespace
}  // namespace sprout::engine

namespace sprout::engine {
namespace {

Task<int> Answer(float after) {
  co_await Seconds(after);
  co_return 42;
}
// Finishes without suspending and returns a type that cannot be copied, so the value has to be
// moved out of the result slot. "moved" has five characters, hence the 5 in the expected list.
Task<std::unique_ptr<std::string>> MoveOnly() { co_return std::make_unique<std::string>("moved"); }
Task<> SumOf(std::vector<int>* out) {
  out->push_back(co_await Answer(0.5f));
  out->push_back(co_await Answer(0.0f));
  auto p = co_await MoveOnly();
  out->push_back(int(p->size()));
}

TEST_F(TaskTest, AnAwaiterReceivesTheValueTheTaskReturned) {
  std::vector<int> out;
  auto h = Runner()->StartCoroutine(SumOf(&out));
  RunFor(1);
  EXPECT_TRUE(h.Completed());
  EXPECT_EQ(out, (std::vector<int>{42, 42, 5}));
  // Through its handle, too, once it has completed and only as the type it returns.
  auto answer = Runner()->StartCoroutine(Answer(0.1f));
  // Null because the task is still in its 0.1 s wait; the later null for `long` comes from the
  // type check, as the stored result is an int.
  EXPECT_EQ(answer.Result<int>(), nullptr);
  RunFor(0.2);
  ASSERT_NE(answer.Result<int>(), nullptr);
  EXPECT_EQ(*answer.Result<int>(), 42);
  EXPECT_EQ(answer.Result<long>(), nullptr);
}

// Fails after `seconds`; with a negative time it fails in its first step, before it could ever
// suspend (inside the waiter's co_await).
Task<int> FailsAfter(float seconds) {
  if (seconds >= 0) co_await Seconds(seconds);
  throw std::runtime_error("inner failed");
  co_return 0;
}
Task<> Catches(float seconds, std::string* caught) {
  try {
    int v = co_await FailsAfter(seconds);
    *caught = "value " + std::to_string(v);
  } catch (const std::exception& e) {
    *caught = e.what();
  }
}
Task<> PassesOn(bool* after) {
  co_await FailsAfter(0.1f);
  *after = true;
}
Task<> WaitsOnHandle(TaskHandle h, std::string* caught) {
  try {
    co_await h;
    *caught = "no error";
  } catch (const std::exception& e) {
    *caught = e.what();
  }
}

TEST_F(TaskTest, AnExceptionInAnAwaitedTaskIsRethrownInTheWaiterAndLoggedOnce) {
  // Thrown in the child's first step (it never suspends), after a zero wait and frames later:
  // each reaches the waiter, which never hangs.
  for (float seconds : {-1.0f, 0.0f, 0.2f}) {
    // Cleared for each case so that the count of one covers the child's failure alone.
    ClearLogs();
    std::string caught;
    auto h = Runner()->StartCoroutine(Catches(seconds, &caught));
    RunFor(1);
    EXPECT_TRUE(h.Completed()) << seconds;
    EXPECT_EQ(caught, "inner failed") << seconds;
    ASSERT_EQ(logs().size(), 1u) << seconds;
    EXPECT_EQ(logs()[0].type, LogType::Exception);
  }
  // Not caught: the waiter ends too, and the exception is still logged only once.
  ClearLogs();
  bool after = false;
  auto outer = Runner()->StartCoroutine(PassesOn(&after));
  RunFor(1);
  EXPECT_FALSE(after);
  EXPECT_TRUE(outer.Failed());
  EXPECT_EQ(logs().size(), 1u);
}

TEST_F(TaskTest, AwaitingAHandleOfAFailedTaskRethrowsBeforeAndAfterItEnds) {
  auto failing = Runner()->StartCoroutine(FailsAfter(0.2f));
  std::string early, late;
  Runner()->StartCoroutine(WaitsOnHandle(failing, &early));
  RunFor(1);
  EXPECT_TRUE(failing.Failed());
  EXPECT_EQ(early, "inner failed");
  // This task has already failed, so await_ready() is false but the awaiter's Suspend() returns
  // false too: the waiter goes on at once and gets the error rethrown.
  Runner()->StartCoroutine(WaitsOnHandle(failing, &late));
  RunFrames(1);
  EXPECT_EQ(late, "inner failed");
  std::string none;
  // A default handle is ready at once, so the coroutine runs to its end inside StartCoroutine and
  // no frame is needed before the check.
  Runner()->StartCoroutine(WaitsOnHandle(TaskHandle(), &none));
  EXPECT_EQ(none, "no error");
}

}  // namespace
}  // namespace sprout::engine
