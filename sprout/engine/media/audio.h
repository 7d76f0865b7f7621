// Audio clips, audio sources and the global volume.
//
// Sound is made by the mixer (audio_mixer.h) and an output (audio_output.h). An AudioClip is
// decoded from WAV (PCM 8/16/24/32-bit, float 32/64) or Ogg Vorbis: opening checks the headers and
// reads name-independent facts (channels, frequency, length); the samples are decoded on demand by
// GetData, so a minute of music costs its encoded size, not its PCM size. Clips are shared records
// (std::shared_ptr), main-thread or not: a clip is immutable once made, except `name`.
//
// An AudioSource plays a clip on the game clock (Time::timeD(), scaled): isPlaying() and time()
// are computed from the time Play() was called, so a 2-second clip started at t stops playing at
// exactly t + 2 (looping clips play until stopped). Play() on a paused source resumes it; on a
// playing or stopped one it starts from the beginning. Deactivating the object stops the source.
// Main thread only, like every component.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"

SPROUT_API_BEGIN

namespace sprout::engine {

enum class AudioType { UNKNOWN, WAV, OGGVORBIS };
enum class AudioClipLoadType { DecompressOnLoad, CompressedInMemory, Streaming };

class AudioClip {
 public:
  // A clip of silence (samples may be written with SetData), as games make for tones and tests.
  // Returns null (error logged) for channels outside 1..16, frequency <= 0 or lengthSamples < 0.
  static std::shared_ptr<AudioClip> Create(std::string name, int lengthSamples, int channels,
                                           int frequency, bool stream = false);
  // Opens encoded audio; `type` UNKNOWN picks the format by its signature. Returns null with a
  // readable reason in `error` (nothing logged) for foreign or corrupt data.
  static std::shared_ptr<AudioClip> Decode(std::string bytes, AudioType type = AudioType::UNKNOWN,
                                           std::string name = "", std::string* error = nullptr);

  std::string name;
  int channels() const { return channels_; }
  int frequency() const { return frequency_; }
  // Samples per channel.
  int samples() const { return samples_; }
  // Seconds.
  float length() const { return frequency_ > 0 ? float(double(samples_) / frequency_) : 0.0f; }
  AudioType sourceType() const { return type_; }
  AudioClipLoadType loadType = AudioClipLoadType::DecompressOnLoad;
  bool ambisonic = false;
  bool is3D = false;

  // Fills `out` with interleaved samples (-1..1) starting at sample frame `offsetSamples`; frames
  // past the end read as 0. False for a negative offset or data that no longer decodes.
  bool GetData(float* out, std::size_t count, int offsetSamples) const;
  // Only for clips made by Create: writes interleaved samples at `offsetSamples`.
  bool SetData(const float* data, std::size_t count, int offsetSamples);

 private:
  AudioClip() = default;
  AudioType type_ = AudioType::UNKNOWN;
  int channels_ = 0;
  int frequency_ = 0;
  int samples_ = 0;
  // WAV: where the sample data starts and how it is stored.
  std::size_t dataOffset_ = 0;
  int bitsPerSample_ = 0;
  bool isFloat_ = false;
  std::shared_ptr<const std::string> encoded_;
  std::vector<float> pcm_;  // Create()d clips
};

class AudioSource : public Component {
 public:
  bool loop = false;
  float volume = 1.0f;
  float pitch = 1.0f;
  bool mute = false;
  bool playOnAwake = true;
  float spatialBlend = 0.0f;  // 0: 2D

  const std::shared_ptr<AudioClip>& clip() const { return clip_; }
  // Changing the clip stops the source.
  void set_clip(std::shared_ptr<AudioClip> clip);

  void Play();
  void Stop();
  void Pause();
  void UnPause();
  // Playing and not past the end of a non-looping clip.
  bool isPlaying() const;
  // Position in the clip in seconds (0 when stopped).
  float time() const;
  void set_time(float seconds);

  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class AudioMixer;  // reads the exact position
  enum class State { Stopped, Playing, Paused };
  double Elapsed() const;  // seconds of clip played, unbounded
  std::shared_ptr<AudioClip> clip_;
  State state_ = State::Stopped;
  double startedAt_ = 0;  // game time at which position 0 would have played
  double pausedElapsed_ = 0;
};

// The listener: the global output volume (0..1) and pause switch. Reset to 1 / false by
// World::Reset.
class AudioListener : public Component {
 public:
  static float volume();
  static void set_volume(float v);  // clamped to 0..1; NaN is ignored
  static bool pause();
  static void set_pause(bool p);
};

}  // namespace sprout::engine

SPROUT_API_END
