#include "sprout/engine/media/video_player.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/media/audio_mixer.h"
#include "sprout/engine/media/audio_output.h"
#include "sprout/engine/media/mp4_reader.h"
#include "sprout/engine/media/video_decoder.h"

namespace sprout::engine {

namespace {

// Decoded frames waiting to be shown: enough to ride out a slow decode, few enough that a 4K
// stream stays at a few hundred MB at worst.
constexpr std::size_t kRingFrames = 3;
constexpr int kAudioBufferSeconds = 2;

std::string PathOf(const std::string& url) {
  constexpr std::string_view kFile = "file://";
  return url.starts_with(kFile) ? url.substr(kFile.size()) : url;
}

struct Queued {
  DecodedFrame frame;
  std::uint64_t serial = 0;
  int epoch = 0;
};

}  // namespace

// The decoded sound waiting for ReadAudio; `serial` names the preparation it belongs to.
struct VideoPlayer::Sound {
  std::mutex mu;
  std::deque<float> samples;
  int rate = 48000;
  int channels = 2;
  bool hasAudio = false;
  std::uint64_t serial = 0;
};

// What the decode jobs and the main thread share. `decoder` and the decoder* fields belong to
// the one job in flight (`busy`); the rest is guarded by `mu` (pictures) or sound->mu (sound).
struct VideoPlayer::Playback {
  VideoDecoder decoder;
  std::uint64_t decoderSerial = 0;
  int decoderEpoch = 0;
  int decoderEpochFrames = 0;

  std::mutex mu;
  std::deque<Queued> ring;
  // Pixel buffers the target gave back, reused by the decoder: no 8 MB allocation, page faults
  // and unmapping for each full-HD frame.
  std::vector<std::vector<std::uint8_t>> spare;
  std::uint64_t serial = 0;  // bumped by a restart: frames of an older serial are dropped
  bool busy = false;
  bool closed = false;
  Status error;

  std::shared_ptr<Sound> sound;
  std::uint64_t soundSerial = 0;

  // Decodes until the ring is full; on a worker.
  static void DecodeAhead(const std::shared_ptr<Playback>& pb) {
    for (;;) {
      std::uint64_t serial = 0;
      {
        std::lock_guard lock(pb->mu);
        if (pb->closed || !pb->error.ok() || pb->ring.size() >= kRingFrames) break;
        serial = pb->serial;
      }
      Status st;
      if (serial != pb->decoderSerial) {
        st = pb->decoder.Rewind();
        pb->decoderSerial = serial;
        pb->decoderEpoch = 0;
        pb->decoderEpochFrames = 0;
      }
      int rate = 0, channels = 0;
      {
        std::lock_guard lock(pb->sound->mu);
        rate = pb->sound->rate, channels = pb->sound->channels;
      }
      pb->decoder.SetAudioFormat(rate, channels);
      DecodedFrame frame;
      {
        std::lock_guard lock(pb->mu);
        if (!pb->spare.empty()) {
          frame.rgba = std::move(pb->spare.back());
          pb->spare.pop_back();
        }
      }
      bool end = false;
      if (st) st = pb->decoder.Next(&frame, &end);
      pb->TakeAudio(rate, channels);
      if (st && end) {
        // Straight on to the next pass: a loop or a replay shows its first frame without a gap.
        if (pb->decoderEpochFrames == 0) st = Status::Error(Status::Kind::Corrupt, "no frames");
        if (st) st = pb->decoder.Rewind();
        ++pb->decoderEpoch;
        pb->decoderEpochFrames = 0;
      }
      std::lock_guard lock(pb->mu);
      if (!st) {
        pb->error = st;
        break;
      }
      if (end) continue;
      ++pb->decoderEpochFrames;
      if (serial == pb->serial) pb->ring.push_back({std::move(frame), serial, pb->decoderEpoch});
    }
    std::lock_guard lock(pb->mu);
    pb->busy = false;
  }

  void TakeAudio(int rate, int channels) {
    std::vector<float>& got = decoder.audio;
    if (got.empty()) return;
    Sound& s = *sound;
    std::lock_guard lock(s.mu);
    if (rate == s.rate && channels == s.channels && soundSerial == s.serial) {
      s.samples.insert(s.samples.end(), got.begin(), got.end());
      const std::size_t cap = std::size_t(kAudioBufferSeconds) * std::size_t(rate) * channels;
      if (s.samples.size() > cap)
        s.samples.erase(s.samples.begin(),
                        s.samples.begin() + std::ptrdiff_t(s.samples.size() - cap));
    }
    got.clear();
  }

  // Starts a decode job unless one runs or the ring is full; main thread.
  static void Pump(const std::shared_ptr<Playback>& pb) {
    {
      std::lock_guard lock(pb->mu);
      if (pb->busy || pb->closed || !pb->error.ok() || pb->ring.size() >= kRingFrames) return;
      pb->busy = true;
    }
    ThreadPool::Shared().Submit([pb] { DecodeAhead(pb); });
  }
};

struct VideoPlayer::Prepared {
  Status status;
  Mp4Info info;
  std::shared_ptr<Playback> playback;
  DecodedFrame first;
};

VideoPlayer::VideoPlayer() : sound_(std::make_shared<Sound>()) {}
VideoPlayer::~VideoPlayer() = default;

void VideoPlayer::Prepare() {
  if (preparing_ && preparedUrl_ == url) return;
  if (prepareTask_.IsRunning()) StopCoroutine(prepareTask_);
  if (prepared_ && preparedUrl_ == url) {
    // Already prepared for this file: the event comes in a later frame, as after a preparation.
    prepareTask_ = StartCoroutine(NotifyPrepared(++generation_));
    return;
  }
  if (playing_) Stop();
  prepared_ = false;
  preparing_ = true;
  width_ = height_ = 0;
  length_ = 0;
  frameCount_ = 0;
  frameTime_ = -1;
  preparedUrl_ = url;
  if (playback_) {
    std::lock_guard lock(playback_->mu);
    playback_->closed = true;
  }
  playback_.reset();
  {
    std::lock_guard lock(sound_->mu);
    ++sound_->serial;
    sound_->samples.clear();
    sound_->hasAudio = false;
  }
  prepareTask_ = StartCoroutine(PrepareRun(PathOf(url), ++generation_));
}

Task<> VideoPlayer::NotifyPrepared(std::uint64_t generation) {
  co_await NextFrame();
  if (generation != generation_) co_return;
  prepareCompleted.Invoke(this);
  StartIfAsked(generation);
}

void VideoPlayer::StartIfAsked(std::uint64_t generation) {
  if (playWhenPrepared_ && prepared_ && generation == generation_) {
    playWhenPrepared_ = false;
    Play();
  }
}

Task<> VideoPlayer::PrepareRun(std::string path, std::uint64_t generation) {
  // On a worker: reading a large file on a slow disk, and decoding, must not hold a frame.
  std::shared_ptr<Sound> sound = sound_;
  std::uint64_t soundSerial = 0;
  {
    std::lock_guard lock(sound->mu);
    soundSerial = sound->serial;
  }
  std::function<Prepared()> open = [path, sound, soundSerial] {
    Prepared p;
    p.status = ReadMp4Info(path, &p.info);
    if (!p.status) return p;
    auto pb = std::make_shared<Playback>();
    pb->sound = sound;
    pb->soundSerial = soundSerial;
    int rate = 0, channels = 0;
    {
      std::lock_guard lock(sound->mu);
      rate = sound->rate, channels = sound->channels;
    }
    pb->decoder.SetAudioFormat(rate, channels);
    p.status = pb->decoder.OpenFile(path);
    bool end = false;
    if (p.status) p.status = pb->decoder.Next(&p.first, &end);
    if (p.status && end) p.status = Status::Error(Status::Kind::Corrupt, "no frame decodes");
    if (!p.status) return p;
    pb->TakeAudio(rate, channels);  // the sound that came with the first picture
    pb->decoderEpochFrames = 1;
    p.playback = std::move(pb);
    return p;
  };
  Prepared p = co_await InBackground(std::move(open));
  if (generation != generation_) co_return;
  preparing_ = false;
  if (!p.status) {
    Fail("VideoPlayer cannot play " + path + ": " + p.status.message());
    co_return;
  }
  prepared_ = true;
  playback_ = std::move(p.playback);
  const VideoStreamInfo& info = playback_->decoder.info();
  width_ = info.width;
  height_ = info.height;
  length_ = info.end;
  frameCount_ = info.frameCount;
  epoch_ = 0;
  pausedAt_ = 0;
  {
    std::lock_guard lock(sound_->mu);
    sound_->hasAudio = info.hasAudio;
  }
  Upload(p.first);  // whatever its time: the first picture is what a prepared player shows
  Playback::Pump(playback_);
  prepareCompleted.Invoke(this);
  StartIfAsked(generation);
}

bool VideoPlayer::Present(double position) {
  if (!playback_) return true;
  std::optional<DecodedFrame> due;
  Status error;
  {
    std::lock_guard lock(playback_->mu);
    auto& ring = playback_->ring;
    while (!ring.empty() &&
           (ring.front().serial != playback_->serial || ring.front().epoch < epoch_))
      ring.pop_front();
    // The latest frame whose time has come; earlier ones were missed and are skipped.
    while (!ring.empty() && ring.front().epoch == epoch_ &&
           ring.front().frame.pts <= position + 1e-6) {
      due = std::move(ring.front().frame);
      ring.pop_front();
    }
    error = playback_->error;
  }
  if (due) Upload(*due);
  if (!error) {
    playing_ = false;
    Listen(false);
    ++playGeneration_;
    Fail("VideoPlayer cannot play " + PathOf(preparedUrl_) + ": " + error.message());
    return false;
  }
  Playback::Pump(playback_);
  return true;
}

void VideoPlayer::Upload(DecodedFrame& frame) {
  frameTime_ = frame.pts;
  // Handed over, not copied: a full-HD frame is 8 MB, and the frame loop is waiting.
  if (!targetTexture) return;
  std::vector<std::uint8_t> previous;
  previous.swap(targetTexture->pixels);
  if (!targetTexture->Adopt(frame.width, frame.height, std::move(frame.rgba))) {
    previous.swap(targetTexture->pixels);
    return;
  }
  if (playback_ && previous.size() == targetTexture->pixels.size()) {
    std::lock_guard lock(playback_->mu);
    if (playback_->spare.size() < 2) playback_->spare.push_back(std::move(previous));
  }
}

void VideoPlayer::Fail(const std::string& message) {
  playWhenPrepared_ = false;
  Log::Warning(message);
  errorReceived.Invoke(this, message);
}

void VideoPlayer::Play() {
  if (!prepared_ || preparedUrl_ != url) {
    playWhenPrepared_ = true;
    Prepare();
    return;
  }
  if (playing_) return;
  playing_ = true;
  startedAt_ = Time::timeD() - pausedAt_;
  Listen(true);
  playTask_ = StartCoroutine(PlayRun(++playGeneration_));
}

Task<> VideoPlayer::PlayRun(std::uint64_t run) {
  // `run` tells this playback from a later one that a loopPointReached handler may start.
  // Every frame: the picture due now, and the end when it has come.
  while (playing_ && run == playGeneration_) {
    const double played = Time::timeD() - startedAt_;
    if (played >= length_) {
      const double passes = std::floor(played / length_);
      epoch_ += int(passes);  // the decoder goes on from the start after the last frame
      if (isLooping) {
        // One loop point per frame, however long the frame was.
        startedAt_ += length_ * passes;
      } else {
        playing_ = false;
        pausedAt_ = 0;
        Listen(false);
      }
      loopPointReached.Invoke(this);
      if (!playing_ || run != playGeneration_) co_return;
      continue;
    }
    if (!Present(played)) co_return;
    co_await NextFrame();
  }
}

void VideoPlayer::Restart() {
  // Back to the first frame: what was decoded ahead belongs to the old position.
  epoch_ = 0;
  if (!playback_) return;
  {
    std::lock_guard lock(playback_->mu);
    ++playback_->serial;
    playback_->ring.clear();
  }
  {
    std::lock_guard lock(sound_->mu);
    sound_->samples.clear();
  }
  Playback::Pump(playback_);
}

void VideoPlayer::Stop() {
  playWhenPrepared_ = false;
  const bool moved = playing_ || pausedAt_ != 0;
  playing_ = false;
  ++playGeneration_;
  pausedAt_ = 0;
  Listen(false);
  if (playTask_.IsRunning()) StopCoroutine(playTask_);
  if (moved) Restart();
}

double VideoPlayer::time() const {
  if (!playing_) return pausedAt_;
  return std::clamp(Time::timeD() - startedAt_, 0.0, length_);
}

std::size_t VideoPlayer::ReadAudio(float* out, std::size_t frames, int rate, int channels) {
  return ReadSound(*sound_, out, frames, rate, channels);
}

std::size_t VideoPlayer::ReadSound(Sound& s, float* out, std::size_t frames, int rate,
                                   int channels) {
  if (!out || rate < 8000 || rate > 192000 || channels < 1 || channels > 8) return 0;
  // Held by the others only to append or clear: never for a decode.
  std::lock_guard lock(s.mu);
  if (!s.hasAudio) return 0;
  if (rate != s.rate || channels != s.channels) {
    s.rate = rate;
    s.channels = channels;
    s.samples.clear();
    return 0;
  }
  const std::size_t n = std::min(frames, s.samples.size() / std::size_t(channels));
  const std::size_t count = n * std::size_t(channels);
  std::copy_n(s.samples.begin(), count, out);
  s.samples.erase(s.samples.begin(), s.samples.begin() + std::ptrdiff_t(count));
  return n;
}

void VideoPlayer::Listen(bool on) {
  if (!on) {
    heard_.reset();  // returns once no mix is reading the sound
    return;
  }
  AudioOutput* output = AudioOutput::Find();
  if (heard_ || !output) return;
  // The stream holds the sound, not the player: the output's thread may call it at any time.
  heard_ = output->mixer().AddStream(
      LifeToken(), [sound = sound_](float* out, std::size_t frames, int rate, int channels) {
        return ReadSound(*sound, out, frames, rate, channels);
      });
}

void VideoPlayer::OnDisable() {
  // The tasks stop with the object; what they were doing must not look as if it still runs.
  if (preparing_) {
    preparing_ = false;
    preparedUrl_.clear();
  }
  ++generation_;
  if (prepareTask_.IsRunning()) StopCoroutine(prepareTask_);
  playWhenPrepared_ = false;
  if (playing_) {
    pausedAt_ = time();
    playing_ = false;
    ++playGeneration_;
    if (playTask_.IsRunning()) StopCoroutine(playTask_);
  }
  Listen(false);
}

void VideoPlayer::OnDestroy() {
  Listen(false);
  if (!playback_) return;
  {
    std::lock_guard lock(playback_->mu);
    playback_->closed = true;  // a job in flight ends at its next frame
  }
  // The decoder's contexts and the frames decoded ahead (megabytes each) are freed on a worker,
  // not in the frame that closes the view.
  ThreadPool::Shared().Submit([pb = std::move(playback_)] {});
}

}  // namespace sprout::engine
