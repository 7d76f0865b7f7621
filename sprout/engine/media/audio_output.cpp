/*
 * Owns a mixer and carries its sound to a WAV file, a sound device or both. Open publishes a first
 * snapshot before either starts; from then on Pump, at the end of each frame, writes the file up
 * to the frame's time, publishes the next snapshot and re-anchors the device's clock. The device's
 * callback works only through DeviceSide, whose locks cover the values both threads use. Close
 * stops the device and then finishes the file.
 */
#include "sprout/engine/media/audio_output.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/program_dir.h"

namespace sprout::engine {

namespace {

constexpr const char* kAudioModuleFile = "libsprout_audio.so";

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Status LoadAudioDevice(std::unique_ptr<AudioDevice>* out) {
  return LoadProgramModuleObject(kAudioModuleFile, "SPROUT_AUDIO_MODULE", kCreateAudioDeviceSymbol,
                                 "the audio module", out);
}

// What the audio callback thread shares with the main thread.
struct AudioOutput::DeviceSide {
  AudioMixer* mixer = nullptr;
  // The frame clock as the main thread last saw it: unscaled game time against steady time.
  std::mutex anchorMu;
  // Read and written as a pair under anchorMu.
  double anchorGame = 0, anchorSteady = 0;
  // The callback thread's own.
  double cursor = -1;  // unscaled game time of the next frame to mix
  double lastCall = 0;
  std::mutex statsMu;  // also guards bufferSeconds, set once the device has opened
  double bufferSeconds = 0;
  DeviceStats stats;

  void Anchor(double game) {
    std::lock_guard<std::mutex> lock(anchorMu);
    anchorGame = game;
    anchorSteady = SteadySeconds();
  }

  // Estimates the game time from the last anchor: anchored at game 10.000, a callback 5 ms later
  // expects 10.005. The cursor normally runs on from the previous buffer instead, so callback
  // jitter makes no jumps, and is reset only when it drifts beyond kResyncSeconds.
  void Fill(float* out, int frames) {
    const double begin = SteadySeconds();
    double expected;
    {
      std::lock_guard<std::mutex> lock(anchorMu);
      expected = anchorGame + (begin - anchorSteady);
    }
    if (cursor < 0 || std::fabs(cursor - expected) > kResyncSeconds) cursor = expected;
    mixer->Mix(out, std::size_t(std::max(frames, 0)), cursor);
    cursor += double(frames) / mixer->rate();
    const double end = SteadySeconds();
    // Taken after Mix, so deviceStats() never waits for mixing.
    std::lock_guard<std::mutex> lock(statsMu);
    ++stats.callbacks;
    stats.longestMixMs = std::max(stats.longestMixMs, (end - begin) * 1000);
    if (lastCall > 0) {
      const double gap = begin - lastCall;
      stats.longestGapMs = std::max(stats.longestGapMs, gap * 1000);
      // With 1024 frames at 48000 (21.3 ms), a gap over 32 ms counts.
      if (bufferSeconds > 0 && gap > 1.5 * bufferSeconds) ++stats.underruns;
    }
    lastCall = begin;
  }
};

// `*out` is set even on failure. The returned status is the file's; a device failure only goes to
// deviceError_ and the log.
Status AudioOutput::Open(Settings settings, AudioOutput** out) {
  *out = nullptr;
  GameObject* go = GameObject::Create("[AudioOutput]");
  DontDestroyOnLoad(go);
  auto* o = go->AddComponent<AudioOutput>();
  o->mixer_ = std::make_unique<AudioMixer>(settings.rate, settings.channels);
  o->startedAt_ = Time::unscaledTimeD();
  o->mixer_->Publish();
  if (!settings.file.empty()) {
    if (Status st = o->file_.Open(settings.file, o->mixer_->rate(), o->mixer_->channels()); !st) {
      o->reported_ = true;
      Log::Error("Audio: " + st.message() + " (the run goes on without it)");
    } else {
      o->fileOpen_ = true;
    }
  }
  if (settings.device) {
    std::unique_ptr<AudioDevice> device = std::move(settings.backend);
    Status st = device ? Status::Ok() : LoadAudioDevice(&device);
    auto side = std::make_shared<DeviceSide>();
    side->mixer = o->mixer_.get();
    // Anchored before the device opens, since callbacks may begin inside Open.
    side->Anchor(o->startedAt_);
    // The device thread holds the side, not the output: Close() stops it before either goes.
    if (st)
      st = device->Open(o->mixer_->rate(), o->mixer_->channels(), settings.bufferFrames,
                        [side](float* buf, int frames) { side->Fill(buf, frames); });
    // Fill advances at the mixer's rate, so a device at another rate would play at the wrong
    // speed.
    if (st && device->rate() != o->mixer_->rate()) {
      device->Close();
      st = Status::Error(Status::Kind::Refused, "the device wants another rate");
    }
    if (st) {
      std::lock_guard<std::mutex> lock(side->statsMu);  // the callbacks have begun
      side->bufferSeconds = double(device->bufferFrames()) / device->rate();
      side->stats.rate = device->rate();
      side->stats.bufferFrames = device->bufferFrames();
      side->stats.driver = device->driver();
      o->device_ = std::move(device);
      o->side_ = side;
    } else {
      o->deviceError_ = st.message();
      Log::Info("Audio: no sound device: " + st.message());
    }
  }
  *out = o;
  return o->file_.status();
}

AudioOutput* AudioOutput::Find() {
  for (Component* c : World::LiveComponents())
    if (auto* o = dynamic_cast<AudioOutput*>(c); o && o->mixer_ && !o->closed_) return o;
  return nullptr;
}

AudioOutput::DeviceStats AudioOutput::deviceStats() const {
  if (!side_) return {};
  std::lock_guard<std::mutex> lock(side_->statsMu);
  return side_->stats;
}

void AudioOutput::Start() { StartCoroutine(Pump()); }

Task<> AudioOutput::Pump() {
  // The file is written before Publish because the span up to `now` belongs to the previous
  // snapshot.
  for (;;) {
    co_await EndOfFrame();
    const double now = Time::unscaledTimeD();
    if (fileOpen_) WriteFile(now);
    mixer_->Publish();
    if (side_) side_->Anchor(now);
  }
}

void AudioOutput::WriteFile(double until) {
  const int rate = mixer_->rate(), ch = mixer_->channels();
  // Counted from the start, not added per frame, so rounding never builds up: at 8000 Hz, 1/60 s
  // frames give 133, 267, 400.
  const long long due = std::llround((until - startedAt_) * rate);
  const std::uint64_t target = due > 0 ? std::uint64_t(due) : 0;
  std::vector<float> buf;
  while (written_ < target && file_.status()) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(target - written_, 4096));
    buf.resize(n * std::size_t(ch));
    mixer_->Mix(buf.data(), n, startedAt_ + double(written_) / rate);
    file_.Write(buf.data(), n);
    written_ += n;
  }
  if (!file_.status() && !reported_) {
    reported_ = true;
    // The game goes on; only the file ends.
    Log::Error("Audio: " + file_.status().message() + " (the run goes on without it)");
  }
}

// May be called again, as OnDestroy does: device_ is then null and fileOpen_ false, so only the
// status is returned. side_ stays, keeping the statistics readable.
Status AudioOutput::Close() {
  closed_ = true;
  if (device_) {
    device_->Close();
    device_.reset();
  }
  if (fileOpen_) {
    WriteFile(Time::unscaledTimeD());
    fileOpen_ = false;
    if (Status st = file_.Close(); !st && !reported_) {
      reported_ = true;
      Log::Error("Audio: " + st.message());
    }
  }
  return file_.status();
}

void AudioOutput::OnDestroy() { (void)Close(); }

}  // namespace sprout::engine
