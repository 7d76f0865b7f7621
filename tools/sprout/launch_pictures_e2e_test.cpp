// `sprout launch` with pictures, as a person runs it: the real program offline on a published
// package, in the China region, writing snapshots; and the picture options' bad values.
#include <gtest/gtest.h>

#include <filesystem>

#include "sprout/engine/io/files.h"
#include "sprout/engine/io/signature.h"
#include "sprout/engine/render/png.h"
#include "sprout/engine/testing/fixture.h"
#include "tools/sprout/e2e_support.h"
#include "tools/sprout/publish.h"

namespace fs = std::filesystem;

namespace sprout::tools {
namespace {

using e2e::RunCommand;

// Runs the real binary with its picture options and checks exit codes, messages and the PNG files
// it writes. Package() publishes a signed one-file app and returns an offline command line, to
// which the tests add their options. One test decodes the last snapshot and samples single pixels,
// another feeds in bad option values, and the last asks for a window where no display is set.
class LaunchPictures : public engine::testing::EngineTest {
 protected:
  // A published package with the test module; returns the launch command's start.
  std::string Package() {
    auto keys = e2e::WriteSigningKeys(root);
    // ASSERT_ macros need a function returning void, so this helper, which returns a string, uses
    // EXPECT_.
    EXPECT_TRUE(keys);
    auto module = engine::ReadFile(SPROUT_TEST_MODULE);
    EXPECT_TRUE(module);
    fs::path c = root / "content";
    WriteFile(c, "mainapp/mainapp/a.txt", "a");
    EXPECT_TRUE(e2e::WriteModuleBytes(c, *module));
    PublishOptions o = e2e::QuietPublish(c, root / "out");
    o.signKeyPem = keys->privatePem;
    std::string error;
    EXPECT_TRUE(e2e::PublishTree(o, &error)) << error;
    // The command ends without a space, so callers start their options with one.
    return std::string(SPROUT_BIN) + " launch --package " + (root / "out/package").string() +
           " --data " + (root / "data").string() + " --public-key " +
           (root / "keys/public.pem").string() + " --offline --timeout 60";
  }
};

TEST_F(LaunchPictures, SnapshotsShowTheLaunchAndTheConsentDialogsOfTheRegion) {
  const std::string launch = Package();
  int rc = -1;
  std::string said = RunCommand(launch + " --region CN --snapshot " + (root / "shots").string() +
                                    " --snapshot-every 0 --size 960x540",
                                &rc);
  ASSERT_EQ(rc, 0) << said;
  EXPECT_NE(said.find("snapshots"), std::string::npos) << said;
  for (const char* f : {"0001-start.png", "0002-configuration.png"})
    EXPECT_TRUE(fs::exists(root / "shots" / f)) << f;
  fs::path last;
  // Directory order is unspecified, so the newest snapshot is found as the greatest path. The
  // zero-padded number in front makes text order follow capture order: 0002 sorts before 0010.
  for (const auto& e : fs::directory_iterator(root / "shots")) last = std::max(last, e.path());
  EXPECT_NE(last.filename().string().find("-end.png"), std::string::npos) << last;
  engine::render::Surface s;
  std::string error;
  ASSERT_TRUE(engine::render::DecodePng(ReadFile(last), &s, &error)) << error;
  EXPECT_EQ(s.width(), 960);
  EXPECT_EQ(s.height(), 540);
  // The privacy dialog's white panel fills the middle of the screen over the dimmed page.
  EXPECT_EQ(s.At(480, 200), engine::Color32(255, 255, 255, 255));
  // A point near the corner lies outside the panel; undimmed white would have a blue value of 255.
  EXPECT_LT(s.At(20, 20).b, 100) << "the page behind is dimmed";
}

TEST_F(LaunchPictures, BadPictureOptionsAreRefusedWithTheReason) {
  struct Case {
    const char* args;
    int rc;
    const char* says;
  };
  // "10x10" has the right form but is below the minimum of 16, while "big" isn't a size at all;
  // both end with exit code 2.
  const Case cases[] = {
      {"--size 10x10", 2, "--size must be WIDTHxHEIGHT, 16 to 8192"},
      {"--size big", 2, "--size must be"},
      {"--snapshot-every 2", 2, "--snapshot-every needs --snapshot DIR"},
      {"--region China", 2, "--region must be a two-letter country code"},
      {"--keep-open", 2, "--keep-open needs --window"},
  };
  // Root holds no published package, so a launch that went on to read it would fail with another
  // message than the one expected.
  const std::string launch = std::string(SPROUT_BIN) + " launch --package " + root.string() +
                             " --data " + (root / "data").string() + " ";
  for (const Case& c : cases) {
    int rc = -1;
    std::string said = RunCommand(launch + c.args, &rc);
    EXPECT_EQ(rc, c.rc) << c.args << ": " << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << c.args << ": " << said;
  }
}

TEST_F(LaunchPictures, AWindowWithoutADisplayIsAClearErrorAndNothingRuns) {
  const std::string launch = Package();
  int rc = -1;
  // env -u removes both variables for the child alone, so the result is the same on a desktop and
  // on a machine without a screen.
  std::string said = RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY " + launch + " --window", &rc);
  EXPECT_EQ(rc, 1) << said;
  EXPECT_NE(said.find("sprout launch: no display"), std::string::npos) << said;
  // The package is a good one, so the absence of data/mainapp shows that the display is checked
  // before anything is installed.
  EXPECT_FALSE(fs::exists(root / "data/mainapp")) << "the launch did not start";
}

}  // namespace
}  // namespace sprout::tools
