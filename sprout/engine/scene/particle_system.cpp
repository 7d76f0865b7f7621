/*
 * Simulates particles as a list of ages, with flags for playing, emitting and paused. The public
 * calls go through ForEach to one system or a whole subtree, and Update feeds frame time to
 * Simulate, which ages and removes particles before it emits new ones. Updates are requested when
 * a run begins or resumes and given up once nothing is left to advance, so a change that sets the
 * clock going must request them again.
 */
#include "sprout/engine/scene/particle_system.h"

#include <algorithm>
#include <cmath>

#include "sprout/engine/core/engine.h"

namespace sprout::engine {

namespace {

// Turns NaN, infinities and negative settings into 0, so the arithmetic in Simulate stays finite.
float NonNegative(float v) { return std::isfinite(v) && v > 0 ? v : 0.0f; }

// Depth first, with an object's own systems ahead of those on its children.
void CollectSystems(GameObject* obj, std::vector<Ref<ParticleSystem>>& out) {
  for (ParticleSystem* p : obj->GetComponents<ParticleSystem>()) out.emplace_back(p);
  for (GameObject* child : obj->children()) CollectSystems(child, out);
}

}  // namespace

template <class F>
void ParticleSystem::ForEach(bool withChildren, F fn) {
  if (!withChildren || !gameObject()) {
    fn(*this);
    return;
  }
  // Collected first: a call may change the tree (a callback of another component).
  std::vector<Ref<ParticleSystem>> systems;
  CollectSystems(gameObject(), systems);
  for (auto& p : systems)
    if (p) fn(*p);
}

void ParticleSystem::Play(bool withChildren) {
  ForEach(withChildren, [](ParticleSystem& p) { p.PlayOne(); });
}

void ParticleSystem::Stop(bool withChildren, ParticleSystemStopBehavior behavior) {
  ForEach(withChildren, [behavior](ParticleSystem& p) { p.StopOne(behavior); });
}

void ParticleSystem::Pause(bool withChildren) {
  ForEach(withChildren, [](ParticleSystem& p) {
    if (p.playing_) p.paused_ = true;
  });
}

void ParticleSystem::Clear(bool withChildren) {
  ForEach(withChildren, [](ParticleSystem& p) {
    p.ages_.clear();
    // A run that had stopped emitting has nothing left to wait for.
    if (p.playing_ && !p.emitting_) p.playing_ = false;
  });
}

void ParticleSystem::PlayOne() {
  // A system that cannot be stepped would report playing for ever.
  if (!isActiveAndEnabled()) return;
  // Resuming keeps the clock, the carry and playCount_; only a new run resets them.
  if (playing_ && paused_) {
    paused_ = false;
    SetWantsUpdate(true);
    return;
  }
  if (playing_) return;
  playing_ = emitting_ = true;
  paused_ = false;
  time_ = 0;
  pendingEmission_ = 0;
  ++playCount_;
  // Emitted here rather than in the next update, so particleCount() is right as soon as Play
  // returns.
  Emit(emission.burstCount);
  SetWantsUpdate(true);
}

void ParticleSystem::StopOne(ParticleSystemStopBehavior behavior) {
  playing_ = emitting_ = paused_ = false;
  pendingEmission_ = 0;
  time_ = 0;
  if (behavior == ParticleSystemStopBehavior::StopEmittingAndClear) ages_.clear();
  // Particles left by StopEmitting still need updates to age and die.
  SetWantsUpdate(!ages_.empty());
}

void ParticleSystem::Emit(int n) {
  // Never below 0, even if maxParticles was lowered under the live count, so the clamp keeps a
  // valid range. With 5 allowed and none alive, a burst of 12 gives 5.
  const int room = std::max(0, main.maxParticles - int(ages_.size()));
  ages_.insert(ages_.end(), std::size_t(std::clamp(n, 0, room)), 0.0f);
}

void ParticleSystem::Start() {
  hasStarted_ = true;
  if (main.playOnAwake) PlayOne();
}

void ParticleSystem::OnEnable() {
  // Before Start has run this does nothing, which leaves the first play to Start.
  if (hasStarted_ && main.playOnAwake) PlayOne();
}

void ParticleSystem::OnDisable() { StopOne(ParticleSystemStopBehavior::StopEmittingAndClear); }

void ParticleSystem::Update() {
  if (!paused_) Simulate(main.useUnscaledTime ? Time::unscaledDeltaTime() : Time::deltaTime());
  if (paused_ || (!playing_ && ages_.empty())) SetWantsUpdate(false);
}

void ParticleSystem::Simulate(float dt) {
  dt = NonNegative(dt);
  const float lifetime = NonNegative(main.startLifetime);
  for (float& a : ages_) a += dt;
  std::erase_if(ages_, [lifetime](float a) { return a >= lifetime; });
  if (!playing_ || !emitting_) {
    if (playing_ && ages_.empty()) playing_ = false;  // the finished run's last particle is gone
    return;
  }
  const float duration = NonNegative(main.duration);
  float step = dt;
  // The last step emits only for the time left: at 0.9 of a 1 second run, a 0.25 step counts as
  // 0.1.
  if (!main.loop && time_ + step >= duration) step = std::max(0.0f, duration - time_);
  // Capped, so an absurd rate cannot run the carry up to infinity.
  pendingEmission_ = std::min(pendingEmission_ + NonNegative(emission.rateOverTime) * step,
                              float(std::max(main.maxParticles, 0)) + 1);
  // Whole particles go out and the fraction waits: 10 a second over 0.25 seconds is 2.5, so 2 are
  // emitted and 0.5 is carried.
  const int whole = int(pendingEmission_);
  pendingEmission_ -= float(whole);
  Emit(whole);
  time_ += dt;
  // Handled apart because subtracting a zero duration in the loop below would never end it.
  if (duration <= 0) {
    time_ = 0;
    emitting_ = main.loop;
  } else if (time_ >= duration) {
    if (main.loop) {
      // One burst per loop begun in this step (a long frame may span several).
      while (time_ >= duration) {
        // The remainder is kept: 2.5 seconds with a duration of 1 gives two bursts and leaves 0.5.
        time_ -= duration;
        Emit(emission.burstCount);
      }
    } else {
      time_ = duration;
      emitting_ = false;
    }
  }
  // Ends a run in the same step when emission stops with no particle alive.
  if (!emitting_ && ages_.empty()) playing_ = false;
}

}  // namespace sprout::engine
