// VideoDecoder: the pictures and sound of a video file, decoded with FFmpeg (libavformat,
// libavcodec, libswscale, libswresample), for the video player's workers.
//
// The file is read through our own read/seek callbacks (a file path or bytes in memory); the
// demuxer may open nothing else (no URLs, no other files a playlist or a reference names).
// Open() demuxes the whole file once without decoding, so the frame count and the true end (the
// last frame's presentation time plus its duration) are known before playback, then rewinds.
// Frames come out as RGBA (bottom row first, as in a RenderTexture) at the stream's size; a stream
// beyond kMaxFrameSide in either direction is refused (TooLarge), and so is a frame that changes to
// such a size later. Sound met on the way is decoded and resampled to interleaved float at the rate
// and channel count last set with SetAudioFormat, appended to `audio` for the caller to take.
// FFmpeg's own decoder threads are off (thread_count 1): decoding runs on the engine's workers.
// REQUIRES: one thread at a time (the player's decode job); not copyable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/status.h"

SPROUT_API_BEGIN

namespace sprout::engine {

struct DecodedFrame {
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, bottom row first
  int width = 0;
  int height = 0;
  double pts = 0;       // seconds from the start of the stream
  double duration = 0;  // seconds
};

struct VideoStreamInfo {
  int width = 0;
  int height = 0;
  int frameCount = 0;
  double end = 0;  // the last frame's pts + duration, in seconds
  bool hasAudio = false;
  int audioRate = 0;  // the stream's own
  int audioChannels = 0;
};

class VideoDecoder {
 public:
  static constexpr int kMaxFrameSide = 4096;

  VideoDecoder();
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // NotFound for a missing file, Corrupt for one the library cannot read or that has no video
  // (or no frame at all), TooLarge for a frame size beyond the cap.
  Status OpenFile(const std::filesystem::path& path);
  Status OpenBytes(std::shared_ptr<const std::string> bytes);
  const VideoStreamInfo& info() const { return info_; }

  // The next frame in presentation order; *end true (and `frame` untouched) after the last one.
  // Corrupt when the decoder refuses the stream.
  Status Next(DecodedFrame* frame, bool* end);
  // Back to the first frame (and the first sound).
  Status Rewind();

  // Interleaved float, clamped to 8000..192000 Hz and 1..8 channels; drops what was not taken.
  void SetAudioFormat(int rate, int channels);
  int audioRate() const { return audioRate_; }
  int audioChannels() const { return audioChannels_; }
  // Sound decoded so far, interleaved at the format above; the caller takes it (clear it).
  std::vector<float> audio;

 private:
  struct Impl;
  Status Open();
  std::unique_ptr<Impl> impl_;
  VideoStreamInfo info_;
  int audioRate_ = 48000;
  int audioChannels_ = 2;
};

}  // namespace sprout::engine

SPROUT_API_END
