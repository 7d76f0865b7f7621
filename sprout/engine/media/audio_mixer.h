// The mixer: what every playing AudioSource and every external stream (a video's sound) sounds
// like, as interleaved float frames at the output rate.
//
// The main thread publishes a snapshot of the sources once a frame (Publish: clip, position at
// the frame's time, rate, gain, loop; the listener's volume and pause). An output (the audio
// device's thread, or the file sink) mixes from the latest snapshot with Mix, at any time on the
// frame clock: a source's position at time t is its position in the snapshot plus (t - the
// snapshot's time) at its rate, so what is heard follows isPlaying() and time(). Mixing never
// waits for a frame, and a frame never waits for mixing (the two share a pointer swap).
//
// Clips are read from their decoded data: WAV and made clips directly (they are PCM in memory),
// Ogg Vorbis clips from chunks decoded ahead on the thread pool (half a second each, the ones at
// and after each source's position; silent until the first is there).
// Clips of other rates are resampled linearly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "sprout/engine/core/event.h"
#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class AudioMixer;

// An external stream's place in the mixer. Destroying it removes the stream; once the
// destructor returns, the stream's function is never called again (it waits for a mix that is
// calling it). Main thread.
class AudioStream {
 public:
  ~AudioStream();
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;
  void SetVolume(float volume);  // clamped to 0..1; NaN is ignored
  void SetPaused(bool paused);

 private:
  friend class AudioMixer;
  struct Shared;
  AudioStream(std::weak_ptr<Shared> shared, std::uint64_t id) : shared_(shared), id_(id) {}
  std::weak_ptr<Shared> shared_;
  std::uint64_t id_;
};

class AudioMixer {
 public:
  // Writes up to `frames` frames of interleaved float at `rate` with `channels`; returns the
  // frames written (fewer: silence for the rest). Called on the output's thread.
  using StreamFn =
      std::function<std::size_t(float* out, std::size_t frames, int rate, int channels)>;
  // `rate` 8000..192000 and `channels` 1 or 2, else 48000 and 2.
  explicit AudioMixer(int rate = 48000, int channels = 2);
  ~AudioMixer();
  AudioMixer(const AudioMixer&) = delete;
  AudioMixer& operator=(const AudioMixer&) = delete;

  int rate() const { return rate_; }
  int channels() const { return channels_; }

  // Main thread, once a frame: the sources as they are now, at Time::unscaledTimeD().
  void Publish();
  // The unscaled game time of the last snapshot (0 before the first).
  double publishedAt() const;

  // Any thread (one at a time): `frames` frames for the unscaled game time `at` of the first.
  void Mix(float* out, std::size_t frames, double at);

  // Mixes `fn` into the output until the handle is destroyed or `owner` expires. Main thread.
  // `fn` runs on the output's thread and must not wait for the main thread (destroying the
  // handle waits for a call of it that runs).
  std::unique_ptr<AudioStream> AddStream(Life owner, StreamFn fn);

 private:
  struct Snapshot;
  struct Decoded;
  int rate_, channels_;
  std::shared_ptr<AudioStream::Shared> shared_;
  std::shared_ptr<Decoded> decoded_;
  std::map<const class AudioSource*, double> heard_;  // main thread: when each began
  mutable std::mutex snapMu_;  // guards only the pointer swap: no mixing under it
  std::shared_ptr<const Snapshot> snap_;
};

}  // namespace sprout::engine

SPROUT_API_END
