// Tweens: values animated over time by the frame loop.
//
// A tween drives a value from where it is when the tween starts to an end value over a duration,
// shaped by an ease. The creators (To, FillAmount, Scale, LocalRotate, LocalMove, AnchorPos,
// Fade) register the tween with a central manager and return a TweenHandle; the handle's
// setters chain:
//
//   tween::FillAmount(bar, 1, 0.5f).SetEase(tween::Ease::Linear).OnComplete([this] { Done(); });
//
// Timing. The manager advances every tween once a frame, after the task pass. A tween created
// during a frame first moves in the next one, so its clock starts where it was created (like a
// task's Seconds wait). It runs on game time (scaled by Time::timeScale) unless SetUpdate(true)
// makes it unscaled. After its delay, it captures the start value, then sets the value every
// frame; the last frame sets the end value exactly. The default ease is OutQuad.
//
// Ending. A tween ends by completing (OnComplete, then OnKill), by Kill(false) (OnKill only, the
// value stays where it is), by Kill(true) (jumps to the end value, OnComplete, OnKill), or
// silently when its target object was destroyed (no callbacks at all, nothing is touched).
// World::Reset drops every tween without callbacks. An ended tween's handle stays valid to use:
// IsActive() turns false and the setters do nothing.
//
// Targets. A tween made for a component (Image, RectTransform, CanvasGroup, ...) has that
// component as its target; Kill(target) ends every tween of that target, and Kill(gameObject)
// those of the object and of its components. To() tweens have no target unless SetTarget gives
// one; a target that is an engine Object also links the tween's life to it.
//
// Callbacks run on the main thread right after the value was set, while the manager walks a
// snapshot of its tweens: a callback may start, kill or complete tweens (its own included). An
// exception thrown by a setter or a callback is logged; a throwing setter ends its tween.
//
// REQUIRES: main thread only.
#pragma once

#include <functional>
#include <memory>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/math.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class Object;
class GameObject;
class Transform;
class RectTransform;
class Graphic;
class Image;
class CanvasGroup;

namespace tween {

enum class Ease {
  Linear,
  InSine,
  OutSine,
  InOutSine,
  InQuad,
  OutQuad,
  InOutQuad,
  InCubic,
  OutCubic,
  InOutCubic,
  InQuart,
  OutQuart,
  InOutQuart,
  InQuint,
  OutQuint,
  InOutQuint,
  InExpo,
  OutExpo,
  InOutExpo,
  InCirc,
  OutCirc,
  InOutCirc,
  InElastic,
  OutElastic,
  InOutElastic,
  InBack,
  OutBack,
  InOutBack,
  InBounce,
  OutBounce,
  InOutBounce,
};

enum class LoopType {
  Restart,      // every loop runs start -> end
  Yoyo,         // odd loops run backwards, end -> start
  Incremental,  // every loop starts where the previous ended, adding (end - start) again
};

enum class RotateMode {
  Fast,           // the shortest way to the end angles (each axis within 180 degrees)
  FastBeyond360,  // the angles as given: -360 is a full turn
};

// Overshoot of the Back eases and amplitude of the Elastic eases unless set.
inline constexpr float kDefaultOvershoot = 1.70158f;

// The eased fraction for `t` in 0..1 (clamped): exactly 0 at 0 and 1 at 1. `overshoot` is the
// Back overshoot or the Elastic amplitude; `period` the Elastic period as a fraction of the
// duration (0: the ease's default, 0.3, or 0.45 for InOutElastic).
float Evaluate(Ease ease, float t, float overshoot = kDefaultOvershoot, float period = 0);

namespace detail {
struct Core;
struct Access;
}  // namespace detail

class TweenHandle {
 public:
  TweenHandle() = default;

  TweenHandle SetEase(Ease ease) const;
  TweenHandle SetEase(Ease ease, float overshoot) const;
  TweenHandle SetEase(Ease ease, float amplitude, float period) const;
  // A custom curve from 0..1 to the eased fraction; the end frames still land exactly.
  TweenHandle SetEase(std::function<float(float)> curve) const;
  // true: unscaled time, false: game time (the default).
  TweenHandle SetUpdate(bool unscaled) const;
  // Seconds before the tween starts (and captures its start value). Ignored once started;
  // negative or NaN counts as 0.
  TweenHandle SetDelay(float seconds) const;
  // Number of loops (-1: forever, 0 counts as 1). Ignored once started.
  TweenHandle SetLoops(int loops, LoopType type = LoopType::Restart) const;
  // Identity for Kill(target); an engine Object also links the tween's life to the object.
  TweenHandle SetTarget(const Object* target) const;
  TweenHandle SetTarget(const void* id) const;

  TweenHandle OnComplete(std::function<void()> callback) const;
  // After the value was set, every frame the tween moves.
  TweenHandle OnUpdate(std::function<void()> callback) const;
  // When the tween ends by completing or being killed (not when its target was destroyed).
  TweenHandle OnKill(std::function<void()> callback) const;

  // Ends the tween; `complete` first sets the end value and raises OnComplete.
  void Kill(bool complete = false) const;
  void Complete() const { Kill(true); }
  void Pause() const;
  void Play() const;

  // Not yet ended.
  bool IsActive() const;
  // Active and not paused (waiting out a delay counts as playing).
  bool IsPlaying() const;
  // Seconds played after the delay, over all loops.
  float Elapsed() const;
  // Seconds of one loop.
  float Duration() const;
  int CompletedLoops() const;

  explicit operator bool() const { return IsActive(); }
  bool operator==(const TweenHandle& o) const;

 private:
  friend struct detail::Access;
  explicit TweenHandle(std::weak_ptr<detail::Core> core) : core_(std::move(core)) {}
  std::weak_ptr<detail::Core> core_;
};

// Generic tweens over a getter and a setter. A null getter or setter logs a warning and returns
// an inactive handle.
TweenHandle To(std::function<float()> getter, std::function<void(float)> setter, float endValue,
               float duration);
TweenHandle To(std::function<Vector2()> getter, std::function<void(Vector2)> setter,
               Vector2 endValue, float duration);
TweenHandle To(std::function<Vector3()> getter, std::function<void(Vector3)> setter,
               Vector3 endValue, float duration);
TweenHandle To(std::function<Color()> getter, std::function<void(Color)> setter, Color endValue,
               float duration);

// Component tweens. A null target logs a warning and returns an inactive handle; a GameObject
// without a Transform likewise.
// Scale, LocalRotate and LocalMove work on any Transform (a RectTransform included) and on the
// transform of a GameObject; they set local values (local position, Euler angles, scale).
TweenHandle FillAmount(Image* target, float endValue, float duration);
TweenHandle Scale(Transform* target, Vector3 endValue, float duration);
TweenHandle Scale(Transform* target, float endValue, float duration);
TweenHandle Scale(GameObject* target, Vector3 endValue, float duration);
TweenHandle Scale(GameObject* target, float endValue, float duration);
TweenHandle LocalRotate(Transform* target, Vector3 endValue, float duration,
                        RotateMode mode = RotateMode::Fast);
TweenHandle LocalRotate(GameObject* target, Vector3 endValue, float duration,
                        RotateMode mode = RotateMode::Fast);
TweenHandle LocalMove(Transform* target, Vector3 endValue, float duration);
TweenHandle LocalMove(GameObject* target, Vector3 endValue, float duration);
// World position, through whatever parents the target has when each frame is set.
TweenHandle Move(Transform* target, Vector3 endValue, float duration);
TweenHandle AnchorPos(RectTransform* target, Vector2 endValue, float duration);
// Alpha of a CanvasGroup, or of a Graphic's (Image, Text) colour.
TweenHandle Fade(CanvasGroup* target, float endValue, float duration);
TweenHandle Fade(Graphic* target, float endValue, float duration);

// Ends every tween of `target` (see TweenHandle::Kill); returns how many.
int Kill(const void* target, bool complete = false);
// Ends the tweens of the object and of its components.
int Kill(const GameObject* target, bool complete = false);
int KillAll(bool complete = false);
// Whether `target` has an active tween.
bool IsTweening(const void* target);
// Whether the object or one of its components has an active tween.
bool IsTweening(const GameObject* target);
// Active tweens.
int ActiveCount();

}  // namespace tween
}  // namespace sprout::engine

SPROUT_API_END
