/*
 * These tests run game frames with playing sources or streams and check the samples that come out
 * of an AudioOutput. Most of them write a WAV: StartFile opens it, RunFrames moves the frame
 * clock, Finish closes the output and returns the left channel, and sample positions are then
 * compared with frame counts. The device tests swap in a FakeDevice, which hands its callback to
 * the test, so that the test itself or a thread it starts can ask for buffers. A change made
 * between frames reaches the file one frame later, which is why the checked windows leave a frame
 * free at each change.
 */
#include "sprout/engine/media/audio_mixer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/media/audio.h"
#include "sprout/engine/media/audio_output.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

// The tests count on outputs of this rate, so a frame is 800 samples of one channel.
constexpr int kRate = 48000;
constexpr int kFrame = kRate / 60;  // output frames per 1/60 s frame

// A mono or stereo clip holding `value` throughout.
std::shared_ptr<AudioClip> Constant(float value, float seconds, int rate = 8000, int channels = 1) {
  const int n = int(seconds * float(rate));
  auto c = AudioClip::Create("constant", n, channels, rate);
  std::vector<float> pcm(std::size_t(n) * std::size_t(channels), value);
  EXPECT_TRUE(c->SetData(pcm.data(), pcm.size(), 0));
  return c;
}

// The left channel of a 16-bit stereo WAV as -1..1.
std::vector<float> ReadLeft(const std::filesystem::path& p) {
  std::string b = engine::ReadFile(p).value_or("");
  std::vector<float> out;
  // Only a plain 44-byte header with the data chunk at byte 36 is accepted. Anything else gives an
  // empty vector, for which Onset returns -1 and Peak 0.
  if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(36, 4, "data") != 0) return out;
  std::uint32_t dataBytes;
  std::memcpy(&dataBytes, b.data() + 40, 4);
  EXPECT_EQ(dataBytes, b.size() - 44) << "the header names every sample";
  // Each step skips 4 bytes, one 16-bit sample for each of two channels, and only the first is
  // kept.
  for (std::size_t at = 44; at + 4 <= b.size(); at += 4) {
    std::int16_t s;
    std::memcpy(&s, b.data() + at, 2);
    out.push_back(float(s) / 32767.0f);
  }
  return out;
}

// First frame louder than `level`, or -1.
long Onset(const std::vector<float>& s, long from = 0, float level = 0.01f) {
  for (long i = from; i < long(s.size()); ++i)
    if (std::fabs(s[std::size_t(i)]) > level) return i;
  return -1;
}
// The range is cut to the samples there are, so a window past the end gives 0. The sign is lost;
// tests that care about it read the samples themselves.
float Peak(const std::vector<float>& s, long from, long to) {
  float p = 0;
  for (long i = std::max(0L, from); i < std::min(to, long(s.size())); ++i)
    p = std::max(p, std::fabs(s[std::size_t(i)]));
  return p;
}

class AudioMixerTest : public testing::EngineTest {
 protected:
  // An output writing `wav` from now on.
  AudioOutput* StartFile() {
    // The WAV's first sample stands for the game time of this call, so a test that starts here can
    // turn frame counts into sample positions directly.
    AudioOutput::Settings s;
    s.file = wav;
    AudioOutput* out = nullptr;
    EXPECT_TRUE(AudioOutput::Open(std::move(s), &out));
    return out;
  }
  AudioSource* Source(std::shared_ptr<AudioClip> clip) {
    auto* s = GameObject::Create("source")->AddComponent<AudioSource>();
    // Set before any frame runs, so that a source sounds only from the test's own Play().
    s->playOnAwake = false;
    s->set_clip(std::move(clip));
    return s;
  }
  std::vector<float> Finish(AudioOutput* out) {
    // Close() first mixes what is due up to the current time, so the file may be read only after
    // it.
    EXPECT_TRUE(out->Close());
    return ReadLeft(wav);
  }
  void SetUp() override {
    EngineTest::SetUp();
    wav = root / "out.wav";
  }
  std::filesystem::path wav;
};

TEST_F(AudioMixerTest, AClickStartsOnTheFrameItWasPlayedAndLastsItsLength) {
  AudioOutput* out = StartFile();
  AudioSource* click = Source(Constant(0.5f, 0.1f));  // 8 kHz: resampled to 48 kHz
  RunFrames(30);
  click->Play();
  const long expected = std::lround(Time::unscaledTimeD() * kRate);  // the output began at 0
  RunFrames(30);
  std::vector<float> s = Finish(out);
  ASSERT_EQ(s.size(), std::size_t(60 * kFrame));  // frame time x rate, exactly
  const long on = Onset(s);
  // Pump writes the file before it publishes, so the frame after Play() is still mixed from the
  // snapshot taken before it. The onset may therefore come up to 800 samples late.
  EXPECT_NEAR(double(on), double(expected), kFrame);
  EXPECT_NEAR(s[std::size_t(on + 100)], 0.5f, 1e-3);
  // Searching the reversed samples gives the number of quiet ones at the end, so size minus that
  // is one past the last loud sample. The end is not shifted by a late onset, since the position
  // follows the clock: 24000 + 4800 = 28800, within 2.
  const long off = Onset(std::vector<float>(s.rbegin(), s.rend()));
  EXPECT_NEAR(double(long(s.size()) - off), double(expected) + 0.1 * kRate, 2);
}

// Each case plays 10 frames, is quiet for 20 and loud again for 10. The change made after frame 10
// is in the snapshot published at the end of frame 11, so silence is required from sample 11 * 800
// on, and sound again from 31 * 800.
TEST_F(AudioMixerTest, SilentWhileMutedPausedOrTurnedDown) {
  struct Case {
    const char* name;
    std::function<void(AudioSource*)> quiet, loud;
  };
  const Case cases[] = {
      {"muted", [](AudioSource* s) { s->mute = true; }, [](AudioSource* s) { s->mute = false; }},
      {"paused", [](AudioSource* s) { s->Pause(); }, [](AudioSource* s) { s->UnPause(); }},
      {"volume 0", [](AudioSource* s) { s->volume = 0; }, [](AudioSource* s) { s->volume = 1; }},
      {"listener volume 0", [](AudioSource*) { AudioListener::set_volume(0); },
       [](AudioSource*) { AudioListener::set_volume(1); }},
      {"listener paused", [](AudioSource*) { AudioListener::set_pause(true); },
       [](AudioSource*) { AudioListener::set_pause(false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioOutput* out = StartFile();
    AudioSource* music = Source(Constant(0.25f, 1.0f));
    music->loop = true;
    music->Play();
    RunFrames(10);
    c.quiet(music);
    RunFrames(20);
    c.loud(music);
    RunFrames(10);
    std::vector<float> s = Finish(out);
    EXPECT_GT(Peak(s, 2 * kFrame, 9 * kFrame), 0.2f);
    EXPECT_EQ(Peak(s, 11 * kFrame, 30 * kFrame), 0.0f);
    EXPECT_GT(Peak(s, 31 * kFrame, 40 * kFrame), 0.2f);
    // The next case opens a new output on the same path, so this one's objects are destroyed and a
    // frame is run first.
    Destroy(out->gameObject());
    Destroy(music->gameObject());
    RunFrames(1);
  }
}

// The clip lasts 0.25 s and the run 2 s, about eight rounds. Every window of 4800 samples after
// the first must reach the clip's level, so a source that stopped at its end would fail in the
// third or fourth window.
TEST_F(AudioMixerTest, LoopingMusicGoesOnPastItsLength) {
  AudioOutput* out = StartFile();
  AudioSource* music = Source(Constant(0.3f, 0.25f, 22050, 2));
  music->loop = true;
  music->Play();
  RunFor(2.0);
  std::vector<float> s = Finish(out);
  for (long at = kRate / 10; at + kRate / 10 <= long(s.size()); at += kRate / 10)
    EXPECT_GT(Peak(s, at, at + kRate / 10), 0.29f) << "at " << at;
}

// The second and third cases add up to 1.6 and -1.8, which must be held at 1 and -1; wrapping in
// 16 bits would flip the sign, so the signed samples are compared, not their peak. The two clips
// have different rates, so both go through resampling.
TEST_F(AudioMixerTest, SourcesSumAndClipWithoutWrapping) {
  struct Case {
    float a, b, sum;
  };
  for (const Case& c :
       {Case{0.3f, 0.4f, 0.7f}, Case{0.8f, 0.8f, 1.0f}, Case{-0.9f, -0.9f, -1.0f}}) {
    AudioOutput* out = StartFile();
    AudioSource* one = Source(Constant(c.a, 1.0f));
    AudioSource* two = Source(Constant(c.b, 1.0f, 44100));
    one->Play();
    two->Play();
    RunFrames(10);
    std::vector<float> s = Finish(out);
    for (long i = 2 * kFrame; i < 9 * kFrame; i += 97) EXPECT_NEAR(s[std::size_t(i)], c.sum, 1e-3);
    Destroy(out->gameObject());
    Destroy(one->gameObject());
    Destroy(two->gameObject());
    RunFrames(1);
  }
}

TEST_F(AudioMixerTest, PitchPlaysFaster) {
  AudioOutput* out = StartFile();
  AudioSource* s1 = Source(Constant(0.5f, 0.2f));
  s1->pitch = 2;
  s1->Play();
  EXPECT_TRUE(s1->isPlaying());
  RunFrames(30);
  std::vector<float> s = Finish(out);
  const long off = Onset(std::vector<float>(s.rbegin(), s.rend()));
  EXPECT_NEAR(double(long(s.size()) - off), 0.1 * kRate, 2);  // played at 0, 0.2 s at twice
}

TEST_F(AudioMixerTest, StreamsAreMixedUntilTheirHandleOrOwnerGoes) {
  EXPECT_EQ(AudioOutput::Find(), nullptr);
  AudioOutput* out = StartFile();
  ASSERT_EQ(AudioOutput::Find(), out);  // where a video finds the mixer for its sound
  auto owner = std::make_shared<const int>(0);
  // A plain int is enough: without a device, the mixing is done by the output's own coroutine
  // while RunFrames runs.
  int calls = 0;
  auto stream = AudioOutput::Find()->mixer().AddStream(
      owner, [&calls](float* buf, std::size_t frames, int rate, int channels) {
        EXPECT_EQ(rate, kRate);
        EXPECT_EQ(channels, 2);
        ++calls;
        std::fill_n(buf, frames * std::size_t(channels), 0.25f);
        return frames / 2;  // fewer frames: the rest is silence
      });
  RunFrames(10);
  stream->SetVolume(0.5f);
  RunFrames(10);
  stream->SetPaused(true);
  RunFrames(10);
  stream->SetPaused(false);
  RunFrames(10);
  AudioListener::set_pause(true);  // the listener's pause silences streams too
  RunFrames(10);
  AudioListener::set_pause(false);
  // The handle is still held here, so the silence checked from frame 51 on comes from the owner's
  // end alone. The calls below then use a handle whose owner has expired.
  owner.reset();
  RunFrames(10);
  stream->SetPaused(false);
  stream.reset();
  std::vector<float> s = Finish(out);
  EXPECT_EQ(AudioOutput::Find(), nullptr) << "closed";
  EXPECT_GT(calls, 0);
  EXPECT_NEAR(Peak(s, 1 * kFrame, 10 * kFrame), 0.25f, 1e-3);
  // The function's 0.25 at volume 0.5.
  EXPECT_NEAR(Peak(s, 11 * kFrame, 20 * kFrame), 0.125f, 1e-3);
  EXPECT_EQ(Peak(s, 21 * kFrame, 30 * kFrame), 0.0f);
  EXPECT_NEAR(Peak(s, 31 * kFrame, 40 * kFrame), 0.125f, 1e-3);
  EXPECT_EQ(Peak(s, 41 * kFrame, 50 * kFrame), 0.0f);
  EXPECT_EQ(Peak(s, 51 * kFrame, 60 * kFrame), 0.0f);
}

TEST_F(AudioMixerTest, VorbisClipsAreDecodedAheadThenHeard) {
  auto bytes =
      engine::ReadFile(std::filesystem::path(__FILE__).parent_path() / "testdata" / "tone_1s.ogg");
  ASSERT_TRUE(bytes);
  auto clip = AudioClip::Decode(*bytes);
  ASSERT_TRUE(clip);
  // Each frame starts by waiting for the jobs the last one queued: the decode is one frame late.
  ThreadPool::Shared().SetFrameSynchronous(true);
  // The pool is shared beyond this test, so the destructor puts its mode back however the scope is
  // left.
  struct Restore {
    ~Restore() { ThreadPool::Shared().SetFrameSynchronous(false); }
  } restore;
  AudioOutput* out = StartFile();
  AudioSource* music = Source(clip);
  music->loop = true;
  music->Play();
  RunFrames(3 * 60);  // three times round: across every chunk and the loop's end
  std::vector<float> s = Finish(out);
  EXPECT_EQ(Peak(s, 0, kFrame), 0.0f);
  float quietest = 1;
  // Looks for the weakest stretch of 480 samples (10 ms). One such window without sound, at a
  // chunk border or at the loop, pulls the minimum to 0.
  for (long at = 3 * kFrame; at + kRate / 100 <= long(s.size()); at += kRate / 100)
    quietest = std::min(quietest, Peak(s, at, at + kRate / 100));
  EXPECT_GT(quietest, 0.05f) << "a gap in the decoded chunks";
}

// A device that the test drives by hand, as the callback thread would.
class FakeDevice : public AudioDevice {
 public:
  // `fill` points to a variable of the test, which must live until the device is closed: Open
  // moves the callback into it and Close empties it.
  explicit FakeDevice(bool works, std::function<void(float*, int)>* fill)
      : works_(works), fill_(fill) {}
  Status Open(int rate, int, int bufferFrames, std::function<void(float*, int)> fill) override {
    if (!works_) return Status::Error(Status::Kind::NotFound, "no device here");
    // The requested rate is taken as it is, so AudioOutput's check for another rate passes.
    rate_ = rate, buffer_ = bufferFrames;
    *fill_ = std::move(fill);
    return Status::Ok();
  }
  void Close() override { *fill_ = nullptr; }
  int rate() const override { return rate_; }
  int bufferFrames() const override { return buffer_; }
  std::string driver() const override { return "fake"; }

 private:
  bool works_;
  std::function<void(float*, int)>* fill_;
  int rate_ = 0, buffer_ = 0;
};

// An output with a fake device (one that opens when `works`), whose callback lands in `fill`.
AudioOutput* OpenWithDevice(bool works, std::function<void(float*, int)>* fill) {
  AudioOutput::Settings s;
  s.device = true;
  s.backend = std::make_unique<FakeDevice>(works, fill);
  AudioOutput* out = nullptr;
  // Open returns the file's status and no file is set, so this holds even when the device fails;
  // that failure shows in deviceOpen() and deviceError().
  EXPECT_TRUE(AudioOutput::Open(std::move(s), &out));
  return out;
}

TEST_F(AudioMixerTest, TheDeviceHearsThePlayingSourcesAndNoDeviceIsNoError) {
  std::function<void(float*, int)> fill;
  AudioOutput* out = OpenWithDevice(true, &fill);
  ASSERT_TRUE(out->deviceOpen());
  ASSERT_TRUE(fill);
  AudioSource* music = Source(Constant(0.5f, 1.0f));
  music->loop = true;
  // Filled with 1 so that the silence below proves the callback overwrote the buffer. The source
  // loops because device time follows the steady clock, and the call may land anywhere in the
  // clip.
  std::vector<float> buf(512 * 2, 1.0f);
  fill(buf.data(), 512);
  EXPECT_EQ(Peak(buf, 0, long(buf.size())), 0.0f);
  music->Play();
  RunFrames(2);
  fill(buf.data(), 512);
  EXPECT_NEAR(Peak(buf, 0, long(buf.size())), 0.5f, 1e-3);
  EXPECT_EQ(out->deviceStats().callbacks, 2);
  EXPECT_EQ(out->deviceStats().driver, "fake");
  EXPECT_TRUE(out->Close());
  EXPECT_FALSE(fill);
  Destroy(out->gameObject());

  out = OpenWithDevice(false, &fill);
  EXPECT_FALSE(out->deviceOpen());
  EXPECT_NE(out->deviceError().find("no device here"), std::string::npos);
}

// The callback thread mixes while the main thread plays, stops and replaces sources and streams
// (run under the sanitizers, a race or a freed clip shows here).
TEST_F(AudioMixerTest, TheCallbackThreadMixesWhileTheMainThreadChangesEverything) {
  std::function<void(float*, int)> fill;
  AudioOutput* out = OpenWithDevice(true, &fill);
  ASSERT_TRUE(fill);
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0}, outOfRange{0};
  std::thread device([&] {
    std::vector<float> buf(256 * 2);
    while (!stop) {
      fill(buf.data(), 256);
      // Written as a negation so that NaN is counted too. One source and one stream already add up
      // to 1.4, and looping sources left alive pile up, so the limit is really reached.
      for (float v : buf) outOfRange += !(v >= -1.0f && v <= 1.0f);
      ++calls;
    }
  });
  for (int i = 0; i < 200; ++i) {
    AudioSource* src = Source(Constant(0.9f, 0.05f, 8000 + 100 * i));
    src->loop = i % 2 == 0;
    src->Play();
    auto owner = std::make_shared<const int>(0);
    auto stream = out->mixer().AddStream(owner, [](float* b, std::size_t n, int, int ch) {
      std::fill_n(b, n * std::size_t(ch), 0.5f);
      return n;
    });
    RunFrames(1);
    if (i % 3 == 0) Destroy(src->gameObject());
    // The other streams end with the iteration, handle before owner, so each of the 200 is removed
    // while callbacks may be running.
    if (i % 5 == 0) stream.reset();
  }
  // The loop above may finish before the thread has mixed much, so wait for at least 50 buffers.
  EXPECT_TRUE(RunUntil([&] { return calls >= 50; }));
  stop = true;
  // Joined before Close(), which empties the `fill` that the thread calls without a lock.
  device.join();
  EXPECT_EQ(outOfRange, 0);
  EXPECT_TRUE(out->Close());
}

// Open logs the failure and marks it as reported, so the frames and the Close() that follow return
// or keep the status without logging it again.
TEST_F(AudioMixerTest, AFileThatCannotBeCreatedIsReportedOnceAndTheRunGoesOn) {
  AudioOutput::Settings s;
  s.file = root / "no such folder" / "out.wav";
  AudioOutput* out = nullptr;
  Status st = AudioOutput::Open(std::move(s), &out);
  EXPECT_FALSE(st);
  EXPECT_NE(st.message().find("no such folder"), std::string::npos);
  ASSERT_NE(out, nullptr);  // the run goes on; the failure stays on record
  RunFrames(5);
  EXPECT_FALSE(out->Close());
  int reported = 0;
  for (const std::string& line : LogTexts())
    reported += line.find("cannot create " + (root / "no such folder" / "out.wav").string()) !=
                std::string::npos;
  EXPECT_EQ(reported, 1) << "reported once";
}

}  // namespace
}  // namespace sprout::engine
