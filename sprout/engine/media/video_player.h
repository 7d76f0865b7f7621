// VideoPlayer: plays a video file into a render target, headless.
//
// Nothing is decoded: preparing reads the file's container on a worker (engine/mp4_reader.h:
// duration from moov/mvhd, size from the video track's tkhd) and playback is a position on the
// game clock (scaled time), so a paused or slowed game pauses or slows the video. What the
// system relies on behaves as a player's would:
//   Prepare()  reads the container off the main thread; prepareCompleted is raised on the main
//              thread in a later frame, or errorReceived (also logged as a warning) for a file
//              that is missing, truncated or not a video. width/height/length are 0 until then.
//              Preparing again while a preparation runs does nothing; changing `url` and
//              preparing again drops the old preparation's outcome.
//   Play()     plays from the current time (prepares first when needed, then starts). At the
//              end, loopPointReached is raised: with isLooping the video goes on from the start,
//              otherwise it stops (isPlaying false, time 0) and Play starts it again.
//   Stop()     stops playback and sets the time to 0; the preparation stays.
// Deactivating the object or disabling the player stops playback and any preparation (their
// events are not raised). Handlers run on the main thread; a handler may call Play, Stop or
// destroy the player's object.
// REQUIRES: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sprout/engine/core/event.h"
#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/task.h"
#include "sprout/engine/media/texture.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class VideoPlayer : public Component {
 public:
  // A file path or a file:// URL.
  std::string url;
  // Where frames would go; the player only reads its size (the view sizes it to the video).
  std::shared_ptr<RenderTexture> targetTexture;
  bool isLooping = false;

  Event<VideoPlayer*> prepareCompleted;
  Event<VideoPlayer*> loopPointReached;
  Event<VideoPlayer*, const std::string&> errorReceived;

  void Prepare();
  void Play();
  void Stop();

  bool isPrepared() const { return prepared_; }
  bool isPlaying() const { return playing_; }
  // The video track's display size in pixels.
  int width() const { return width_; }
  int height() const { return height_; }
  // Seconds.
  double length() const { return length_; }
  // The playback position in seconds, 0 .. length.
  double time() const;

  void OnDisable() override;

 private:
  Task<> PrepareRun(std::string path, std::uint64_t generation);
  Task<> NotifyPrepared(std::uint64_t generation);
  void StartIfAsked(std::uint64_t generation);
  Task<> PlayRun(std::uint64_t run);
  void Fail(const std::string& message);

  bool preparing_ = false;
  bool prepared_ = false;
  bool playing_ = false;
  bool playWhenPrepared_ = false;
  int width_ = 0;
  int height_ = 0;
  double length_ = 0;
  double startedAt_ = 0;              // game time at which position 0 played
  double pausedAt_ = 0;               // the position while not playing
  std::uint64_t generation_ = 0;      // of preparations
  std::uint64_t playGeneration_ = 0;  // of playbacks
  std::string preparedUrl_;
  TaskHandle prepareTask_;
  TaskHandle playTask_;
};

}  // namespace sprout::engine

SPROUT_API_END
