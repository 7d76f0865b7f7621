#include "sprout/engine/media/video_player.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/media/mp4_reader.h"

namespace sprout::engine {

namespace {

std::string PathOf(const std::string& url) {
  constexpr std::string_view kFile = "file://";
  return url.starts_with(kFile) ? url.substr(kFile.size()) : url;
}

struct Prepared {
  Status status;
  Mp4Info info;
};

}  // namespace

void VideoPlayer::Prepare() {
  if (preparing_ && preparedUrl_ == url) return;
  if (prepareTask_.IsRunning()) StopCoroutine(prepareTask_);
  if (prepared_ && preparedUrl_ == url) {
    // Already prepared for this file: the event comes in a later frame, as after a preparation.
    prepareTask_ = StartCoroutine(NotifyPrepared(++generation_));
    return;
  }
  prepared_ = false;
  preparing_ = true;
  width_ = height_ = 0;
  length_ = 0;
  preparedUrl_ = url;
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
  // The container is read on a worker: a large file on a slow disk must not hold a frame.
  std::function<Prepared()> read = [path] {
    Prepared p;
    p.status = ReadMp4Info(path, &p.info);
    return p;
  };
  Prepared p = co_await InBackground(std::move(read));
  if (generation != generation_) co_return;
  preparing_ = false;
  if (!p.status) {
    Fail("VideoPlayer cannot play " + path + ": " + p.status.message());
    co_return;
  }
  prepared_ = true;
  width_ = p.info.width;
  height_ = p.info.height;
  length_ = p.info.duration;
  pausedAt_ = 0;
  prepareCompleted.Invoke(this);
  StartIfAsked(generation);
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
  playTask_ = StartCoroutine(PlayRun(++playGeneration_));
}

Task<> VideoPlayer::PlayRun(std::uint64_t run) {
  // `run` tells this playback from a later one that a loopPointReached handler may start.
  while (playing_ && run == playGeneration_) {
    const double left = length_ - (Time::timeD() - startedAt_);
    if (left > 0) co_await Seconds(float(left));
    if (!playing_ || run != playGeneration_) co_return;
    const double played = Time::timeD() - startedAt_;
    if (played < length_) continue;  // float rounding left a sliver
    if (isLooping) {
      // One loop point per frame, however long the frame was.
      startedAt_ += length_ * std::floor(played / length_);
    } else {
      playing_ = false;
      pausedAt_ = 0;
    }
    loopPointReached.Invoke(this);
  }
}

void VideoPlayer::Stop() {
  playWhenPrepared_ = false;
  playing_ = false;
  ++playGeneration_;
  pausedAt_ = 0;
  if (playTask_.IsRunning()) StopCoroutine(playTask_);
}

double VideoPlayer::time() const {
  if (!playing_) return pausedAt_;
  return std::clamp(Time::timeD() - startedAt_, 0.0, length_);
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
}

}  // namespace sprout::engine
