// The audio module: SDL2's audio output. Loaded only when sound is wanted; SDL's audio
// subsystem is started here and stopped when the device closes (SDL_AUDIODRIVER picks the
// driver, as SDL documents; "dummy" and "disk" need no hardware).
#include <SDL.h>

#include <functional>
#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/media/audio_output.h"

namespace {

using sprout::engine::Status;

// Open starts the subsystem, then the device, and Close undoes both in reverse. SDL calls Callback
// on its own audio thread, so `fill_` runs there.
class SdlAudioDevice : public sprout::engine::AudioDevice {
 public:
  ~SdlAudioDevice() override { Close(); }

  Status Open(int rate, int channels, int bufferFrames,
              std::function<void(float*, int)> fill) override {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
      return Status::Error(Status::Kind::NotFound, std::string("SDL audio: ") + SDL_GetError());
    // Set before anything else can fail, so Close on the error path gives back the subsystem.
    inited_ = true;
    fill_ = std::move(fill);
    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_F32SYS;
    want.channels = Uint8(channels);
    want.samples = Uint16(bufferFrames);
    want.callback = &SdlAudioDevice::Callback;
    want.userdata = this;
    // Only the buffer size may differ from the request; SDL converts the rate, format and channels
    // if the hardware needs others.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device_ == 0) {
      // The message is taken before Close, whose SDL calls could replace it.
      Status st =
          Status::Error(Status::Kind::NotFound, std::string("SDL audio: ") + SDL_GetError());
      Close();
      return st;
    }
    rate_ = have.freq;
    buffer_ = have.samples;
    channels_ = have.channels;
    const char* d = SDL_GetCurrentAudioDriver();
    driver_ = d ? d : "";
    // SDL opens devices paused. Starting last ensures that `channels_` is set before the first
    // callback reads it.
    SDL_PauseAudioDevice(device_, 0);
    return Status::Ok();
  }

  void Close() override {
    // The device goes before its subsystem; clearing the fields makes a second Close do nothing.
    if (device_ != 0) SDL_CloseAudioDevice(device_);  // waits for a callback that runs
    device_ = 0;
    if (inited_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    inited_ = false;
  }

  int rate() const override { return rate_; }
  int bufferFrames() const override { return buffer_; }
  std::string driver() const override { return driver_; }

 private:
  static void Callback(void* self, Uint8* stream, int len) {
    auto* d = static_cast<SdlAudioDevice*>(self);
    // Bytes to frames: 4096 bytes of stereo are 4096 / 4 / 2 = 512 frames.
    const int frames = len / int(sizeof(float)) / (d->channels_ > 0 ? d->channels_ : 1);
    d->fill_(reinterpret_cast<float*>(stream), frames);
  }
  bool inited_ = false;
  SDL_AudioDeviceID device_ = 0;
  std::function<void(float*, int)> fill_;
  int rate_ = 0, buffer_ = 0, channels_ = 0;
  std::string driver_;
};

}  // namespace

// C linkage keeps the exported name unmangled, so it can be looked up by name. The caller owns the
// returned device.
extern "C" SPROUT_EXPORT sprout::engine::AudioDevice* sprout_create_audio_device() {
  return new SdlAudioDevice();
}
