/*
 * Runs the player inside the test engine: a clip is encoded into the data directory, a player is
 * made for it, and frames are stepped until it is prepared, playing or failed. Its events are
 * recorded as words in the order they come, so a test can compare the whole sequence. Pictures are
 * recognised by their grey, which differs with the frame number, and positions by the game clock.
 * Where a test depends on which picture or sound is ready in a given frame, it first makes the
 * thread pool frame-synchronous.
 */
#include "sprout/engine/media/video_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/media/audio.h"
#include "sprout/engine/media/audio_output.h"
#include "sprout/engine/media/mp4_reader.h"
#include "sprout/engine/media/video_decoder.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/engine/testing/video_fixture.h"

namespace sprout::engine {
namespace {

class VideoPlayerTest : public testing::EngineTest {
 protected:
  VideoPlayer* MakePlayer(const std::string& file) {
    auto* go = GameObject::Create("video");
    auto* p = go->AddComponent<VideoPlayer>();
    p->url = file;
    p->prepareCompleted.Subscribe([this](VideoPlayer*) { events.push_back("prepared"); });
    p->loopPointReached.Subscribe([this](VideoPlayer*) { events.push_back("loop"); });
    // An error goes into both lists: its place in the sequence into one, its text into the other.
    p->errorReceived.Subscribe([this](VideoPlayer*, const std::string& m) {
      events.push_back("error"), errors.push_back(m);
    });
    return p;
  }
  // A real H.264 clip at 10 frames a second.
  std::string Video(const std::string& name, double seconds, int w = 320, int h = 180,
                    bool audio = false) {
    // The frame rate is left at the fixture's default; the frame counts and times in the tests
    // below rest on it.
    testing::FixtureVideo spec;
    spec.seconds = seconds, spec.width = w, spec.height = h, spec.audio = audio;
    const std::filesystem::path path = dataDir / name;
    // EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns a string.
    EXPECT_TRUE(testing::EncodeFixtureVideo(path, spec).ok());
    return path.string();
  }
  // The grey of the target's first pixel (-1 without pixels).
  static int Grey(const VideoPlayer* p) {
    const auto& t = p->targetTexture;
    // One channel is enough for a grey picture, and -1 cannot be mistaken for a byte value.
    return t && t->IsCreated() && !t->pixels.empty() ? t->pixels[0] : -1;
  }
  // An error ends the wait as well, so a true result does not mean that the player is prepared.
  bool Prepared(VideoPlayer* p) {
    return RunUntil([&] { return p->isPrepared() || !errors.empty(); });
  }
  std::vector<std::string> events, errors;
};

TEST_F(VideoPlayerTest, PreparingReadsDurationAndSizeInALaterFrame) {
  auto* p = MakePlayer(Video("promo.mp4", 3.5, 1920, 1080));
  p->Prepare();
  EXPECT_FALSE(p->isPrepared());
  EXPECT_TRUE(events.empty()) << "the container is read on a worker, not within the call";
  ASSERT_TRUE(Prepared(p));
  EXPECT_EQ(events, std::vector<std::string>{"prepared"});
  EXPECT_EQ(p->width(), 1920);
  EXPECT_EQ(p->height(), 1080);
  EXPECT_NEAR(p->length(), 3.5, 1e-6);
  // 3.5 s at 10 frames a second.
  EXPECT_EQ(p->frameCount(), 35);
}

TEST_F(VideoPlayerTest, TheFirstFrameIsInTheTargetWhenPrepared) {
  auto* p = MakePlayer(Video("promo.mp4", 1, 160, 90));
  // Starts at a size unlike the video's, so the checks below show that the player resized it.
  p->targetTexture = std::make_shared<RenderTexture>(16, 16);
  int greyWhenPrepared = -1;
  // Read inside the handler: this shows that the picture was uploaded before the event was raised,
  // not merely soon after.
  p->prepareCompleted.Subscribe([&](VideoPlayer* v) { greyWhenPrepared = Grey(v); });
  p->Prepare();
  ASSERT_TRUE(Prepared(p));
  EXPECT_EQ(p->targetTexture->width, 160) << "the target takes the video's size";
  EXPECT_EQ(p->targetTexture->height, 90);
  EXPECT_NEAR(greyWhenPrepared, testing::FixtureFrameLevel(0), 6);
  EXPECT_EQ(p->frameTime(), 0);
}

TEST_F(VideoPlayerTest, FramesFollowTheClockAndTheEndIsTheLastFramesEnd) {
  ThreadPool::Shared().SetFrameSynchronous(true);  // decode jobs are seen in the next frame
  auto* p = MakePlayer(Video("promo.mp4", 1.2, 64, 64));
  p->targetTexture = std::make_shared<RenderTexture>(64, 64);
  double endedAt = -1;
  p->loopPointReached.Subscribe([&](VideoPlayer*) { endedAt = Time::timeD(); });
  p->Prepare();
  ASSERT_TRUE(Prepared(p));
  EXPECT_EQ(p->frameCount(), 12);
  p->Play();
  const double start = Time::timeD();
  std::vector<double> shown;
  // The 3 s bound ends the loop if the player never reaches its end.
  while (p->isPlaying() && Time::timeD() - start < 3) {
    RunFrames(1);
    // At 60 engine frames a second each picture stays for about six of them, so only a change of
    // time is recorded.
    if (shown.empty() || shown.back() != p->frameTime()) shown.push_back(p->frameTime());
    // The frame on screen is the one due: its grey matches its number.
    if (p->isPlaying()) {
      // Rounded rather than cut off: a time stored as slightly less than 0.7 must still give frame
      // 7.
      const int index = int(std::lround(p->frameTime() * 10));
      ASSERT_NEAR(Grey(p), testing::FixtureFrameLevel(index), 6) << "at " << p->time();
      ASSERT_LE(p->frameTime(), p->time() + 1e-6);
      // A picture may stay for its own 0.1 s plus one engine frame before it counts as late.
      ASSERT_GT(p->frameTime() + 0.1 + 1.0 / 60, p->time()) << "no frame falls behind";
    }
  }
  EXPECT_EQ(shown.size(), 12u) << "every frame is shown once at 60 frames a second";
  ASSERT_GE(endedAt, 0);
  EXPECT_NEAR(endedAt - start, 1.2, 1.0 / 60 + 1e-6) << "the end comes within a frame of 1.2 s";
}

TEST_F(VideoPlayerTest, LoopingShowsTheFirstFrameAgain) {
  ThreadPool::Shared().SetFrameSynchronous(true);
  auto* p = MakePlayer(Video("promo.mp4", 0.5, 64, 64));
  p->targetTexture = std::make_shared<RenderTexture>(64, 64);
  p->isLooping = true;
  p->Play();
  ASSERT_TRUE(RunUntil([&] { return p->isPlaying(); }));
  // The clip has frames 0 to 4, and 0.45 s falls in the last one. Another 0.1 s gives 0.55, which
  // is 0.05 into the second pass, frame 0. After 0.25 s more the position is about 0.30, where
  // frame 3 begins.
  RunFor(0.45);
  EXPECT_NEAR(Grey(p), testing::FixtureFrameLevel(4), 6);
  RunFor(0.1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "loop"), 1);
  EXPECT_NEAR(Grey(p), testing::FixtureFrameLevel(0), 6) << "the second pass starts at frame 0";
  RunFor(0.25);
  EXPECT_NEAR(Grey(p), testing::FixtureFrameLevel(3), 6);
  p->Stop();
  p->Play();
  // Stop emptied the queue of decoded frames, so the restarted decoder needs a frame to fill it
  // before the first picture can replace the old one.
  RunFrames(2);
  EXPECT_NEAR(Grey(p), testing::FixtureFrameLevel(0), 6) << "after Stop, from the start";
}

TEST_F(VideoPlayerTest, TheSoundIsPulledResampledAsItIsDecoded) {
  ThreadPool::Shared().SetFrameSynchronous(true);
  auto* p = MakePlayer(Video("promo.mp4", 2, 64, 64, true));
  std::vector<float> buffer(48000 * 2);
  EXPECT_EQ(p->ReadAudio(buffer.data(), 480, 48000, 2), 0u) << "nothing before preparing";
  p->Play();
  ASSERT_TRUE(RunUntil([&] { return p->isPlaying(); }));
  // The sound starts out as 48000 Hz stereo. Asking for another format stores it, drops what was
  // waiting and returns 0; later decoding then delivers the new format.
  EXPECT_EQ(p->ReadAudio(buffer.data(), 480, 24000, 1), 0u) << "a new format starts empty";
  std::size_t total = 0;
  double sumSquares = 0;
  for (int frame = 0; frame < 60; ++frame) {  // one second, pulled as a mixer would
    RunFrames(1);
    // One engine frame uses up 24000 / 60 = 400 samples. Asking for 800 drains whatever has been
    // decoded. With one channel, the frames returned equal the samples to add up.
    const std::size_t got = p->ReadAudio(buffer.data(), 800, 24000, 1);
    for (std::size_t i = 0; i < got; ++i) sumSquares += double(buffer[i]) * buffer[i];
    total += got;
  }
  // What was decoded so far: a second, and up to the few frames the decoder runs ahead.
  EXPECT_GE(total, 24000u * 9 / 10);
  // The limit is 1.4 s of sound: one second played, plus about 0.3 s for the three pictures of 0.1
  // s that may wait in the queue.
  EXPECT_LE(total, 24000u * 14 / 10);
  // Two channels of a half-scale sine folded into one at -3 dB each: amplitude 0.71, RMS 0.5.
  EXPECT_NEAR(std::sqrt(sumSquares / double(total)), 0.5, 0.05) << "the 440 Hz sine";
  // Rates outside 8000 to 192000 and channel counts outside 1 to 8 are turned away before the
  // stored format is touched, so such a call does not drop waiting sound.
  EXPECT_EQ(p->ReadAudio(buffer.data(), 800, 0, 1), 0u) << "a format that cannot be";
  EXPECT_EQ(p->ReadAudio(buffer.data(), 800, 24000, 9), 0u);

  auto* silent = MakePlayer(Video("silent.mp4", 1, 64, 64));
  silent->Play();
  ASSERT_TRUE(RunUntil([&] { return silent->isPlaying(); }));
  RunFrames(10);
  // This is the player's initial format, so the 0 cannot come from a change of format.
  EXPECT_EQ(silent->ReadAudio(buffer.data(), 800, 48000, 2), 0u) << "a video without sound";
}

// With sound asked for, a playing video is heard through the output, and only while it plays.
TEST_F(VideoPlayerTest, APlayingVideoIsHeardThroughTheOutput) {
  ThreadPool::Shared().SetFrameSynchronous(true);
  AudioOutput::Settings settings;
  settings.file = root / "heard.wav";
  AudioOutput* out = nullptr;
  ASSERT_TRUE(AudioOutput::Open(std::move(settings), &out));
  auto* p = MakePlayer(Video("promo.mp4", 3, 64, 64, true));
  RunFrames(30);  // half a second before it plays
  p->Play();
  ASSERT_TRUE(RunUntil([&] { return p->isPlaying(); }));
  RunFrames(60);
  p->Stop();
  RunFrames(30);
  // The file is read back only after the output is closed.
  ASSERT_TRUE(out->Close());
  const auto clip = AudioClip::Decode(ReadFile(root / "heard.wav"));
  ASSERT_TRUE(clip);
  const int rate = clip->frequency(), ch = clip->channels();
  std::vector<float> pcm(std::size_t(clip->samples()) * std::size_t(ch));
  ASSERT_TRUE(clip->GetData(pcm.data(), pcm.size(), 0));
  auto rms = [&](double from, double to) {
    double sum = 0;
    std::size_t n = 0;
    // The time is cut to a whole sample frame before multiplying by the channel count, so a window
    // begins on the first channel.
    for (auto i = std::size_t(from * rate) * std::size_t(ch);
         i < std::min(pcm.size(), std::size_t(to * rate) * std::size_t(ch)); ++i, ++n)
      sum += double(pcm[i]) * pcm[i];
    return n ? std::sqrt(sum / double(n)) : -1.0;
  };
  const double length = double(clip->samples()) / rate;
  // The windows keep clear of the changes: play starts no earlier than 0.5 s, runs for about a
  // second, and half a second of silence follows it.
  EXPECT_LT(rms(0, 0.4), 1e-4) << "silence before the video plays";
  EXPECT_GT(rms(0.9, 1.3), 0.2) << "the video's sine while it plays";
  EXPECT_LT(rms(length - 0.3, length), 1e-4) << "silence once it stopped";
}

TEST_F(VideoPlayerTest, AFileUrlWorksLikeAPath) {
  auto* p = MakePlayer("file://" + Video("promo.mp4", 2));
  p->Prepare();
  ASSERT_TRUE(Prepared(p));
  EXPECT_TRUE(p->isPrepared());
}

TEST_F(VideoPlayerTest, PlaybackFollowsTheGameClockAndRaisesTheLoopPointAtEachEnd) {
  auto* p = MakePlayer(Video("promo.mp4", 2));
  p->isLooping = true;
  p->Prepare();
  ASSERT_TRUE(Prepared(p));
  p->Play();
  EXPECT_TRUE(p->isPlaying());
  RunFor(1.0);
  EXPECT_NEAR(p->time(), 1.0, 0.02);
  // 1.0 + 1.1 = 2.1 s on a 2 s clip: one loop point, and 0.1 s into the second pass. Another 2.0 s
  // passes the second end at 4.0.
  RunFor(1.1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "loop"), 1);
  EXPECT_TRUE(p->isPlaying());
  EXPECT_NEAR(p->time(), 0.1, 0.03);
  RunFor(2.0);
  EXPECT_EQ(std::count(events.begin(), events.end(), "loop"), 2);

  Time::setTimeScale(0.5f);  // a slowed game slows the video
  // The position is about 0.1 here and reaches about 0.6, so no loop point falls between the two
  // readings and they can be subtracted.
  double before = p->time();
  RunFrames(60);  // 1 s of frames, 0.5 s of game time
  EXPECT_NEAR(p->time() - before, 0.5, 0.03);
}

TEST_F(VideoPlayerTest, WithoutLoopingItStopsAtTheEndAndPlayStartsItAgain) {
  auto* p = MakePlayer(Video("promo.mp4", 1));
  // A handler that plays again from the loop point (as the self-promotion view does).
  int restarts = 0;
  // The player has already stopped and returned to 0 when the handler runs, so Play starts a new
  // run from inside it. Two of the three calls play again: three passes of 1 s, which fit into the
  // 3.2 s below.
  p->loopPointReached.Subscribe([&](VideoPlayer* v) {
    EXPECT_FALSE(v->isPlaying());
    if (++restarts < 3) v->Play();
  });
  p->Play();  // not prepared yet: prepares, then plays
  ASSERT_TRUE(RunUntil([&] { return p->isPlaying(); }));
  RunFor(3.2);
  EXPECT_EQ(restarts, 3);
  EXPECT_FALSE(p->isPlaying());
  EXPECT_EQ(p->time(), 0);
}

TEST_F(VideoPlayerTest, StopEndsPlaybackAndNoLoopPointFollows) {
  auto* p = MakePlayer(Video("promo.mp4", 1));
  p->Play();
  ASSERT_TRUE(RunUntil([&] { return p->isPlaying(); }));
  RunFor(0.5);
  p->Stop();
  EXPECT_FALSE(p->isPlaying());
  EXPECT_EQ(p->time(), 0);
  // Longer than the whole clip, so a playback still running would reach its end here.
  RunFor(2);
  EXPECT_EQ(std::count(events.begin(), events.end(), "loop"), 0);
}

TEST_F(VideoPlayerTest, DeactivatingTheObjectStopsPlaybackAndAPendingPreparation) {
  auto* p = MakePlayer(Video("promo.mp4", 1));
  p->Prepare();
  // The preparation is still pending. Disabling stops its task and raises the generation number,
  // so no event follows and the later Play has to prepare again.
  p->gameObject()->SetActive(false);
  RunFor(0.5);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(p->isPrepared());
  p->gameObject()->SetActive(true);
  p->Play();
  ASSERT_TRUE(RunUntil([&] { return p->isPlaying(); }));
  p->gameObject()->SetActive(false);
  EXPECT_FALSE(p->isPlaying());
  RunFor(2);
  EXPECT_EQ(std::count(events.begin(), events.end(), "loop"), 0);
}

TEST_F(VideoPlayerTest, DestroyingThePlayerWhilePreparingIsSafe) {
  auto* p = MakePlayer(Video("promo.mp4", 1));
  p->Prepare();
  // At once, not at the end of a frame: the worker may well finish within that frame.
  DestroyImmediate(p->gameObject());
  // Gives the worker time to finish; its result must not reach the handlers.
  RunFor(0.5);
  EXPECT_TRUE(events.empty());
}

// A real clip whose H.264 samples are overwritten with noise.
std::string Garbled(const std::filesystem::path& scratch) {
  std::string bytes = testing::FixtureVideoBytes(scratch, {});
  const std::size_t mdat = bytes.find("mdat");
  // Starts after the four letters of the box type and leaves the bytes before them as encoded. If
  // the type is not found, the sum wraps round to 3, but the npos check keeps the loop from
  // running.
  for (std::size_t i = mdat + 4; mdat != std::string::npos && i < bytes.size(); ++i)
    bytes[i] = char((i * 7919) ^ 0x5a);
  return bytes;
}
std::string Huge(const std::filesystem::path& scratch) {
  testing::FixtureVideo spec;
  // Here the height passes the cap and the width stays small.
  spec.seconds = 0.1, spec.width = 16, spec.height = VideoDecoder::kMaxFrameSide + 2;
  return testing::FixtureVideoBytes(scratch, spec);
}

TEST_F(VideoPlayerTest, BadFilesRaiseErrorReceived) {
  const std::string full = BuildMp4(2, 640, 360);
  struct Case {
    const char* name;
    // Zero bytes are allowed: the picture row passes its length of 16, since the literal would
    // otherwise end at its first zero.
    std::string bytes;
    bool write;
    // Text the message must contain. The rows with "VideoPlayer cannot play" match the prefix
    // shared by the player's failures, so they show a refusal without fixing its reason.
    const char* why;
  } cases[] = {
      {"missing.mp4", "", false, "cannot open"},
      {"truncated.mp4", full.substr(0, full.size() - 10), true, "truncated"},
      {"picture.mp4", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), true, "not an MP4"},
      {"sound.mp4", BuildMp4(2, 0, 0, false), true, "no video track"},
      {"empty.mp4", "", true, "no moov"},
      {"still.mp4", BuildMp4(0, 640, 360), true, "no known duration"},
      // A whole container whose samples are not video: the decoder refuses it.
      {"hollow.mp4", BuildMp4(2, 640, 360), true, "VideoPlayer cannot play"},
      {"garbled.mp4", Garbled(root / "scratch"), true, "VideoPlayer cannot play"},
      {"huge.mp4", Huge(root / "scratch"), true, "passes the limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::string path = (dataDir / c.name).string();
    if (c.write) WriteFile(dataDir, c.name, c.bytes);
    auto* p = MakePlayer(path);
    // Play instead of Prepare: a failed preparation must also drop the pending wish to play.
    p->Play();
    ASSERT_TRUE(RunUntil([&] { return !errors.empty(); }));
    EXPECT_NE(errors[0].find(c.why), std::string::npos) << errors[0];
    EXPECT_FALSE(p->isPrepared());
    EXPECT_FALSE(p->isPlaying());
    EXPECT_TRUE(HasLog(errors[0]));
    // Leaves time for a second error or a late start, either of which would break the checks
    // around it.
    RunFor(1);
    EXPECT_EQ(events, std::vector<std::string>{"error"});
    // These lists belong to this class, which has no SetUp of its own to empty them between rows.
    events.clear(), errors.clear();
  }
}

TEST_F(VideoPlayerTest, ChangingTheUrlWhilePreparingDropsTheOldOutcome) {
  // A missing file would raise an error, so the old outcome would show up in the events if it were
  // delivered.
  auto* p = MakePlayer((dataDir / "missing.mp4").string());
  p->Prepare();
  p->url = Video("promo.mp4", 4, 320, 240);
  p->Prepare();
  ASSERT_TRUE(Prepared(p));
  // Waits a little longer, in case the first preparation's worker finishes after the second.
  RunFor(0.2);
  EXPECT_EQ(events, std::vector<std::string>{"prepared"});
  EXPECT_EQ(p->width(), 320);
}

}  // namespace
}  // namespace sprout::engine
