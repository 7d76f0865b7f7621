// The sample game after the hand-over, headless as `sprout launch` runs it with pictures: the
// game draws its own screen over the launch page, so the last picture is the game's, not
// "Loading...", and what it is doing is written on it.
#include <gtest/gtest.h>

#include <filesystem>

#include "sprout/engine/io/files.h"
#include "sprout/engine/render/png.h"
#include "sprout/engine/testing/fixture.h"
#include "tools/sprout/e2e_launch_setup.h"
#include "tools/sprout/e2e_support.h"

namespace fs = std::filesystem;

namespace sprout::tools {
namespace {

using GameScreen = engine::testing::EngineTest;

TEST_F(GameScreen, TheLastPictureIsTheGamesOwnScreen) {
  auto module = engine::ReadFile(SPROUT_GAME_MODULE);
  ASSERT_TRUE(module);
  std::string error;
  ASSERT_TRUE(e2e::PublishMainAppAndRacer(root, *module, "track", &error)) << error;
  int rc = -1;
  const std::string said = e2e::RunCommand(
      std::string(SPROUT_BIN) + " launch --package " + (root / "out/package").string() +
          " --data " + (root / "data").string() + " --public-key " +
          (root / "keys/public.pem").string() + " --offline --verbose --timeout 60 --snapshot " +
          (root / "shots").string() + " --snapshot-every 0 --size 640x360",
      &rc);
  ASSERT_EQ(rc, 0) << said;
  EXPECT_NE(said.find("GameLogic: this is play number 1"), std::string::npos) << said;
  fs::path last;
  for (const auto& e : fs::directory_iterator(root / "shots")) last = std::max(last, e.path());
  ASSERT_NE(last.filename().string().find("-end.png"), std::string::npos) << last;
  engine::render::Surface s;
  ASSERT_TRUE(engine::render::DecodePng(ReadFile(last), &s, &error)) << error;
  // The game's sky at the top left, its grass at the bottom: nothing of the launch page shows.
  EXPECT_EQ(s.At(20, 20), engine::Color32(140, 204, 242, 255)) << last;
  EXPECT_EQ(s.At(20, 350), engine::Color32(89, 179, 77, 255)) << last;
}

}  // namespace
}  // namespace sprout::tools
