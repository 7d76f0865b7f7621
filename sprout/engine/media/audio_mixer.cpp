#include "sprout/engine/media/audio_mixer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/media/audio.h"

namespace sprout::engine {

namespace {

// Output frames mixed per pass: the scratch buffers live on the output thread's stack.
constexpr std::size_t kBlock = 256;
constexpr int kMaxClipChannels = 16;

float Clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

// Vorbis chunks: a source holds the one at its position and the next ones (a second or more
// ahead of the output).
constexpr double kChunkSeconds = 0.5;
constexpr int kChunksAhead = 3;

// One playing source as the outputs see it.
struct Voice {
  std::shared_ptr<const AudioClip> clip;
  // Decoded Vorbis: the chunks at and after the position (null when not decoded yet); for
  // other clips none: they are read directly.
  std::shared_ptr<const std::vector<float>> chunks[kChunksAhead];
  int firstChunk = 0, chunkFrames = 0;
  int clipChannels = 0, clipRate = 0, clipFrames = 0;
  double position = 0;  // clip seconds at the snapshot's time (unbounded when looping)
  double speed = 1;     // clip seconds per unscaled second: pitch times the time scale
  float gain = 1;
  bool loop = false;
};

}  // namespace

struct AudioStream::Shared {
  struct Entry {
    std::uint64_t id;
    Life owner;
    AudioMixer::StreamFn fn;
    float volume = 1.0f;
    bool paused = false;
  };
  // Held by a mix while it calls the streams, so removing one waits for that call to end.
  std::mutex mu;
  std::vector<Entry> streams;
  std::uint64_t nextId = 1;
};

struct AudioMixer::Snapshot {
  double at = 0;
  std::vector<Voice> voices;
  float volume = 1;
  bool paused = false;
};

// Vorbis clips are decoded on the pool in chunks of kChunkSeconds, the ones at and after each
// playing source's position, so a long clip costs a few chunks of PCM, not its whole length.
struct AudioMixer::Decoded {
  struct Chunk {
    std::shared_ptr<ThreadPool::Job> job;
    std::shared_ptr<std::shared_ptr<const std::vector<float>>> result;
    bool wanted = true;  // asked for by this frame's sources
  };
  struct Clip {
    std::weak_ptr<const AudioClip> clip;
    std::map<int, Chunk> chunks;
  };
  std::map<const AudioClip*, Clip> clips;

  static int ChunkFrames(const AudioClip& c) {
    return std::max(1, int(kChunkSeconds * double(c.frequency())));
  }

  // The chunk `index` of `clip` if decoded, else null (and its decoding queued).
  std::shared_ptr<const std::vector<float>> Get(const std::shared_ptr<AudioClip>& clip, int index) {
    auto it = clips.find(clip.get());
    if (it != clips.end() && it->second.clip.expired()) clips.erase(it), it = clips.end();
    if (it == clips.end()) it = clips.emplace(clip.get(), Clip{clip, {}}).first;
    Chunk& chunk = it->second.chunks[index];
    chunk.wanted = true;
    if (!chunk.job) {
      chunk.result = std::make_shared<std::shared_ptr<const std::vector<float>>>();
      std::shared_ptr<const AudioClip> c = clip;
      auto result = chunk.result;
      chunk.job = ThreadPool::Shared().Submit([c, result, index] {
        const int frames = ChunkFrames(*c);
        auto pcm =
            std::make_shared<std::vector<float>>(std::size_t(frames) * std::size_t(c->channels()));
        if (!c->GetData(pcm->data(), pcm->size(), index * frames)) pcm->clear();
        *result = std::move(pcm);
      });
    }
    return chunk.job->done() ? *chunk.result : nullptr;
  }

  // Lets go of the chunks no source asked for since the last call, and of gone clips.
  void Prune() {
    for (auto c = clips.begin(); c != clips.end();) {
      auto& chunks = c->second.chunks;
      for (auto k = chunks.begin(); k != chunks.end();)
        k = k->second.wanted ? (k->second.wanted = false, std::next(k)) : chunks.erase(k);
      c = c->second.clip.expired() || chunks.empty() ? clips.erase(c) : std::next(c);
    }
  }
};

AudioStream::~AudioStream() {
  auto s = shared_.lock();
  if (!s) return;
  std::lock_guard<std::mutex> lock(s->mu);
  std::erase_if(s->streams, [this](const Shared::Entry& e) { return e.id == id_; });
}

void AudioStream::SetVolume(float volume) {
  if (std::isnan(volume)) return;
  if (auto s = shared_.lock()) {
    std::lock_guard<std::mutex> lock(s->mu);
    for (auto& e : s->streams)
      if (e.id == id_) e.volume = Clamp01(volume);
  }
}

void AudioStream::SetPaused(bool paused) {
  if (auto s = shared_.lock()) {
    std::lock_guard<std::mutex> lock(s->mu);
    for (auto& e : s->streams)
      if (e.id == id_) e.paused = paused;
  }
}

AudioMixer::AudioMixer(int rate, int channels)
    : rate_(rate >= 8000 && rate <= 192000 ? rate : 48000),
      channels_(channels == 1 || channels == 2 ? channels : 2),
      shared_(std::make_shared<AudioStream::Shared>()),
      decoded_(std::make_shared<Decoded>()) {}

AudioMixer::~AudioMixer() = default;

void AudioMixer::Publish() {
  auto snap = std::make_shared<Snapshot>();
  snap->at = Time::unscaledTimeD();
  snap->volume = AudioListener::volume();
  snap->paused = AudioListener::pause();
  const double scale = double(Time::timeScale());
  decoded_->Prune();
  std::map<const AudioSource*, double> heard;
  for (Component* c : World::LiveComponents()) {
    auto* src = dynamic_cast<AudioSource*>(c);
    if (!src || !src->isPlaying() || src->mute) continue;
    const std::shared_ptr<AudioClip>& clip = src->clip();
    if (clip->channels() < 1 || clip->channels() > kMaxClipChannels || clip->frequency() <= 0)
      continue;
    Voice v;
    v.loop = src->loop;
    v.clipFrames = clip->samples();
    if (clip->sourceType() == AudioType::OGGVORBIS) {
      v.chunkFrames = Decoded::ChunkFrames(*clip);
      const int chunks = (v.clipFrames + v.chunkFrames - 1) / v.chunkFrames;
      const double frame = src->Elapsed() * clip->frequency();
      v.firstChunk = int(std::min(frame / v.chunkFrames, double(INT32_MAX / 2)));
      if (v.loop) v.firstChunk %= std::max(chunks, 1);
      for (int k = 0; k < kChunksAhead; ++k) {
        int index = v.firstChunk + k;
        if (index >= chunks && v.loop) index %= chunks;
        if (index < chunks) v.chunks[k] = decoded_->Get(clip, index);
      }
      if (!v.chunks[0]) continue;  // decoding ahead: silent for now
    } else {
      v.clip = clip;
    }
    v.clipChannels = clip->channels();
    v.clipRate = clip->frequency();
    v.position = src->Elapsed();
    v.speed = double(src->pitch > 0 ? src->pitch : 1.0f) * scale;
    v.gain = Clamp01(src->volume);
    // When the sound began on the frame clock; a new beginning is logged (what a run played).
    const double began = snap->at - (v.speed > 0 ? v.position / v.speed : 0.0);
    auto seen = heard_.find(src);
    if (seen == heard_.end() || std::fabs(seen->second - began) > 1e-3) {
      char at[32];
      const auto r = std::to_chars(at, at + sizeof at, began, std::chars_format::fixed, 4);
      Log::Info("Audio: \"" + (clip->name.empty() ? src->gameObject()->name : clip->name) +
                "\" starts at " + std::string(at, r.ptr) + " s");
    }
    heard.emplace(src, began);
    if (v.gain > 0 && v.clipFrames > 0) snap->voices.push_back(std::move(v));
  }
  heard_ = std::move(heard);
  std::lock_guard<std::mutex> lock(snapMu_);
  snap_ = std::move(snap);
}

double AudioMixer::publishedAt() const {
  std::lock_guard<std::mutex> lock(snapMu_);
  return snap_ ? snap_->at : 0.0;
}

namespace {

// Reads frames of one clip: through a small window of GetData for clips in memory, from the
// decoded chunks for Vorbis.
class ClipReader {
 public:
  explicit ClipReader(const Voice& v) : v_(v) {}

  // Channel `c` of frame `i` (0 outside a non-looping clip, or in a chunk not decoded yet).
  float At(long long i, int c) {
    const long long frames = v_.clipFrames;
    if (v_.loop) {
      i %= frames;
      if (i < 0) i += frames;
    } else if (i < 0 || i >= frames) {
      return 0.0f;
    }
    const auto ch = std::size_t(v_.clipChannels);
    if (v_.chunkFrames > 0) {
      const long long index = i / v_.chunkFrames;
      const long long chunks = (frames + v_.chunkFrames - 1) / v_.chunkFrames;
      long long k = index - v_.firstChunk;
      if (k < 0) k += chunks;  // looped round
      if (k >= kChunksAhead || !v_.chunks[k]) return 0.0f;
      const std::size_t at = std::size_t(i % v_.chunkFrames) * ch + std::size_t(c);
      return at < v_.chunks[k]->size() ? (*v_.chunks[k])[at] : 0.0f;
    }
    if (i < start_ || i >= start_ + count_) Fill(i);
    if (i >= start_ + count_) return 0.0f;
    return window_[std::size_t(i - start_) * ch + std::size_t(c)];
  }

 private:
  void Fill(long long i) {
    const auto per = static_cast<long long>(kWindowFloats / std::size_t(v_.clipChannels));
    count_ = std::min<long long>(per, v_.clipFrames - i);
    start_ = i;
    if (!v_.clip->GetData(window_, std::size_t(count_) * std::size_t(v_.clipChannels), int(i)))
      count_ = 0;
  }
  static constexpr std::size_t kWindowFloats = 2048;
  const Voice& v_;
  long long start_ = 0, count_ = 0;
  float window_[kWindowFloats];
};

}  // namespace

void AudioMixer::Mix(float* out, std::size_t frames, double at) {
  const std::size_t total = frames * std::size_t(channels_);
  std::fill_n(out, total, 0.0f);
  std::shared_ptr<const Snapshot> snap;
  {
    std::lock_guard<std::mutex> lock(snapMu_);
    snap = snap_;
  }
  const bool paused = snap && snap->paused;
  const float master = snap ? snap->volume : 1.0f;
  if (snap && !paused && master > 0) {
    for (const Voice& v : snap->voices) {
      ClipReader reader(v);
      // Clip frames at the first output frame, and per output frame.
      const double start = (v.position + (at - snap->at) * v.speed) * v.clipRate;
      const double step = v.speed * v.clipRate / rate_;
      for (std::size_t f = 0; f < frames; ++f) {
        const double p = start + step * double(f);
        if (!v.loop && (p < 0 || p >= v.clipFrames)) continue;
        const double base = std::floor(p);
        const float frac = float(p - base);
        const auto i = static_cast<long long>(base);
        auto sample = [&](int c) {
          return reader.At(i, c) * (1.0f - frac) + reader.At(i + 1, c) * frac;
        };
        float* o = out + f * std::size_t(channels_);
        const float l = sample(0), r = v.clipChannels > 1 ? sample(1) : l;
        if (channels_ == 1) {
          o[0] += v.gain * 0.5f * (l + r);
        } else {
          o[0] += v.gain * l;
          o[1] += v.gain * r;
        }
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    float block[kBlock * 2];
    for (auto& s : shared_->streams) {
      if (s.paused || s.owner.expired() || !s.fn) continue;
      for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(kBlock, frames - done);
        const std::size_t got = std::min(n, s.fn(block, n, rate_, channels_));
        if (!paused)
          for (std::size_t k = 0; k < got * std::size_t(channels_); ++k)
            out[done * std::size_t(channels_) + k] += s.volume * block[k];
        done += n;
      }
    }
  }
  for (std::size_t k = 0; k < total; ++k) {
    const float v = out[k] * (paused ? 0.0f : master);
    out[k] = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
  }
}

std::unique_ptr<AudioStream> AudioMixer::AddStream(Life owner, StreamFn fn) {
  std::lock_guard<std::mutex> lock(shared_->mu);
  const std::uint64_t id = shared_->nextId++;
  shared_->streams.push_back({id, std::move(owner), std::move(fn)});
  return std::unique_ptr<AudioStream>(new AudioStream(shared_, id));
}

}  // namespace sprout::engine
