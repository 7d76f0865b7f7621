/*
 * Opens WAV and Ogg Vorbis bytes as clips, hands out their samples as floats, and tracks playback
 * position for sources as clock arithmetic. Decode checks the headers and keeps the encoded bytes,
 * so GetData converts just the frames asked for; a clip from Create has no encoded bytes and uses
 * its own float buffer instead. A source makes no sound here: Play stores a start time, and
 * Elapsed turns the game clock into a clip position that isPlaying and time interpret. Listener
 * volume and pause are global variables restored on a world reset.
 */
#include "sprout/engine/media/audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

namespace sprout::engine {

namespace {

// Assembles a little-endian value byte by byte, whatever the alignment or the host's byte order.
// The cast through uint8_t stops a negative char from sign-extending into the higher bytes. The
// caller makes sure at + 3 is inside the string.
std::uint32_t U32(const std::string& b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 16 |
         std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
std::uint16_t U16(const std::string& b, std::size_t at) {
  return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

bool IsWav(std::string_view b) {
  return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WAVE";
}
bool IsOgg(std::string_view b) { return b.size() >= 4 && b.substr(0, 4) == "OggS"; }

constexpr int kMaxChannels = 16;

// Closes a vorbis decoder on every path.
struct Vorbis {
  // Stays null when opening fails or the input is longer than an int can tell the decoder, so
  // users test it first. The decoder reads the caller's string in place, so that string must
  // outlive this object.
  stb_vorbis* v = nullptr;
  explicit Vorbis(const std::string& bytes) {
    int err = 0;
    if (bytes.size() <= std::size_t(INT32_MAX))
      v = stb_vorbis_open_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                 int(bytes.size()), &err, nullptr);
  }
  ~Vorbis() {
    if (v) stb_vorbis_close(v);
  }
  Vorbis(const Vorbis&) = delete;
  Vorbis& operator=(const Vorbis&) = delete;
};

float g_volume = 1.0f;
bool g_pause = false;
bool g_resetHooked = false;

// Registers the reset callback once, on the first call of a setter; until then both values still
// hold their defaults.
void HookReset() {
  if (g_resetHooked) return;
  g_resetHooked = true;
  World::OnReset([] {
    g_volume = 1.0f;
    g_pause = false;
  });
}

}  // namespace

std::shared_ptr<AudioClip> AudioClip::Create(std::string name, int lengthSamples, int channels,
                                             int frequency, bool stream) {
  if (channels < 1 || channels > kMaxChannels || frequency <= 0 || lengthSamples < 0) {
    Log::Error("AudioClip.Create: invalid clip parameters for '" + name + "'");
    return nullptr;
  }
  std::shared_ptr<AudioClip> c(new AudioClip());
  c->name = std::move(name);
  c->channels_ = channels;
  c->frequency_ = frequency;
  c->samples_ = lengthSamples;
  c->loadType = stream ? AudioClipLoadType::Streaming : AudioClipLoadType::DecompressOnLoad;
  c->pcm_.assign(std::size_t(lengthSamples) * std::size_t(channels), 0.0f);
  return c;
}

std::shared_ptr<AudioClip> AudioClip::Decode(std::string bytes, AudioType type, std::string name,
                                             std::string* error) {
  auto fail = [&](std::string why) -> std::shared_ptr<AudioClip> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  if (type == AudioType::UNKNOWN) {
    if (IsWav(bytes))
      type = AudioType::WAV;
    else if (IsOgg(bytes))
      type = AudioType::OGGVORBIS;
    else
      return fail("not a WAV or Ogg Vorbis file");
  }
  std::shared_ptr<AudioClip> c(new AudioClip());
  c->name = std::move(name);
  c->type_ = type;
  if (type == AudioType::WAV) {
    if (!IsWav(bytes)) return fail("not a WAV file");
    // Walk the chunks; sizes come from the file, so every step is bounds-checked.
    std::size_t pos = 12;
    bool haveFmt = false, haveData = false;
    int format = 0, blockAlign = 0;
    std::size_t dataSize = 0;
    while (pos + 8 <= bytes.size() && !haveData) {
      std::string_view id(bytes.data() + pos, 4);
      std::uint64_t size = U32(bytes, pos + 4);
      std::size_t body = pos + 8;
      if (id == "fmt ") {
        if (size < 16 || body + 16 > bytes.size()) return fail("WAV format chunk is truncated");
        format = U16(bytes, body);
        c->channels_ = U16(bytes, body + 2);
        c->frequency_ = int(std::min<std::uint32_t>(U32(bytes, body + 4), INT32_MAX));
        blockAlign = U16(bytes, body + 12);
        c->bitsPerSample_ = U16(bytes, body + 14);
        if (format == 0xFFFE && size >= 40 && body + 40 <= bytes.size())
          format = U16(bytes, body + 24);  // extensible: the sub-format's first two bytes
        haveFmt = true;
      } else if (id == "data") {
        if (!haveFmt) return fail("WAV data chunk before its format chunk");
        c->dataOffset_ = body;
        // Streaming writers leave the size unset (0 or all ones): take what the file holds.
        dataSize = std::size_t(std::min<std::uint64_t>(size, bytes.size() - body));
        haveData = true;
      }
      // Chunks are padded to an even length: a size of 5 moves on by 6. The sum is 64-bit, so a
      // size of all ones can't wrap, and the cap at the file size ends the walk.
      pos = body + std::size_t(std::min<std::uint64_t>(size + (size & 1), bytes.size()));
    }
    if (!haveFmt || !haveData) return fail("WAV file without format or data chunk");
    int bits = c->bitsPerSample_;
    bool pcm = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    bool flt = format == 3 && (bits == 32 || bits == 64);
    if (!pcm && !flt) return fail("unsupported WAV encoding");
    if (c->channels_ < 1 || c->channels_ > kMaxChannels || c->frequency_ <= 0)
      return fail("invalid WAV channel count or sample rate");
    // Stereo 16-bit must give 2 * 16 / 8 = 4. GetData steps by channels and bits, so any other
    // block size would put its reads out of step with the frame count below.
    if (blockAlign != c->channels_ * bits / 8) return fail("inconsistent WAV block size");
    c->isFloat_ = flt;
    // A partial last frame is dropped: 1002 bytes at 4 per frame give 250 frames. dataSize was cut
    // to what the file holds, so frames below samples_ lie inside it.
    std::size_t frames = dataSize / std::size_t(blockAlign);
    c->samples_ = int(std::min<std::size_t>(frames, INT32_MAX));
  } else {
    if (!IsOgg(bytes)) return fail("not an Ogg file");
    Vorbis v(bytes);
    if (!v.v) return fail("corrupt or unsupported Ogg Vorbis stream");
    stb_vorbis_info info = stb_vorbis_get_info(v.v);
    unsigned n = stb_vorbis_stream_length_in_samples(v.v);
    if (info.channels < 1 || info.channels > kMaxChannels || info.sample_rate == 0 ||
        info.sample_rate > unsigned(INT32_MAX))
      return fail("invalid Ogg Vorbis channel count or sample rate");
    if (n == 0) return fail("Ogg Vorbis stream without samples");
    c->channels_ = info.channels;
    c->frequency_ = int(info.sample_rate);
    c->samples_ = int(std::min<unsigned>(n, INT32_MAX));
  }
  // Moved last, once the checks have read the bytes and the Vorbis decoder pointing into them is
  // closed. A non-null encoded_ also makes SetData refuse the clip.
  c->encoded_ = std::make_shared<const std::string>(std::move(bytes));
  return c;
}

bool AudioClip::GetData(float* out, std::size_t count, int offsetSamples) const {
  if (offsetSamples < 0 || (count && !out)) return false;
  // Cleared first, so the returns below and a short decode leave silence, not old data. A count
  // that isn't a multiple of the channels ends in zeros: 7 floats in stereo are 3 frames and one
  // 0.
  std::fill(out, out + count, 0.0f);
  if (channels_ <= 0) return false;
  std::size_t ch = std::size_t(channels_);
  std::size_t frames = count / ch;
  if (offsetSamples >= samples_) return true;
  frames = std::min<std::size_t>(frames, std::size_t(samples_ - offsetSamples));
  if (!encoded_) {
    std::copy_n(pcm_.begin() + std::ptrdiff_t(std::size_t(offsetSamples) * ch), frames * ch, out);
    return true;
  }
  const std::string& b = *encoded_;
  if (type_ == AudioType::WAV) {
    std::size_t bytesPer = std::size_t(bitsPerSample_ / 8);
    std::size_t at = dataOffset_ + std::size_t(offsetSamples) * ch * bytesPer;
    for (std::size_t i = 0; i < frames * ch; ++i, at += bytesPer) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(b.data() + at);
      float v = 0;
      if (isFloat_ && bitsPerSample_ == 32) {
        std::uint32_t u = U32(b, at);
        std::memcpy(&v, &u, 4);
      } else if (isFloat_) {
        std::uint64_t u = std::uint64_t(U32(b, at)) | std::uint64_t(U32(b, at + 4)) << 32;
        double d;
        std::memcpy(&d, &u, 8);
        v = float(d);
      } else if (bitsPerSample_ == 8) {
        v = (float(p[0]) - 128.0f) / 128.0f;
      } else if (bitsPerSample_ == 16) {
        v = float(std::int16_t(U16(b, at))) / 32768.0f;
      } else if (bitsPerSample_ == 24) {
        // The three bytes fill the top of the word, and the arithmetic shift brings them down with
        // their sign: FF FF FF becomes FFFFFF00, then -1.
        std::int32_t s = std::int32_t(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 |
                                      std::uint32_t(p[2]) << 24) >>
                         8;
        v = float(s) / 8388608.0f;
      } else {
        v = float(double(std::int32_t(U32(b, at))) / 2147483648.0);
      }
      out[i] = std::isfinite(v) ? v : 0.0f;
    }
    return true;
  }
  Vorbis v(b);
  if (!v.v) return false;
  if (offsetSamples > 0 && !stb_vorbis_seek(v.v, unsigned(offsetSamples))) return false;
  std::size_t done = 0;
  while (done < frames) {
    // The request counts floats but the result counts frames: 65536 floats in stereo are at most
    // 32768 frames. A stream that ends early leaves the rest at 0 and still returns true.
    int want = int(std::min<std::size_t>((frames - done) * ch, 1 << 16));
    int got = stb_vorbis_get_samples_float_interleaved(v.v, channels_, out + done * ch, want);
    if (got <= 0) break;
    done += std::size_t(got);
  }
  return true;
}

bool AudioClip::SetData(const float* data, std::size_t count, int offsetSamples) {
  if (encoded_ || offsetSamples < 0 || offsetSamples > samples_ || (count && !data)) return false;
  std::size_t start = std::size_t(offsetSamples) * std::size_t(channels_);
  // Samples past the end are dropped without an error: in a clip of 100 stereo frames, offset 90
  // with 40 floats gives start 180 and n = 20.
  std::size_t n = std::min(count, pcm_.size() - start);
  std::copy_n(data, n, pcm_.begin() + std::ptrdiff_t(start));
  return true;
}

// ---------------------------------------------------------------- AudioSource

void AudioSource::set_clip(std::shared_ptr<AudioClip> clip) {
  if (clip == clip_) return;
  Stop();
  clip_ = std::move(clip);
}

// Runs on past the clip's end. With pitch 2, a start at 10 and a clock at 13 give 6; a pitch of 0
// or less counts as 1.
double AudioSource::Elapsed() const {
  if (state_ == State::Paused) return pausedElapsed_;
  if (state_ != State::Playing) return 0;
  return (Time::timeD() - startedAt_) * double(pitch > 0 ? pitch : 1.0f);
}

void AudioSource::Play() {
  if (!clip_ || !isActiveAndEnabled()) return;
  if (state_ == State::Paused) {
    UnPause();
    return;
  }
  startedAt_ = Time::timeD();
  state_ = State::Playing;
}

void AudioSource::Stop() {
  state_ = State::Stopped;
  pausedElapsed_ = 0;
}

void AudioSource::Pause() {
  if (!isPlaying()) return;
  // Read before the state changes, since Elapsed() branches on it.
  pausedElapsed_ = Elapsed();
  state_ = State::Paused;
}

void AudioSource::UnPause() {
  if (state_ != State::Paused) return;
  double p = double(pitch > 0 ? pitch : 1.0f);
  // Moves the start back so that Elapsed() goes on from the paused position: 6 clip seconds at
  // pitch 2, resumed at 20, give a start of 17, and (20 - 17) * 2 is 6 again.
  startedAt_ = Time::timeD() - pausedElapsed_ / p;
  state_ = State::Playing;
}

bool AudioSource::isPlaying() const {
  if (state_ != State::Playing || !clip_) return false;
  double len = clip_->length();
  if (len <= 0) return false;
  // The same tolerance as timed waits: a task resumed after Seconds(length) sees the end.
  return loop || Elapsed() + 1e-9 < len;
}

float AudioSource::time() const {
  if (!clip_ || state_ == State::Stopped) return 0;
  double len = clip_->length();
  double e = Elapsed();
  if (len <= 0) return 0;
  // 5 elapsed seconds of a 2-second loop are position 1. Without loop a finished clip reads 0,
  // though its state is still Playing.
  if (loop) return float(std::fmod(e, len));
  return e + 1e-9 < len ? float(e) : 0.0f;
}

// Has no effect on a stopped source, as Play() then starts from 0.
void AudioSource::set_time(float seconds) {
  if (!clip_ || !std::isfinite(seconds)) return;
  double s = std::clamp(double(seconds), 0.0, double(clip_->length()));
  double p = double(pitch > 0 ? pitch : 1.0f);
  if (state_ == State::Paused)
    pausedElapsed_ = s;
  else if (state_ == State::Playing)
    startedAt_ = Time::timeD() - s / p;
}

void AudioSource::OnEnable() {
  if (playOnAwake && clip_) Play();
}

// This also discards a paused position, so enabling the source again can't resume it.
void AudioSource::OnDisable() { Stop(); }

// ---------------------------------------------------------------- AudioListener

float AudioListener::volume() { return g_volume; }
void AudioListener::set_volume(float v) {
  HookReset();
  if (std::isnan(v)) return;
  g_volume = std::clamp(v, 0.0f, 1.0f);
}
bool AudioListener::pause() { return g_pause; }
void AudioListener::set_pause(bool p) {
  HookReset();
  g_pause = p;
}

}  // namespace sprout::engine
