// Where the mixer's sound goes in a running program: the audio device (SDL's audio, from a
// module loaded only when sound is wanted) and a WAV file.
//
// The device calls back on its own thread, the audio callback thread, which mixes from the
// latest snapshot; it follows the frame clock and jumps only when it has drifted further than
// kResyncSeconds from it. The file is paced by the frame clock instead: at the end of every
// frame it gets exactly (frame time x rate) frames, the ones the last frame's sources made, so
// sample n of the file is what played at n / rate seconds after the output started, whatever the
// clock (deterministic on the manual clock).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/status.h"
#include "sprout/engine/core/task.h"
#include "sprout/engine/media/audio_file_sink.h"
#include "sprout/engine/media/audio_mixer.h"

SPROUT_API_BEGIN

namespace sprout::engine {

// What the audio module gives: the default output device, float samples.
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // Opens the device and starts calling `fill(out, frames)` on its thread. The rate and buffer
  // the device settled on are in rate() and bufferFrames().
  virtual Status Open(int rate, int channels, int bufferFrames,
                      std::function<void(float* out, int frames)> fill) = 0;
  // Stops the callbacks (waiting for one that runs) and lets the device go.
  virtual void Close() = 0;
  virtual int rate() const = 0;
  virtual int bufferFrames() const = 0;
  virtual std::string driver() const = 0;
};
using CreateAudioDeviceFn = AudioDevice* (*)();
inline constexpr const char* kCreateAudioDeviceSymbol = "sprout_create_audio_device";
// Loads the audio module (SPROUT_AUDIO_MODULE, else next to the program) and makes a device.
Status LoadAudioDevice(std::unique_ptr<AudioDevice>* out);

class AudioOutput : public Component {
 public:
  static constexpr double kResyncSeconds = 0.1;

  struct Settings {
    std::filesystem::path file;  // a WAV file of what was played; empty: none
    bool device = false;         // sound through the audio device
    int rate = 48000;
    int channels = 2;
    int bufferFrames = 1024;
    std::unique_ptr<AudioDevice> backend;  // tests and benchmarks; null: the audio module
  };
  struct DeviceStats {
    int rate = 0, bufferFrames = 0;
    std::string driver;
    long long callbacks = 0;
    // Callbacks that came later than 1.5 buffers after the one before: the device ran dry.
    long long underruns = 0;
    double longestMixMs = 0;  // a callback's own time, from its start to its samples written
    double longestGapMs = 0;  // between two callbacks
  };

  // Makes the output object (kept across scene loads) with the outputs asked for, even when
  // some cannot be had: a file that cannot be created is the error returned (and logged; the
  // run goes on without it, and Close says so again); a device that cannot be had means no
  // sound (deviceError()), since a machine without one runs the same.
  static Status Open(Settings settings, AudioOutput** out);

  // The open output, or null (no sound asked for): where other media (a video's sound) add
  // their streams, `AudioOutput::Find()->mixer().AddStream(...)`. Main thread.
  static AudioOutput* Find();

  AudioMixer& mixer() { return *mixer_; }
  const AudioFileSink& file() const { return file_; }
  bool deviceOpen() const { return device_ != nullptr; }
  const std::string& deviceError() const { return deviceError_; }
  DeviceStats deviceStats() const;

  // Writes what is left and the file's header, and closes the device; also on destroy. The
  // status is the file's (a failed write: its cause).
  Status Close();

  void Start() override;
  void OnDestroy() override;

 private:
  struct DeviceSide;
  Task<> Pump();
  void WriteFile(double until);
  std::unique_ptr<AudioMixer> mixer_;
  AudioFileSink file_;
  bool fileOpen_ = false;
  double startedAt_ = 0;  // unscaled time of the file's first frame
  std::uint64_t written_ = 0;
  bool reported_ = false;
  bool closed_ = false;
  std::unique_ptr<AudioDevice> device_;
  std::shared_ptr<DeviceSide> side_;
  std::string deviceError_;
};

}  // namespace sprout::engine

SPROUT_API_END
