/*
 * Animates values over time: creators wrap a getter and a setter in a shared tween record, and a
 * per-frame step moves it from its captured start to its end along an easing curve. One list owns
 * the records; handles hold weak references and change settings through them. The engine drives
 * the step through hooks installed at static initialisation and also asks whether a frame is
 * needed now, or when. An ended tween first loses its active flag and is swept from the list
 * afterwards. Callbacks may change the list, so loops that run user code walk a copy of it.
 */
#include "sprout/engine/scene/tween.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/event.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/ui_elements.h"

namespace sprout::engine::tween {

// ---------------------------------------------------------------- eases

namespace {

constexpr float kPi = Mathf::PI;

// Four arcs of the parabola n * t * t, each moved to its own lowest point. Because n equals d * d
// the arcs meet at 1: the first gets there at t = 1 / d (about 0.364), the second dips to 0.75 at
// 1.5 / d and is back at 1 at 2 / d. Changing n or d alone breaks these joins.
float OutBounce(float t) {
  constexpr float n = 7.5625f, d = 2.75f;
  if (t < 1 / d) return n * t * t;
  if (t < 2 / d) {
    t -= 1.5f / d;
    return n * t * t + 0.75f;
  }
  if (t < 2.5f / d) {
    t -= 2.25f / d;
    return n * t * t + 0.9375f;
  }
  t -= 2.625f / d;
  return n * t * t + 0.984375f;
}

// Elastic phase shift for amplitude `a` and period `p`; an amplitude below 1 cannot reach the
// end value, so it is raised to 1.
float ElasticShift(float& a, float p) {
  // The raised amplitude goes back through the reference, so callers must use `a` after this call.
  // It also keeps 1 / a inside the domain of asin.
  if (a < 1) {
    a = 1;
    return p / 4;
  }
  // Chosen so that the sine at -shift is -1 / a, which makes OutElastic begin at a * (-1 / a) + 1
  // = 0. For a = 1 this would also give p / 4.
  return p / (2 * kPi) * std::asin(1 / a);
}

float Pow2(float x) { return std::exp2(x); }

}  // namespace

float Evaluate(Ease ease, float t, float s, float period) {
  // Both ends are answered before the switch because some formulas miss them: InExpo would give
  // 2^-10, about 0.001, at t = 0, and OutExpo about 0.999 at t = 1.
  if (!(t > 0)) return 0;  // also NaN
  if (t >= 1) return 1;
  switch (ease) {
    case Ease::Linear:
      return t;
    case Ease::InSine:
      return 1 - std::cos(t * kPi / 2);
    case Ease::OutSine:
      return std::sin(t * kPi / 2);
    case Ease::InOutSine:
      return -0.5f * (std::cos(kPi * t) - 1);
    case Ease::InQuad:
      return t * t;
    case Ease::OutQuad:
      return -t * (t - 2);
    case Ease::InOutQuad:
      // The InOut power eases run the In shape up to 0.5 and its mirror image after it: here 0.25
      // gives 0.125 and 0.75 gives 0.875.
      return t < 0.5f ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2.0f) / 2;
    case Ease::InCubic:
      return t * t * t;
    case Ease::OutCubic:
      return 1 + std::pow(t - 1, 3.0f);
    case Ease::InOutCubic:
      return t < 0.5f ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3.0f) / 2;
    case Ease::InQuart:
      return std::pow(t, 4.0f);
    case Ease::OutQuart:
      return 1 - std::pow(t - 1, 4.0f);
    case Ease::InOutQuart:
      return t < 0.5f ? 8 * std::pow(t, 4.0f) : 1 - std::pow(-2 * t + 2, 4.0f) / 2;
    case Ease::InQuint:
      return std::pow(t, 5.0f);
    case Ease::OutQuint:
      return 1 + std::pow(t - 1, 5.0f);
    case Ease::InOutQuint:
      return t < 0.5f ? 16 * std::pow(t, 5.0f) : 1 - std::pow(-2 * t + 2, 5.0f) / 2;
    case Ease::InExpo:
      return Pow2(10 * (t - 1));
    case Ease::OutExpo:
      return 1 - Pow2(-10 * t);
    case Ease::InOutExpo:
      return t < 0.5f ? Pow2(20 * t - 10) / 2 : (2 - Pow2(-20 * t + 10)) / 2;
    case Ease::InCirc:
      return 1 - std::sqrt(1 - t * t);
    case Ease::OutCirc:
      return std::sqrt(1 - (t - 1) * (t - 1));
    case Ease::InOutCirc:
      return t < 0.5f ? (1 - std::sqrt(1 - 4 * t * t)) / 2
                      : (std::sqrt(1 - std::pow(-2 * t + 2, 2.0f)) + 1) / 2;
    case Ease::InElastic: {
      // The declarators must stay in this order: `a` begins as `s`, ElasticShift may raise it, and
      // the formula needs the raised value.
      float p = period > 0 ? period : 0.3f, a = s, shift = ElasticShift(a, p);
      return -(a * Pow2(10 * (t - 1)) * std::sin((t - 1 - shift) * 2 * kPi / p));
    }
    case Ease::OutElastic: {
      float p = period > 0 ? period : 0.3f, a = s, shift = ElasticShift(a, p);
      return a * Pow2(-10 * t) * std::sin((t - shift) * 2 * kPi / p) + 1;
    }
    case Ease::InOutElastic: {
      float p = period > 0 ? period : 0.45f, a = s, shift = ElasticShift(a, p);
      // u runs from -1 to 1 and the halves meet at u = 0, where the sine is -1 / a: the first
      // tends to 0.5 and the second gives -0.5 + 1.
      float u = 2 * t - 1;
      if (u < 0) return -0.5f * a * Pow2(10 * u) * std::sin((u - shift) * 2 * kPi / p);
      return 0.5f * a * Pow2(-10 * u) * std::sin((u - shift) * 2 * kPi / p) + 1;
    }
    case Ease::InBack:
      // Dips below 0 until t reaches s / (s + 1), about 0.63 for the default overshoot; t = 0.5
      // gives about -0.088.
      return t * t * ((s + 1) * t - s);
    case Ease::OutBack: {
      float u = t - 1;
      return 1 + u * u * ((s + 1) * u + s);
    }
    case Ease::InOutBack: {
      // Scaling the overshoot does not disturb the midpoint: at t = 0.5, u becomes -1 and the
      // second half gives 0.5 * (-(k + 1) + k + 2) = 0.5.
      float k = s * 1.525f;
      float u = 2 * t;
      if (u < 1) return 0.5f * (u * u * ((k + 1) * u - k));
      u -= 2;
      return 0.5f * (u * u * ((k + 1) * u + k) + 2);
    }
    case Ease::InBounce:
      return 1 - OutBounce(1 - t);
    case Ease::OutBounce:
      return OutBounce(t);
    case Ease::InOutBounce:
      return t < 0.5f ? (1 - OutBounce(1 - 2 * t)) / 2 : (1 + OutBounce(2 * t - 1)) / 2;
  }
  // Reached for a value that is no enumerator, which then behaves like Linear.
  return t;
}

// ---------------------------------------------------------------- tween state

namespace detail {

struct Core {
  virtual ~Core() = default;
  // Captures the start value (once, when the delay is over).
  virtual void Startup() = 0;
  // Sets the value for eased fraction `e` of loop `loop`; e == 0 and e == 1 land exactly on the
  // loop's start and end.
  virtual void Apply(float e, long loop) = 0;

  const void* target = nullptr;
  const GameObject* owner = nullptr;  // object of a component target, for Kill(GameObject*)
  std::weak_ptr<const int> life;
  // Needed beside `life`, because an empty weak_ptr also reports expired and a tween without a
  // linked object would look dead.
  bool linked = false;

  double duration = 0;
  double delay = 0;
  Ease ease = Ease::OutQuad;
  float overshoot = kDefaultOvershoot;
  float period = 0;
  std::function<float(float)> curve;
  int loops = 1;  // < 0: forever
  LoopType loopType = LoopType::Restart;
  bool unscaled = false;

  // Goes from true to false once and is not set again; walks test it before touching a tween.
  bool active = true;
  bool paused = false;
  bool started = false;
  // Starts where it ends: the frames between its start and its end would set the same value.
  bool still = false;
  // Advance skips the tween while the frame count still equals this value.
  long createdFrame = 0;
  double elapsed = 0;  // since creation, delay included
  long completedLoops = 0;

  std::function<void()> onComplete, onUpdate, onKill;

  bool Alive() const { return !linked || !life.expired(); }
  void Unlink() {
    target = nullptr;
    owner = nullptr;
    linked = false;
    life.reset();
  }
  // The owner is read once, here, so killing by GameObject need not touch the component later. A
  // null object changes only `target` and leaves an earlier link in place.
  void Link(const Object* obj) {
    target = obj;
    if (!obj) return;
    life = obj->LifeToken();
    linked = true;
    if (auto* c = dynamic_cast<const Component*>(obj))
      owner = c->gameObject();
    else if (auto* g = dynamic_cast<const GameObject*>(obj))
      owner = g;
  }
};

// The friend that reaches a handle's private weak pointer. Lock gives null once the tween has left
// the list and nothing else holds it.
struct Access {
  static TweenHandle Make(const std::shared_ptr<Core>& c) { return TweenHandle(c); }
  static std::shared_ptr<Core> Lock(const TweenHandle& h) { return h.core_.lock(); }
};

}  // namespace detail

namespace {

using detail::Core;

// Frame quantisation: a tween whose clock is within this of its end has reached it. Summing
// float frame steps drifts by far less, and no frame is this short.
constexpr double kEpsilon = 1e-5;

// The function-local static is built on first use, so it does not depend on initialisation order
// between source files. Do not run user code while iterating this vector directly: a callback can
// add to it or sweep it, which invalidates iterators.
std::vector<std::shared_ptr<Core>>& Tweens() {
  static std::vector<std::shared_ptr<Core>> v;
  return v;
}

void Sweep() {
  std::erase_if(Tweens(), [](const std::shared_ptr<Core>& t) { return !t->active; });
}

// Runs a user callback; an exception is logged instead of unwinding through the frame loop.
bool Guarded(const std::function<void()>& f) {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    Log::Exception(e);
  } catch (...) {
    Log::Exception("tween: unknown exception in a setter or callback");
  }
  return false;
}

// The result of Guarded is ignored, so a throwing onUpdate does not end the tween and a throwing
// onComplete still lets onKill run.
void RunCallback(const std::function<void()>& slot) {
  if (slot) Guarded([&] { engine::Invoke(slot); });
}

// Answers 0 and 1 itself, so a custom curve with curve(1) = 0.98 still finishes on the end value.
// A set curve takes precedence over the enum ease.
float EaseOf(const Core& t, float x) {
  if (!(x > 0)) return 0;
  if (x >= 1) return 1;
  if (t.curve) return t.curve(x);
  return Evaluate(t.ease, x, t.overshoot, t.period);
}

// Sets the value at fraction `frac` of loop `loop`; false when the setter threw (tween ended).
bool ApplyAt(Core& t, long loop, double frac) {
  // A backward loop feeds the ease a falling input and so retraces the forward motion: a quarter
  // into loop 1, x is 0.75 and OutQuad gives 0.9375.
  bool backward = t.loopType == LoopType::Yoyo && loop % 2 == 1;
  float x = float(backward ? 1 - frac : frac);
  if (Guarded([&] { t.Apply(EaseOf(t, x), loop); })) return true;
  t.active = false;
  return false;
}

// Index of the loop in which completion lands: 2 for three loops. An endless tween has no last
// loop, so it ends in the one Advance recorded most recently.
long FinalLoop(const Core& t) { return t.loops > 0 ? t.loops - 1 : std::max(0L, t.completedLoops); }

bool EnsureStarted(Core& t) {
  if (t.started) return true;
  // Set before the getter runs, so the start is captured at most once, even if the getter
  // completes this same tween.
  t.started = true;
  if (Guarded([&] { t.Startup(); })) return true;
  t.active = false;
  return false;
}

// Ends `t` at its end value with the completion callbacks. REQUIRES: t.active, target alive.
void Finish(const std::shared_ptr<Core>& t) {
  long last = FinalLoop(*t);
  // A tween completed during its delay captures its start here, since the end can depend on it:
  // Incremental from 0 to 10 with 3 loops lands on 10 + 2 * 10 = 30. Yoyo with 2 loops ends
  // backward, on the start value. If the getter or setter throws, no callback follows.
  if (!EnsureStarted(*t) || !ApplyAt(*t, last, 1.0)) return;
  t->active = false;  // before the callbacks: they may kill or restart tweens of this target
  t->completedLoops = last + 1;
  RunCallback(t->onUpdate);
  RunCallback(t->onComplete);
  RunCallback(t->onKill);
}

void KillOne(const std::shared_ptr<Core>& t, bool complete) {
  if (!t->active) return;
  // A destroyed target ends the tween silently even when completion was asked for, because the
  // setter may write to that object.
  if (!t->Alive()) {
    t->active = false;
    return;
  }
  if (complete) {
    Finish(t);
    return;
  }
  t->active = false;
  RunCallback(t->onKill);
}

void Advance(float dt, float unscaledDt) {
  long frame = Time::frameCount();
  // A snapshot: callbacks add tweens (which wait for the next frame anyway) and kill others
  // (which are marked inactive and skipped).
  std::vector<std::shared_ptr<Core>> snapshot = Tweens();
  for (const auto& t : snapshot) {
    if (!t->active || t->paused || t->createdFrame == frame) continue;
    if (!t->Alive()) {
      t->active = false;
      continue;
    }
    // Tweens skipped above gain no time, so a pause also holds the delay, which runs on this same
    // clock.
    t->elapsed += t->unscaled ? unscaledDt : dt;
    double pos = t->elapsed - t->delay;
    if (pos < -kEpsilon) continue;
    if (!EnsureStarted(*t)) continue;
    pos = std::max(pos, 0.0);
    // Caught before the divisions below. Such a tween completes in its first frame past the delay,
    // even if it is set to loop forever.
    if (t->duration <= 0) {
      Finish(t);
      continue;
    }
    // The tolerance counts a clock just short of the end as arrived: with duration 0.5, 2 loops
    // and pos 0.999995 this is about 2.00001, so the tween finishes now and not a frame later.
    double loopPos = (pos + kEpsilon) / t->duration;
    if (t->loops > 0 && loopPos >= double(t->loops)) {
      Finish(t);
      continue;
    }
    long loop = long(std::floor(loopPos));
    // The tolerance can put `loop` ahead of `pos`: duration 0.5 and pos 0.499995 give loop 1 and a
    // slightly negative fraction, clamped to 0. Away from a boundary, pos 0.6 gives loop 1 and
    // fraction 0.2.
    double frac = std::clamp((pos - double(loop) * t->duration) / t->duration, 0.0, 1.0);
    // Stored before the setter and onUpdate run, so they read the current count and completing an
    // endless tween from them ends in this loop.
    t->completedLoops = loop;
    if (!ApplyAt(*t, loop, frac)) continue;
    RunCallback(t->onUpdate);
  }
  Sweep();
}

// Game-time seconds pass this fast in real time for `t`; 0 while game time stands still.
double Rate(const Core& t) { return t.unscaled ? 1.0 : double(Time::timeScale()); }

// A tween needs the next frame only when that frame can move its value: one waiting out its
// delay, frozen by a time scale of 0 or starting where it ends changes nothing until a deadline
// (NextDeadline), so an uncapped loop sleeps instead of spinning through identical frames.
bool NeedsFrame(const Core& t) {
  if (!t.active || t.paused || !t.Alive() || Rate(t) <= 0) return false;
  if (t.elapsed - t.delay < -kEpsilon) return false;
  if (!t.started) return true;  // its start value is captured in a frame
  // A still tween with an onUpdate keeps asking for frames, because the callback runs per frame
  // even though the value stays put.
  return !t.still || t.onUpdate;
}

bool AnyPlaying() {
  for (const auto& t : Tweens())
    if (NeedsFrame(*t)) return true;
  return false;
}

// Real seconds until a tween that needs no frame now does (its delay ends, or a still tween
// completes); negative when there is none.
double NextDeadline() {
  double best = -1;
  for (const auto& t : Tweens()) {
    // What passes this filter is either waiting out its delay or started, still and without
    // onUpdate; tweens that need a frame now are reported by AnyPlaying.
    if (!t->active || t->paused || !t->Alive() || Rate(*t) <= 0 || NeedsFrame(*t)) continue;
    double due;
    if (t->elapsed - t->delay < -kEpsilon)
      due = t->delay - t->elapsed;
    else if (t->loops > 0)
      due = t->delay + t->duration * double(t->loops) - t->elapsed;
    else
      continue;  // a still tween looping forever never changes anything
    // Turns tween time into real time: 1.5 seconds left at a time scale of 0.5 are 3 real seconds.
    // Overdue tweens give 0, since a negative result means there is no deadline.
    due = std::max(0.0, due / Rate(*t));
    if (best < 0 || due < best) best = due;
  }
  return best;
}

void Clear() {
  // Marked first: a frame walking its snapshot right now skips them.
  for (const auto& t : Tweens()) t->active = false;
  Tweens().clear();
}

// The lambda runs for its side effects during static initialisation, connecting the tweens to the
// frame loop and to world reset; the constant only gives it a place to run.
const bool g_registered = [] {
  Engine::Hooks& h = Engine::hooks();
  h.advanceTweens = [](float dt, float unscaledDt) { Advance(dt, unscaledDt); };
  h.tweensActive = [] { return AnyPlaying(); };
  h.tweensNextDeadline = [] { return NextDeadline(); };
  World::OnReset([] { Clear(); });
  return true;
}();

// A tween of a value of type T through a getter and a setter.
template <class T>
struct Typed : Core {
  // Read once, by Startup. If other code changes the value later, the next frame's setter
  // overwrites that change.
  std::function<T()> get;
  std::function<void(T)> set;
  T start{};
  T end{};

  void Startup() override {
    start = get();
    still = start == end;
  }
  void Apply(float e, long loop) override {
    T from = start, to = end;
    if (loopType == LoopType::Incremental && loop > 0) {
      // Whole steps are added to the original start, so rounding does not build up from one loop
      // to the next: 0 to 10 runs from 20 to 30 in loop 2.
      T step = end - start;
      from = start + step * float(loop);
      to = end + step * float(loop);
    }
    // The ends bypass the interpolation, whose rounding could miss them slightly.
    if (e == 1)
      set(to);
    else if (e == 0)
      set(from);
    else
      set(Lerp(from, to, e));
  }
  static T Lerp(T a, T b, float e) {
    // Unclamped, because Back and Elastic eases leave 0..1 and clamping would cut off their
    // overshoot.
    if constexpr (std::is_same_v<T, float>)
      return Mathf::LerpUnclamped(a, b, e);
    else
      return T::LerpUnclamped(a, b, e);
  }
};

// Rotation: in Fast mode the end angles are taken the short way from wherever the tween starts.
// The last frame lands on the angles as asked (10, not 370), as a caller reading them back expects.
struct Rotate : Typed<Vector3> {
  RotateMode mode = RotateMode::Fast;
  Vector3 requested;
  void Startup() override {
    start = get();
    requested = end;
    // From 350 to 10 the short way is +20, so `end` becomes 370 and the angle climbs through 360
    // instead of sweeping back 340 degrees.
    if (mode == RotateMode::Fast)
      end = start + Vector3(Mathf::DeltaAngle(start.x, end.x), Mathf::DeltaAngle(start.y, end.y),
                            Mathf::DeltaAngle(start.z, end.z));
    still = start == end;  // the last frame may still land on `requested`: that frame comes
  }
  void Apply(float e, long loop) override {
    // Later Incremental loops continue from the unwrapped angles; landing on `requested` there
    // would drop the turns added so far.
    if (mode == RotateMode::Fast && e == 1 && (loopType != LoopType::Incremental || loop == 0))
      set(requested);
    else
      Typed<Vector3>::Apply(e, loop);
  }
};

// Infinity, NaN and negative values become 0, which as a duration means completing in the first
// frame past the delay.
float Sanitize(float seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0f; }

// The list's copy of the pointer keeps the tween running after this returns; the handle is weak,
// so dropping it stops nothing.
TweenHandle Register(std::shared_ptr<Core> t, float duration, const Object* target) {
  t->duration = Sanitize(duration);
  t->createdFrame = Time::frameCount();
  if (target) t->Link(target);
  Tweens().push_back(t);
  return detail::Access::Make(t);
}

template <class T>
TweenHandle MakeTo(std::function<T()> get, std::function<void(T)> set, T endValue, float duration,
                   const Object* target, const char* what) {
  // Checked here so that Startup and Apply can call both without testing them.
  if (!get || !set) {
    Log::Warning(std::string("tween ") + what + ": no getter or setter");
    return {};
  }
  auto t = std::make_shared<Typed<T>>();
  t->get = std::move(get);
  t->set = std::move(set);
  t->end = endValue;
  return Register(std::move(t), duration, target);
}

// Returns true for null, so a creator can leave at once with an empty, inactive handle.
bool NullTarget(const void* target, const char* what) {
  if (target) return false;
  Log::Warning(std::string("tween ") + what + ": target is null");
  return true;
}

Transform* TransformOf(GameObject* obj, const char* what) {
  if (NullTarget(obj, what)) return nullptr;
  Transform* t = obj->GetComponent<Transform>();
  if (!t) Log::Warning(std::string("tween ") + what + ": '" + obj->name + "' has no Transform");
  return t;
}

// Collects first and kills after: killing runs callbacks that may change the list.
int KillMatching(const std::function<bool(const Core&)>& match, bool complete) {
  std::vector<std::shared_ptr<Core>> hit;
  for (const auto& t : Tweens())
    if (t->active && t->Alive() && match(*t)) hit.push_back(t);
  int n = 0;
  for (const auto& t : hit) {
    // A callback run earlier in this loop may have ended this tween already; it is then not
    // counted. `hit` keeps it in memory even if a nested kill swept it from the list.
    if (!t->active) continue;
    KillOne(t, complete);
    ++n;
  }
  Sweep();
  return n;
}

}  // namespace

// ---------------------------------------------------------------- TweenHandle

namespace {
// Applies a setting to a live tween; an ended tween's handle ignores it.
template <class F>
TweenHandle With(const TweenHandle& h, F&& f) {
  // The setting goes into the shared record and not into the handle, which is why the setters can
  // be const and the returned copy refers to the same tween.
  if (auto t = detail::Access::Lock(h); t && t->active) f(*t);
  return h;
}
}  // namespace

TweenHandle TweenHandle::SetEase(Ease ease) const {
  return With(*this, [&](Core& t) {
    t.ease = ease;
    // EaseOf prefers a curve, so an old one must go for the enum ease to take effect. Overshoot
    // and period from earlier calls stay.
    t.curve = nullptr;
  });
}
TweenHandle TweenHandle::SetEase(Ease ease, float overshoot) const {
  return With(*this, [&](Core& t) {
    t.ease = ease;
    t.curve = nullptr;
    t.overshoot = overshoot;
  });
}
TweenHandle TweenHandle::SetEase(Ease ease, float amplitude, float period) const {
  return With(*this, [&](Core& t) {
    t.ease = ease;
    t.curve = nullptr;
    t.overshoot = amplitude;
    t.period = period;
  });
}
TweenHandle TweenHandle::SetEase(std::function<float(float)> curve) const {
  // An empty function makes the tween fall back to its enum ease.
  return With(*this, [&](Core& t) { t.curve = std::move(curve); });
}
TweenHandle TweenHandle::SetUpdate(bool unscaled) const {
  // Can change in mid-flight: later frames add a different time step, while the time already
  // elapsed is kept.
  return With(*this, [&](Core& t) { t.unscaled = unscaled; });
}
TweenHandle TweenHandle::SetDelay(float seconds) const {
  return With(*this, [&](Core& t) {
    // Time already waited counts: a delay of 1 set after 0.4 seconds leaves 0.6. Once started, a
    // new delay would shift the position and make the value jump.
    if (!t.started) t.delay = Sanitize(seconds);
  });
}
TweenHandle TweenHandle::SetLoops(int loops, LoopType type) const {
  return With(*this, [&](Core& t) {
    // Loop count and type decide which loop and direction an elapsed time maps to, so changing
    // them in motion would make the value jump.
    if (t.started) return;
    t.loops = loops == 0 ? 1 : (loops < 0 ? -1 : loops);
    t.loopType = type;
  });
}
TweenHandle TweenHandle::SetTarget(const Object* target) const {
  return With(*this, [&](Core& t) {
    // Link overwrites only what applies to the new target; without this an old owner, or with a
    // null target an old life token, would remain.
    t.Unlink();
    t.Link(target);
  });
}
TweenHandle TweenHandle::SetTarget(const void* id) const {
  return With(*this, [&](Core& t) {
    t.Unlink();
    // Just an address to compare: without a life token the tween runs until it completes, is
    // killed or is dropped by a reset.
    t.target = id;
  });
}
TweenHandle TweenHandle::OnComplete(std::function<void()> callback) const {
  return With(*this, [&](Core& t) { t.onComplete = std::move(callback); });
}
TweenHandle TweenHandle::OnUpdate(std::function<void()> callback) const {
  return With(*this, [&](Core& t) { t.onUpdate = std::move(callback); });
}
TweenHandle TweenHandle::OnKill(std::function<void()> callback) const {
  return With(*this, [&](Core& t) { t.onKill = std::move(callback); });
}

void TweenHandle::Kill(bool complete) const {
  // The locked pointer keeps the record in memory through the callbacks and the sweep.
  if (auto t = detail::Access::Lock(*this)) {
    KillOne(t, complete);
    Sweep();
  }
}

void TweenHandle::Pause() const {
  // Only the flag changes, so Play resumes from the same point. A paused tween can still be killed
  // or completed.
  if (auto t = detail::Access::Lock(*this)) t->paused = true;
}
void TweenHandle::Play() const {
  if (auto t = detail::Access::Lock(*this)) t->paused = false;
}

bool TweenHandle::IsActive() const {
  auto t = detail::Access::Lock(*this);
  // Alive is tested as well, since a tween whose target was destroyed keeps its active flag until
  // a frame or a kill reaches it.
  return t && t->active && t->Alive();
}
bool TweenHandle::IsPlaying() const {
  auto t = detail::Access::Lock(*this);
  return t && t->active && t->Alive() && !t->paused;
}
float TweenHandle::Elapsed() const {
  auto t = detail::Access::Lock(*this);
  // Clamped because the clock is below the delay while waiting. Reads 0 once the record is gone,
  // so take the value in a callback and not after the end.
  return t ? float(std::max(0.0, t->elapsed - t->delay)) : 0.0f;
}
float TweenHandle::Duration() const {
  auto t = detail::Access::Lock(*this);
  return t ? float(t->duration) : 0.0f;
}
int TweenHandle::CompletedLoops() const {
  auto t = detail::Access::Lock(*this);
  return t ? int(t->completedLoops) : 0;
}
bool TweenHandle::operator==(const TweenHandle& o) const {
  // Compares control blocks, so copies of a handle stay equal after the tween is gone, while
  // handles of different ended tweens stay different. Two default handles are equal.
  return !core_.owner_before(o.core_) && !o.core_.owner_before(core_);
}

// ---------------------------------------------------------------- creators

TweenHandle To(std::function<float()> getter, std::function<void(float)> setter, float endValue,
               float duration) {
  return MakeTo<float>(std::move(getter), std::move(setter), endValue, duration, nullptr, "To");
}
TweenHandle To(std::function<Vector2()> getter, std::function<void(Vector2)> setter,
               Vector2 endValue, float duration) {
  return MakeTo<Vector2>(std::move(getter), std::move(setter), endValue, duration, nullptr, "To");
}
TweenHandle To(std::function<Vector3()> getter, std::function<void(Vector3)> setter,
               Vector3 endValue, float duration) {
  return MakeTo<Vector3>(std::move(getter), std::move(setter), endValue, duration, nullptr, "To");
}
TweenHandle To(std::function<Color()> getter, std::function<void(Color)> setter, Color endValue,
               float duration) {
  return MakeTo<Color>(std::move(getter), std::move(setter), endValue, duration, nullptr, "To");
}

// The component creators capture raw pointers: the manager never calls a setter once the target's
// life token has expired.
TweenHandle FillAmount(Image* target, float endValue, float duration) {
  if (NullTarget(target, "FillAmount")) return {};
  return MakeTo<float>([target] { return target->fillAmount(); },
                       [target](float v) { target->set_fillAmount(v); }, endValue, duration, target,
                       "FillAmount");
}

TweenHandle Scale(Transform* target, Vector3 endValue, float duration) {
  if (NullTarget(target, "Scale")) return {};
  return MakeTo<Vector3>([target] { return target->localScale; },
                         [target](Vector3 v) { target->localScale = v; }, endValue, duration,
                         target, "Scale");
}
TweenHandle Scale(Transform* target, float endValue, float duration) {
  return Scale(target, Vector3(endValue, endValue, endValue), duration);
}
TweenHandle Scale(GameObject* target, Vector3 endValue, float duration) {
  Transform* rt = TransformOf(target, "Scale");
  // The Transform becomes the tween's target; killing by GameObject finds it through the owner
  // that Link records.
  return rt ? Scale(rt, endValue, duration) : TweenHandle();
}
TweenHandle Scale(GameObject* target, float endValue, float duration) {
  return Scale(target, Vector3(endValue, endValue, endValue), duration);
}

TweenHandle LocalRotate(Transform* target, Vector3 endValue, float duration, RotateMode mode) {
  if (NullTarget(target, "LocalRotate")) return {};
  // Built directly because MakeTo creates a plain Typed, which lacks the angle handling.
  auto t = std::make_shared<Rotate>();
  t->get = [target] { return target->localEulerAngles; };
  t->set = [target](Vector3 v) { target->localEulerAngles = v; };
  t->end = endValue;
  t->mode = mode;
  return Register(std::move(t), duration, target);
}
TweenHandle LocalRotate(GameObject* target, Vector3 endValue, float duration, RotateMode mode) {
  Transform* rt = TransformOf(target, "LocalRotate");
  return rt ? LocalRotate(rt, endValue, duration, mode) : TweenHandle();
}

TweenHandle LocalMove(Transform* target, Vector3 endValue, float duration) {
  if (NullTarget(target, "LocalMove")) return {};
  return MakeTo<Vector3>([target] { return target->localPosition(); },
                         [target](Vector3 v) { target->set_localPosition(v); }, endValue, duration,
                         target, "LocalMove");
}
TweenHandle LocalMove(GameObject* target, Vector3 endValue, float duration) {
  Transform* rt = TransformOf(target, "LocalMove");
  return rt ? LocalMove(rt, endValue, duration) : TweenHandle();
}

TweenHandle Move(Transform* target, Vector3 endValue, float duration) {
  if (NullTarget(target, "Move")) return {};
  return MakeTo<Vector3>([target] { return target->position(); },
                         [target](Vector3 v) { target->set_position(v); }, endValue, duration,
                         target, "Move");
}

TweenHandle AnchorPos(RectTransform* target, Vector2 endValue, float duration) {
  if (NullTarget(target, "AnchorPos")) return {};
  return MakeTo<Vector2>([target] { return target->anchoredPosition; },
                         [target](Vector2 v) { target->anchoredPosition = v; }, endValue, duration,
                         target, "AnchorPos");
}

TweenHandle Fade(CanvasGroup* target, float endValue, float duration) {
  if (NullTarget(target, "Fade")) return {};
  return MakeTo<float>([target] { return target->alpha; }, [target](float v) { target->alpha = v; },
                       endValue, duration, target, "Fade");
}
TweenHandle Fade(Graphic* target, float endValue, float duration) {
  if (NullTarget(target, "Fade")) return {};
  // Writes the alpha alone, so changes made elsewhere to red, green or blue during the fade are
  // kept.
  return MakeTo<float>([target] { return target->color.a; },
                       [target](float v) { target->color.a = v; }, endValue, duration, target,
                       "Fade");
}

// ---------------------------------------------------------------- by target

int Kill(const void* target, bool complete) {
  if (!target) return 0;
  // Compares the direct target only; tweens of a GameObject's components are matched by the
  // overload below.
  return KillMatching([target](const Core& t) { return t.target == target; }, complete);
}

int Kill(const GameObject* target, bool complete) {
  if (!target) return 0;
  const void* id = target;
  return KillMatching([target, id](const Core& t) { return t.target == id || t.owner == target; },
                      complete);
}

int KillAll(bool complete) {
  // Acts on the tweens collected at the call: those started by callbacks meanwhile are not among
  // them and keep running.
  return KillMatching([](const Core&) { return true; }, complete);
}

bool IsTweening(const void* target) {
  if (!target) return false;
  for (const auto& t : Tweens())
    if (t->active && t->Alive() && t->target == target) return true;
  return false;
}

bool IsTweening(const GameObject* target) {
  if (!target) return false;
  const void* id = target;
  for (const auto& t : Tweens())
    if (t->active && t->Alive() && (t->target == id || t->owner == target)) return true;
  return false;
}

int ActiveCount() {
  // Paused and delayed tweens count too; those whose target was destroyed do not, even while still
  // in the list.
  int n = 0;
  for (const auto& t : Tweens())
    if (t->active && t->Alive()) ++n;
  return n;
}

}  // namespace sprout::engine::tween
