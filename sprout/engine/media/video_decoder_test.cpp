/*
 * Opens clips with the decoder, from a path or from bytes in memory, and pulls frames with Next
 * until it reports the end or a failure. Several tests leave the pulling to one shared loop that
 * sums up the pass. The input is a demo clip from the source tree, a clip encoded into the test's
 * data directory, or bytes damaged on purpose.
 */
#include "sprout/engine/media/video_decoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sprout/engine/testing/fixture.h"
#include "sprout/engine/testing/video_fixture.h"

namespace sprout::engine {
namespace {

namespace fs = std::filesystem;

fs::path DemoClip(const char* name) {
  // Built from the compiled-in source path: three levels above sprout/engine/media is the
  // directory that holds sprout, so the source tree must be there when the tests run.
  return fs::path(__FILE__).parent_path() / "../../../examples/ads" / name;
}

// Every frame to the end: their count, and the time after the last one.
struct Pass {
  int frames = 0;
  double lastEnd = 0;
  // Covers more than time order: it also turns false when a frame's width or buffer size is wrong.
  bool ordered = true;
  Status status;
};
// Starts wherever the decoder stands and does not rewind, so frames already taken are not counted.
Pass DecodeAll(VideoDecoder& d) {
  Pass p;
  // Below zero, so that a first frame at time 0 passes the strict comparison.
  double last = -1;
  for (;;) {
    DecodedFrame f;
    bool end = false;
    p.status = d.Next(&f, &end);
    if (!p.status || end) return p;
    ++p.frames;
    p.ordered = p.ordered && f.pts > last && f.width == d.info().width &&
                f.rgba.size() == std::size_t(f.width) * std::size_t(f.height) * 4;
    last = f.pts;
    p.lastEnd = f.pts + f.duration;
  }
}

class VideoDecoderTest : public testing::EngineTest {};

TEST_F(VideoDecoderTest, TheDemoClipsDecodeWholeFromAFileAndFromBytes) {
  for (const char* name : {"promo_garden.mp4", "promo_rocket.mp4"}) {
    SCOPED_TRACE(name);
    VideoDecoder fromFile, fromBytes;
    ASSERT_TRUE(fromFile.OpenFile(DemoClip(name)).ok());
    auto bytes = std::make_shared<const std::string>(ReadFile(DemoClip(name)));
    ASSERT_TRUE(fromBytes.OpenBytes(bytes).ok());
    for (VideoDecoder* d : {&fromFile, &fromBytes}) {
      EXPECT_EQ(d->info().width, 64);
      EXPECT_EQ(d->info().height, 64);
      EXPECT_EQ(d->info().frameCount, 10);
      EXPECT_NEAR(d->info().end, 1.0, 1e-6);
      EXPECT_FALSE(d->info().hasAudio);
      Pass pass = DecodeAll(*d);
      ASSERT_TRUE(pass.status.ok()) << pass.status.message();
      EXPECT_EQ(pass.frames, 10);
      EXPECT_TRUE(pass.ordered);
      EXPECT_NEAR(pass.lastEnd, d->info().end, 1e-6) << "the end is the last frame's end";
    }
  }
}

TEST_F(VideoDecoderTest, RewindGivesTheFirstFrameAgain) {
  VideoDecoder d;
  ASSERT_TRUE(d.OpenFile(DemoClip("promo_garden.mp4")).ok());
  DecodedFrame first, again;
  bool end = false;
  ASSERT_TRUE(d.Next(&first, &end).ok());
  // One of the ten frames is already taken, which leaves nine. Running to the end makes Rewind
  // start from a finished stream.
  ASSERT_EQ(DecodeAll(d).frames, 9);
  ASSERT_TRUE(d.Rewind().ok());
  ASSERT_TRUE(d.Next(&again, &end).ok());
  EXPECT_EQ(again.pts, 0);
  EXPECT_EQ(again.rgba, first.rgba);
}

TEST_F(VideoDecoderTest, FramesAreRgbaBottomRowFirstWithTheirGrey) {
  testing::FixtureVideo spec;
  spec.seconds = 0.5;
  spec.fps = 10;
  const fs::path clip = dataDir / "grey.mp4";
  ASSERT_TRUE(testing::EncodeFixtureVideo(clip, spec).ok());
  VideoDecoder d;
  ASSERT_TRUE(d.OpenFile(clip).ok());
  EXPECT_EQ(d.info().frameCount, 5);
  for (int i = 0; i < 5; ++i) {
    DecodedFrame f;
    bool end = false;
    ASSERT_TRUE(d.Next(&f, &end).ok());
    ASSERT_FALSE(end);
    EXPECT_NEAR(f.pts, i * 0.1, 1e-6);
    // Byte 0 belongs to the bottom left pixel. The tolerance of 6 allows for lossy encoding, while
    // alpha must be exact.
    const int level = testing::FixtureFrameLevel(i);
    EXPECT_NEAR(f.rgba[0], level, 6) << "frame " << i;
    EXPECT_NEAR(f.rgba[1], level, 6);
    EXPECT_EQ(f.rgba[3], 255);
    // Byte offset of the last stored row: a 320 by 180 frame would give 179 * 320 * 4 = 229120.
    const std::size_t topRow = std::size_t(f.height - 1) * std::size_t(f.width) * 4;
    EXPECT_GT(f.rgba[topRow], 240) << "the white band is the last row, the top of the picture";
  }
}

TEST_F(VideoDecoderTest, WhatTheDecoderCannotReadIsAnErrorNotACrash) {
  const std::string good = ReadFile(DemoClip("promo_garden.mp4"));
  std::string garbled = good;
  // The samples (everything after the first kilobyte) overwritten with noise.
  for (std::size_t i = 1024; i < garbled.size(); ++i) garbled[i] = char((i * 7919) ^ (i >> 3));
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "just some text, not a video at all"},
      {"half", good.substr(0, good.size() / 2)},
      {"garbled samples", garbled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoDecoder d;
    Status st = d.OpenBytes(std::make_shared<const std::string>(c.bytes));
    if (st) st = DecodeAll(d).status;  // a damaged stream may open and fail (or conceal) later
    // Decoding a damaged stream without an error is accepted too; a failure must carry a message.
    if (!st) {
      EXPECT_FALSE(st.message().empty());
    }
  }
  VideoDecoder missing;
  EXPECT_EQ(missing.OpenFile(dataDir / "nothing.mp4").kind(), Status::Kind::NotFound);
}

TEST_F(VideoDecoderTest, AFrameBeyondTheCapIsRefused) {
  testing::FixtureVideo spec;
  spec.seconds = 0.1;
  // Only the width passes the cap. The height stays at 16, so it cannot be the cause of the
  // refusal.
  spec.width = VideoDecoder::kMaxFrameSide + 16;
  spec.height = 16;
  const fs::path clip = dataDir / "wide.mp4";
  ASSERT_TRUE(testing::EncodeFixtureVideo(clip, spec).ok());
  VideoDecoder d;
  Status st = d.OpenFile(clip);
  EXPECT_EQ(st.kind(), Status::Kind::TooLarge) << st.message();
}

TEST_F(VideoDecoderTest, APlaylistNamingAnotherFileOpensNothing) {
  // The named clip is real and readable: only the rule keeps it closed.
  const fs::path clip = dataDir / "inner.mp4";
  fs::copy_file(DemoClip("promo_garden.mp4"), clip);
  for (const std::string& text :
       std::vector<std::string>{"ffconcat version 1.0\nfile '" + clip.string() + "'\n",
                                "ffconcat version 1.0\nfile 'inner.mp4'\n",
                                "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + clip.string() +
                                    "\n#EXT-X-ENDLIST\n"}) {
    SCOPED_TRACE(text);
    VideoDecoder d;
    Status st = d.OpenBytes(std::make_shared<const std::string>(text));
    // The refusal may come at opening or at a later read, so both outcomes end in one status.
    if (st) st = DecodeAll(d).status;
    EXPECT_FALSE(st.ok());
  }
}

}  // namespace
}  // namespace sprout::engine
