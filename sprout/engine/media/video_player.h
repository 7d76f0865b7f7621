// VideoPlayer: plays a video file into a render target, headless.
//
// Preparing checks the file's container on a worker (engine/mp4_reader.h), then opens it with the
// decoder (engine/media/video_decoder.h: H.264 and whatever else the library decodes), learns
// the frame count and the true end, and decodes the first frame. Playback is a position on the
// game clock (scaled time), so a paused or slowed game pauses or slows the video; decoding runs
// on the shared pool's workers a few frames ahead (a small ring), and each frame the player puts
// the frame due at its position into targetTexture (resized to the video). A frame not decoded
// in time leaves the last one on screen; the end never waits for the decoder.
//   Prepare()  prepareCompleted is raised on the main thread in a later frame, with the first
//              frame already in targetTexture, or errorReceived (also logged as a warning) for a
//              file that is missing, truncated, not a video, one the decoder refuses, or a frame
//              beyond VideoDecoder::kMaxFrameSide. width/height/length are 0 until then.
//              Preparing again while a preparation runs does nothing; changing `url` and
//              preparing again drops the old preparation's outcome.
//   Play()     plays from the current time (prepares first when needed, then starts). At the
//              end (the last frame's time plus its duration), loopPointReached is raised: with
//              isLooping the video goes on from the start, otherwise it stops (isPlaying false,
//              time 0) and Play starts it again.
//   Stop()     stops playback and sets the time to 0; the preparation stays, the last frame
//              stays in the target.
// A stream that fails while playing raises errorReceived and stops. While it plays, its sound
// goes to the open audio output's mixer (AudioOutput::Find(); nothing when no sound was asked
// for), at the output's rate, under the listener's volume and pause.
// Deactivating the object or disabling the player stops playback and any preparation (their
// events are not raised). Handlers run on the main thread; a handler may call Play, Stop or
// destroy the player's object.
// REQUIRES: main thread only, except ReadAudio.
#pragma once

#include <cstddef>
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

struct DecodedFrame;

class VideoPlayer : public Component {
 public:
  VideoPlayer();
  ~VideoPlayer() override;

  // A file path or a file:// URL.
  std::string url;
  // Where frames go; the player sets it to the video's size.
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
  // Seconds: the last frame's presentation time plus its duration.
  double length() const { return length_; }
  // The playback position in seconds, 0 .. length.
  double time() const;
  // Frames in the video stream (0 until prepared).
  int frameCount() const { return frameCount_; }
  // The presentation time of the frame in targetTexture, or -1 before the first one.
  double frameTime() const { return frameTime_; }

  // The video's sound, decoded as its pictures are: up to `frames` frames of interleaved float
  // at `rate` Hz and `channels` channels into `out`; returns how many were written, fewer (or 0)
  // when not decoded yet or the video has no sound. A new rate or channel count drops what was
  // decoded for the old one. Any thread; never waits for the decoder. At most two seconds of
  // sound wait to be read; older sound is dropped.
  // REQUIRES: the player is alive for the call (a caller on another thread stops calling
  // before the player's object is destroyed).
  std::size_t ReadAudio(float* out, std::size_t frames, int rate, int channels);

  void OnDisable() override;
  void OnDestroy() override;

 private:
  Task<> PrepareRun(std::string path, std::uint64_t generation);
  Task<> NotifyPrepared(std::uint64_t generation);
  void StartIfAsked(std::uint64_t generation);
  Task<> PlayRun(std::uint64_t run);
  void Fail(const std::string& message);
  // Puts the frame due at `position` into the target and keeps the decoder ahead; false when
  // the stream failed (the error was raised).
  bool Present(double position);
  void Restart();

  void Upload(DecodedFrame& frame);
  // Mixes the video's sound into the open audio output while it plays (none when no sound was
  // asked for).
  void Listen(bool on);

  struct Playback;  // shared with the decode jobs
  struct Prepared;  // what a preparation's worker hands back
  struct Sound;     // shared with the decode jobs and ReadAudio's callers; lives as long
  static std::size_t ReadSound(Sound& s, float* out, std::size_t frames, int rate, int channels);
  std::shared_ptr<Playback> playback_;
  const std::shared_ptr<Sound> sound_;
  int epoch_ = 0;  // passes through the video since the last restart
  int frameCount_ = 0;
  double frameTime_ = -1;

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
  std::unique_ptr<class AudioStream> heard_;
};

}  // namespace sprout::engine

SPROUT_API_END
