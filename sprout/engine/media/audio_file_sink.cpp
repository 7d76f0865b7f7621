/*
 * Writes float samples to disk as a 16-bit WAV and keeps the file readable during the run. Open
 * writes a header with a data size of 0, Write appends samples and flushes them, and WriteSizes
 * rewrites the header in place from the frame count. A null file_ means nothing is open; Fail
 * closes the file and clears it, so callers test it again after WriteSizes. The first error stays
 * in status_ until the next Open.
 */
#include "sprout/engine/media/audio_file_sink.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace sprout::engine {

namespace {

void Put16(std::string& s, std::uint32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
void Put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}

std::string Header(int rate, int channels, std::uint32_t dataBytes) {
  std::string h = "RIFF";
  // The RIFF size leaves out the first 8 of the 44 header bytes, hence 36. kMaxDataBytes is chosen
  // so that this sum still fits 32 bits.
  Put32(h, 36 + dataBytes);
  h += "WAVEfmt ";
  Put32(h, 16);
  Put16(h, 1);  // PCM
  Put16(h, std::uint32_t(channels));
  Put32(h, std::uint32_t(rate));
  Put32(h, std::uint32_t(rate * channels * 2));
  Put16(h, std::uint32_t(channels * 2));
  Put16(h, 16);
  h += "data";
  Put32(h, dataBytes);
  return h;
}

}  // namespace

Status AudioFileSink::Open(const std::filesystem::path& path, int rate, int channels) {
  (void)Close();
  path_ = path;
  channels_ = channels;
  rate_ = rate;
  frames_ = 0;
  status_ = Status::Ok();
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) {
    Fail("cannot create", errno);
    return status_;
  }
  const std::string h = Header(rate, channels, 0);
  if (std::fwrite(h.data(), 1, h.size(), file_) != h.size() || std::fflush(file_) != 0)
    Fail("cannot write", errno);
  return status_;
}

void AudioFileSink::Write(const float* samples, std::size_t frames) {
  if (!file_ || frames == 0) return;
  const std::size_t n = frames * std::size_t(channels_);
  // A block that would pass the limit is dropped whole, not split.
  if ((frames_ + frames) * std::uint64_t(channels_) * 2 > kMaxDataBytes) {
    WriteSizes();  // what fits stays a readable file
    if (!file_) return;
    status_ = Status::Error(Status::Kind::TooLarge,
                            "cannot write " + path_.string() + ": a WAV file holds at most 4 GB");
    std::fclose(file_);
    file_ = nullptr;
    return;
  }
  std::vector<char> bytes(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    const float v = std::isfinite(samples[i]) ? std::clamp(samples[i], -1.0f, 1.0f) : 0.0f;
    // Scaling by 32767 keeps +1 within int16_t; -1 becomes -32767.
    const auto s = std::int16_t(std::lround(v * 32767.0f));
    bytes[2 * i] = char(std::uint16_t(s) & 0xFF);
    bytes[2 * i + 1] = char(std::uint16_t(s) >> 8);
  }
  // Flushed each time: a full disk shows now, not at the end of the run.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() ||
      std::fflush(file_) != 0) {
    Fail("cannot write", errno);
    return;
  }
  // Whole seconds before and after are compared: at 48000 Hz, going from 47900 to 48100 frames
  // passes from 0 to 1 and updates the header.
  const std::uint64_t before = frames_;
  frames_ += frames;
  // About once a second the header catches up, so an interrupted run leaves a readable file.
  if (before / std::uint64_t(rate_) != frames_ / std::uint64_t(rate_)) WriteSizes();
}

void AudioFileSink::WriteSizes() {
  const auto data = std::uint32_t(frames_ * std::uint64_t(channels_) * 2);
  const std::string h = Header(rate_, channels_, data);
  // The header's length is fixed, so it overwrites just itself; the seek back to the end makes the
  // next Write append.
  if (std::fseek(file_, 0, SEEK_SET) != 0 ||
      std::fwrite(h.data(), 1, h.size(), file_) != h.size() ||
      std::fseek(file_, 0, SEEK_END) != 0 || std::fflush(file_) != 0)
    Fail("cannot write", errno);
}

Status AudioFileSink::Close() {
  if (!file_) return status_;
  if (status_) WriteSizes();
  if (file_ && std::fclose(file_) != 0 && status_) {
    // fclose ends the stream even when it fails, so the pointer is cleared first to keep Fail()
    // from closing it again.
    file_ = nullptr;
    Fail("cannot write", errno);
  }
  file_ = nullptr;
  return status_;
}

void AudioFileSink::Fail(const std::string& what, int err) {
  if (status_)
    status_ = Status::Error(Status::Kind::IoError,
                            what + " " + path_.string() + ": " + std::strerror(err));
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace sprout::engine
