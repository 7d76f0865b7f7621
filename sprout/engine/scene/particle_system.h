// ParticleSystem, headless: the play state, the clock and a particle count, without drawing.
//
// A run begins with Play: a burst of `emission.burstCount` particles at once, then
// `emission.rateOverTime` a second while it emits. A run that does not loop stops emitting after
// `main.duration` seconds and stays playing until its last particle has lived
// `main.startLifetime`; a looping run emits (with a burst each loop) until Stop. Play while
// playing does nothing; Play while paused resumes; any other Play begins a new run and counts in
// playCount(). Stop ends the run (its particles live on with StopEmitting, go at once with
// StopEmittingAndClear). The systems on child objects follow Play, Stop, Pause and Clear unless
// `withChildren` is false. Deactivating the object or disabling the component stops and clears
// it. `main.playOnAwake` plays it when it starts (its first frame, so settings made right after
// AddComponent count) and each later time it is enabled.
//
// The clock is game time (unscaled with main.useUnscaledTime), advanced in Update, so a paused or
// finished system asks for no frames. Main thread only, like every component.
#pragma once

#include <cstdint>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"

SPROUT_API_BEGIN

namespace sprout::engine {

enum class ParticleSystemStopBehavior { StopEmittingAndClear, StopEmitting };

class ParticleSystem : public Component {
 public:
  struct MainModule {
    float duration = 5;  // seconds of one run (one loop)
    bool loop = true;
    bool playOnAwake = true;
    bool useUnscaledTime = false;
    float startLifetime = 5;  // seconds each particle lives
    int maxParticles = 1000;  // alive at once; more are not emitted
  };
  struct EmissionModule {
    float rateOverTime = 10;  // particles a second while emitting
    int burstCount = 0;       // particles at the start of each run and loop
  };

  MainModule main;
  EmissionModule emission;

  void Play(bool withChildren = true);
  void Stop(bool withChildren = true,
            ParticleSystemStopBehavior behavior = ParticleSystemStopBehavior::StopEmitting);
  void Pause(bool withChildren = true);
  // Removes the live particles; the play state stays.
  void Clear(bool withChildren = true);

  // Between Play and the end of the run (Stop, or a finished run's last particle); paused counts.
  bool isPlaying() const { return playing_; }
  bool isEmitting() const { return playing_ && emitting_ && !paused_; }
  bool isPaused() const { return playing_ && paused_; }
  // Not playing and no particle left.
  bool isStopped() const { return !playing_ && ages_.empty(); }
  // Seconds into the current loop.
  float time() const { return time_; }
  int particleCount() const { return int(ages_.size()); }
  // Runs begun by Play since the component was made.
  std::int64_t playCount() const { return playCount_; }

  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

 private:
  template <class F>
  void ForEach(bool withChildren, F fn);
  void PlayOne();
  void StopOne(ParticleSystemStopBehavior behavior);
  void Emit(int n);
  void Simulate(float dt);

  bool playing_ = false;
  bool emitting_ = false;
  bool paused_ = false;
  bool hasStarted_ = false;
  float time_ = 0;
  float pendingEmission_ = 0;  // fraction of a particle carried to the next frame
  std::vector<float> ages_;    // seconds each live particle has lived
  std::int64_t playCount_ = 0;
};

}  // namespace sprout::engine

SPROUT_API_END
