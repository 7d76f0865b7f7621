#include "sprout/engine/media/video_player.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sprout/engine/media/mp4_reader.h"
#include "sprout/engine/testing/fixture.h"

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
    p->errorReceived.Subscribe([this](VideoPlayer*, const std::string& m) {
      events.push_back("error"), errors.push_back(m);
    });
    return p;
  }
  std::string Video(const std::string& name, double seconds, int w = 1280, int h = 720) {
    return WriteFile(dataDir, name, BuildMp4(seconds, w, h)).string();
  }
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
  EXPECT_DOUBLE_EQ(p->length(), 3.5);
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
  RunFor(1.1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "loop"), 1);
  EXPECT_TRUE(p->isPlaying());
  EXPECT_NEAR(p->time(), 0.1, 0.03);
  RunFor(2.0);
  EXPECT_EQ(std::count(events.begin(), events.end(), "loop"), 2);

  Time::setTimeScale(0.5f);  // a slowed game slows the video
  double before = p->time();
  RunFrames(60);  // 1 s of frames, 0.5 s of game time
  EXPECT_NEAR(p->time() - before, 0.5, 0.03);
}

TEST_F(VideoPlayerTest, WithoutLoopingItStopsAtTheEndAndPlayStartsItAgain) {
  auto* p = MakePlayer(Video("promo.mp4", 1));
  // A handler that plays again from the loop point (as the self-promotion view does).
  int restarts = 0;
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
  RunFor(2);
  EXPECT_EQ(std::count(events.begin(), events.end(), "loop"), 0);
}

TEST_F(VideoPlayerTest, DeactivatingTheObjectStopsPlaybackAndAPendingPreparation) {
  auto* p = MakePlayer(Video("promo.mp4", 1));
  p->Prepare();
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
  RunFor(0.5);
  EXPECT_TRUE(events.empty());
}

TEST_F(VideoPlayerTest, BadFilesRaiseErrorReceived) {
  const std::string full = BuildMp4(2, 640, 360);
  struct Case {
    const char* name;
    std::string bytes;
    bool write;
    const char* why;
  } cases[] = {
      {"missing.mp4", "", false, "cannot open"},
      {"truncated.mp4", full.substr(0, full.size() - 10), true, "truncated"},
      {"picture.mp4", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), true, "not an MP4"},
      {"sound.mp4", BuildMp4(2, 0, 0, false), true, "no video track"},
      {"empty.mp4", "", true, "no moov"},
      {"still.mp4", BuildMp4(0, 640, 360), true, "no known duration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::string path = (dataDir / c.name).string();
    if (c.write) WriteFile(dataDir, c.name, c.bytes);
    auto* p = MakePlayer(path);
    p->Play();
    ASSERT_TRUE(RunUntil([&] { return !errors.empty(); }));
    EXPECT_NE(errors[0].find(c.why), std::string::npos) << errors[0];
    EXPECT_FALSE(p->isPrepared());
    EXPECT_FALSE(p->isPlaying());
    EXPECT_TRUE(HasLog(errors[0]));
    RunFor(1);
    EXPECT_EQ(events, std::vector<std::string>{"error"});
    events.clear(), errors.clear();
  }
}

TEST_F(VideoPlayerTest, ChangingTheUrlWhilePreparingDropsTheOldOutcome) {
  auto* p = MakePlayer((dataDir / "missing.mp4").string());
  p->Prepare();
  p->url = Video("promo.mp4", 4, 320, 240);
  p->Prepare();
  ASSERT_TRUE(Prepared(p));
  RunFor(0.2);
  EXPECT_EQ(events, std::vector<std::string>{"prepared"});
  EXPECT_EQ(p->width(), 320);
}

}  // namespace
}  // namespace sprout::engine
