// End to end: `sprout launch --audio-out` with the demo's sounds and the sample game module
// writes a WAV of what the run played: the loading music from the start, the game's click at the
// time the game played it; a file system that fills up ends the file, not the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "sprout/engine/io/files.h"
#include "sprout/engine/testing/fixture.h"
#include "tools/sprout/demo_sounds.h"
#include "tools/sprout/e2e_mount.h"
#include "tools/sprout/e2e_support.h"

namespace sprout::tools {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;

// The left channel of the 16-bit stereo WAV sprout writes.
std::vector<float> ReadLeft(const fs::path& p) {
  const std::string b = engine::ReadFile(p).value_or("");
  std::vector<float> out;
  if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(36, 4, "data") != 0) return out;
  for (std::size_t at = 44; at + 4 <= b.size(); at += 4) {
    std::int16_t s;
    std::memcpy(&s, b.data() + at, 2);
    out.push_back(float(s) / 32767.0f);
  }
  return out;
}

// The strength of `hz` in s[from, from + n) (Goertzel), as an amplitude.
float ToneLevel(const std::vector<float>& s, long from, long n, float hz) {
  if (from < 0 || from + n > long(s.size())) return 0;
  const double w = 2 * M_PI * hz / kRate, c = 2 * std::cos(w);
  double a = 0, b = 0;
  for (long i = from; i < from + n; ++i) {
    const double x = s[std::size_t(i)] + c * a - b;
    b = a, a = x;
  }
  return float(2 * std::sqrt(std::max(0.0, a * a + b * b - c * a * b)) / double(n));
}

// When the log says `name` began (game seconds), or -1.
double Began(const std::string& log, const std::string& name) {
  std::smatch m;
  const std::regex re("Audio: \"" + name + "\" starts at ([0-9.]+) s");
  return std::regex_search(log, m, re) ? std::stod(m[1]) : -1;
}

class AudioOutE2eTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    auto module = engine::ReadFile(SPROUT_GAME_MODULE);
    ASSERT_TRUE(module) << SPROUT_GAME_MODULE;
    auto keys = e2e::WriteSigningKeys(root);
    ASSERT_TRUE(keys);
    const fs::path content = root / "content";
    std::string error;
    ASSERT_TRUE(engine::WriteFileAtomic(content / "mainapp/mainapp/f0.txt", "main file"));
    ASSERT_TRUE(demo::MakeSoundBundles(root / "sounds", content / "mainapp/mainapp", &error))
        << error;
    ASSERT_TRUE(e2e::WriteModuleBytes(content, *module));
    ASSERT_TRUE(e2e::PublishTree(
        e2e::SignedUpdatePublish(content, root / "out", keys->privatePem, 30), &error))
        << error;
    ASSERT_TRUE(
        engine::WriteFileAtomic(root / "out/package/Resources/loading.wav", demo::LoadingMusic()));
  }

  std::string Launch(const fs::path& wav, int* rc) {
    return e2e::RunCommand(std::string(SPROUT_BIN) + " launch --package " +
                               (root / "out/package").string() + " --data " +
                               (root / "data").string() + " --public-key " +
                               (root / "keys/public.pem").string() +
                               " --offline --play 3 --fps 60 --timeout 60 --verbose --audio-out '" +
                               wav.string() + "' 2>&1",
                           rc);
  }
};

TEST_F(AudioOutE2eTest, TheFileHasTheLoadingMusicAndTheClickWhenTheGamePlayedIt) {
  int rc = -1;
  const fs::path wav = root / "run.wav";
  const std::string out = Launch(wav, &rc);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("game-logic module   loaded"), std::string::npos) << out;
  EXPECT_NE(out.find(" s written to " + wav.string()), std::string::npos) << out;
  const double music = Began(out, "loading"), click = Began(out, "click");
  ASSERT_GE(music, 0) << out;
  ASSERT_GT(click, music) << out;
  const std::vector<float> s = ReadLeft(wav);
  ASSERT_GT(long(s.size()), long((click + demo::kClickSeconds) * kRate)) << "the file is short";

  // The music is heard from its start, for as long as the log says it played (at least until
  // the click, or its own length).
  const long window = kRate / 100;  // 10 ms
  const double musicEnd = std::min(click, music + demo::kMusicSeconds);
  for (long at = long(music * kRate) + window; at + window < long(musicEnd * kRate); at += window)
    ASSERT_GT(ToneLevel(s, at, window, demo::kMusicHz), demo::kToneLevel / 2) << at;
  EXPECT_LT(ToneLevel(s, long(music * kRate) - 2 * window, window, demo::kMusicHz), 0.01f);

  // The click's 880 Hz starts within a frame of when the game played it, and lasts its length.
  const long frame = kRate / 60;
  long onset = -1;
  for (long at = long(click * kRate) - 4 * frame; at < long(click * kRate) + 4 * frame; at += 48)
    if (ToneLevel(s, at, window, demo::kClickHz) > demo::kToneLevel / 2) {
      onset = at + window / 2;  // half the window in
      break;
    }
  ASSERT_GE(onset, 0) << "no click near " << click << " s";
  EXPECT_NEAR(double(onset), click * kRate, frame);
  EXPECT_GT(ToneLevel(s, long((click + demo::kClickSeconds / 2) * kRate), window, demo::kClickHz),
            demo::kToneLevel / 2);
}

TEST_F(AudioOutE2eTest, AFullDiskEndsTheFileButNotTheRun) {
  std::string error;
  const fs::path dir = root / "small";
  // About a second of 48 kHz stereo.
  auto mount = e2e::ScopedMount::Tmpfs(dir, 200 << 10, &error);
  if (!mount) GTEST_SKIP() << "cannot mount a tmpfs: " << error;
  int rc = -1;
  const std::string out = Launch(dir / "run.wav", &rc);
  EXPECT_EQ(rc, 5) << out;
  EXPECT_NE(out.find("game-logic module   loaded"), std::string::npos) << out;
  EXPECT_NE(out.find("  sound               failed: cannot write " + (dir / "run.wav").string() +
                     ": No space left on device"),
            std::string::npos)
      << out;
  // Everything written before the disk filled is a readable file.
  EXPECT_GT(ReadLeft(dir / "run.wav").size(), std::size_t(kRate / 2));
  EXPECT_TRUE(fs::exists(root / "data/mainapp.txt")) << "the launch went on";
}

TEST_F(AudioOutE2eTest, AFolderThatCannotBeWrittenIsReportedAndTheRunGoesOn) {
  std::string error;
  const fs::path source = root / "ro-source", dir = root / "ro";
  fs::create_directories(source);
  auto mount = e2e::ScopedMount::ReadOnly(source, dir, &error);
  if (!mount) GTEST_SKIP() << "cannot mount read-only: " << error;
  int rc = -1;
  const std::string out = Launch(dir / "run.wav", &rc);
  EXPECT_EQ(rc, 5) << out;
  EXPECT_NE(out.find("game-logic module   loaded"), std::string::npos) << out;
  EXPECT_NE(out.find("cannot create " + (dir / "run.wav").string() + ": Read-only file system"),
            std::string::npos)
      << out;
  EXPECT_FALSE(fs::exists(source / "run.wav"));
}

// sprout ui runs on the manual clock: its file is exactly the script's frames long. The device
// is SDL's (the dummy driver needs no sound card); a driver that is not there means silence, not
// a failure.
TEST(AudioOutUiTest, TheFileFollowsTheManualClockAndTheDeviceIsOptional) {
  const fs::path dir = fs::temp_directory_path() / ("sprout-audio-ui-" + std::to_string(getpid()));
  fs::create_directories(dir);
  struct Case {
    const char* driver;
    const char* said;  // a line of the output
  };
  for (const Case& c : {Case{"dummy", "sound: played through SDL's dummy audio driver ("},
                        Case{"no-such-driver", "sound: no sound device, so none was played ("}}) {
    SCOPED_TRACE(c.driver);
    const fs::path wav = dir / (std::string(c.driver) + ".wav");
    int rc = -1;
    const std::string out = e2e::RunCommand(std::string("SDL_AUDIODRIVER=") + c.driver + " " +
                                                SPROUT_BIN + " ui --scene basket --input " +
                                                SPROUT_SOURCE_DIR "/examples/ui/basket.json" +
                                                " --transcript " + (dir / "t.jsonl").string() +
                                                " --sound --audio-out " + wav.string() + " 2>&1",
                                            &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_NE(out.find("scene basket: 200 frames"), std::string::npos) << out;
    const std::vector<float> s = ReadLeft(wav);
    EXPECT_EQ(s.size(), std::size_t(200 * kRate / 60)) << "200 frames of 1/60 s";
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sprout::tools
