// Sound output on the real clock: a session of N seconds (default 60) at 60 frames a second with
// looping music, more looping voices and a click every half second, played through the audio
// device (SDL_AUDIODRIVER picks the driver: dummy or disk when the machine has no sound card).
// Prints the device's buffer latency, the callbacks, the underruns (a callback later than 1.5
// buffers after the one before), the longest callback (from its start to its samples written)
// and the main thread's cost of publishing the sources each frame and of mixing a frame's
// samples as the file sink does.
//   audio_output_bench_prog [SECONDS] [VOICES] [BUFFER_FRAMES]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/text.h"
#include "sprout/engine/media/audio.h"
#include "sprout/engine/media/audio_output.h"

namespace se = sprout::engine;

namespace {

std::shared_ptr<se::AudioClip> Tone(float seconds, float hz, int rate) {
  const int n = int(seconds * float(rate));
  auto c = se::AudioClip::Create("tone", n, 1, rate);
  std::vector<float> pcm(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    pcm[std::size_t(i)] = 0.1f * std::sin(2 * 3.14159265f * hz * float(i) / float(rate));
  (void)c->SetData(pcm.data(), pcm.size(), 0);
  return c;
}

// Publishing the sources is the main thread's only audio work: timed around the output's own
// end-of-frame step by timing a Publish of the same mixer each frame.
class Clicker : public se::Component {
 public:
  std::shared_ptr<se::AudioClip> click;
  se::AudioSource* source = nullptr;
  se::AudioMixer* mixer = nullptr;
  double longestPublishMs = 0, totalPublishMs = 0, longestFileMixMs = 0, totalFileMixMs = 0;
  std::vector<float> scratch;
  long frames = 0;
  void Update() override {
    if (std::fmod(se::Time::timeD(), 0.5) < se::Time::deltaTime()) source->Play();
    const auto t = std::chrono::steady_clock::now();
    mixer->Publish();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
    longestPublishMs = std::max(longestPublishMs, ms);
    totalPublishMs += ms;
    // What the file sink does on the main thread each frame: a frame's time of samples.
    const auto frameSamples = static_cast<std::size_t>(se::Time::unscaledDeltaTime() * 48000) + 1;
    scratch.resize(frameSamples * 2);
    const auto m = std::chrono::steady_clock::now();
    mixer->Mix(scratch.data(), frameSamples, se::Time::unscaledTimeD());
    const double mixMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m).count();
    longestFileMixMs = std::max(longestFileMixMs, mixMs);
    totalFileMixMs += mixMs;
    ++frames;
  }
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60, voices = 8, buffer = 1024;
  if (argc > 1) se::ParseDouble(argv[1], &seconds);
  if (argc > 2) se::ParseDouble(argv[2], &voices);
  if (argc > 3) se::ParseDouble(argv[3], &buffer);
  se::Log::SetConsole(se::Log::Console::Errors);
  se::Application::setTargetFrameRate(60);
  se::Engine::UseClock(std::make_unique<se::RealClock>());
  se::AudioOutput::Settings s;
  s.device = true;
  s.bufferFrames = int(buffer);
  se::AudioOutput* out = nullptr;
  (void)se::AudioOutput::Open(std::move(s), &out);
  if (!out->deviceOpen()) {
    std::printf("audio output: no device: %s\n", out->deviceError().c_str());
    return 1;
  }
  for (int i = 0; i < int(voices); ++i) {
    auto* src = se::GameObject::Create("voice")->AddComponent<se::AudioSource>();
    src->playOnAwake = false;
    src->loop = true;
    src->set_clip(Tone(2.0f, 220.0f + 55.0f * float(i), i % 2 ? 44100 : 22050));
    src->Play();
  }
  auto* clicker = se::GameObject::Create("clicker")->AddComponent<Clicker>();
  clicker->source = se::GameObject::Create("click")->AddComponent<se::AudioSource>();
  clicker->source->playOnAwake = false;
  clicker->source->set_clip(Tone(0.05f, 880.0f, 48000));
  clicker->mixer = &out->mixer();
  const auto t0 = std::chrono::steady_clock::now();
  se::Engine::Run([&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() >= seconds;
  });
  const se::AudioOutput::DeviceStats d = out->deviceStats();
  (void)out->Close();
  std::printf(
      "audio output (%s driver, %d Hz, %d voices + clicks, %.0f s): buffer %d frames = %.1f ms "
      "latency; %lld callbacks, %lld underruns; longest callback %.3f ms, longest gap %.1f ms; "
      "publish per frame %.3f ms mean, %.3f ms longest; a frame's mix for the file sink %.3f ms "
      "mean, %.3f ms longest (%ld frames)\n",
      d.driver.c_str(), d.rate, int(voices), seconds, d.bufferFrames,
      1000.0 * d.bufferFrames / std::max(d.rate, 1), d.callbacks, d.underruns, d.longestMixMs,
      d.longestGapMs, clicker->totalPublishMs / double(std::max(clicker->frames, 1L)),
      clicker->longestPublishMs, clicker->totalFileMixMs / double(std::max(clicker->frames, 1L)),
      clicker->longestFileMixMs, clicker->frames);
  se::World::Reset();
  return d.underruns == 0 ? 0 : 3;
}
