// A WAV file of what an output played: 16-bit PCM at the mixer's rate and channels. The header
// is written first and its sizes are brought up to date on Close, so a run cut short leaves a
// file whose samples are all there (readers take the data chunk to the end of the file).
//
// A failed write (full disk, read-only mount) ends the file: status() has the cause, and later
// writes are ignored; nothing is thrown. Main thread (the file sink is paced by the frame clock).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/status.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class AudioFileSink {
 public:
  // The largest data chunk a WAV header can name; writing stops there with an error.
  static constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

  AudioFileSink() = default;
  ~AudioFileSink() { (void)Close(); }
  AudioFileSink(const AudioFileSink&) = delete;
  AudioFileSink& operator=(const AudioFileSink&) = delete;

  // Creates (or replaces) the file. An error names the path and the cause.
  Status Open(const std::filesystem::path& path, int rate, int channels);
  // Appends `frames` interleaved frames (values outside -1..1 are clipped).
  void Write(const float* samples, std::size_t frames);
  // Puts the sizes in the header and closes the file; the status says whether it all went.
  Status Close();

  const Status& status() const { return status_; }
  std::uint64_t framesWritten() const { return frames_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  void Fail(const std::string& what, int err);
  void WriteSizes();
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
  int rate_ = 1, channels_ = 0;
  std::uint64_t frames_ = 0;
  Status status_ = Status::Ok();
};

}  // namespace sprout::engine

SPROUT_API_END
