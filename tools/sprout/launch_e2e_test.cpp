// `sprout launch` as a person runs it: a published package and CDN, `sprout serve`-style server on
// 127.0.0.1, the real program on a real clock, twice.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "sprout/engine/io/files.h"
#include "sprout/engine/io/signature.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/host/module_abi.h"
#include "tools/sprout/e2e_launch_setup.h"
#include "tools/sprout/e2e_support.h"
#include "tools/sprout/publish.h"
#include "tools/sprout/serve.h"

namespace fs = std::filesystem;

namespace sprout::tools {
namespace {

using e2e::RunCommand;

// Publishes two versions of one small tree, puts the second behind a CDN server, and runs the real
// binary as a child process, judging it by its exit code, its printed summary and the files it
// leaves. Publishing has to come before launching, because out1/package is what gets installed and
// out2/cdn is what is offered as the update. The first test repeats one command over one data
// directory, so its second run starts from what the first left behind. The other test publishes a
// module with a different ABI version and launches offline.
class LaunchEndToEnd : public engine::testing::EngineTest {};

TEST_F(LaunchEndToEnd, ExtractsUpdatesAndHandsOverThenFindsNothingToUpdate) {
  auto keys = e2e::WriteSigningKeys(root);
  ASSERT_TRUE(keys);
  auto module = engine::ReadFile(SPROUT_TEST_MODULE);
  ASSERT_TRUE(module);
  // Both trees hold the same twenty names and the same module; only f0 to f4 differ. For i = 3 the
  // text is "file 3" in version 1 and "file 3 changed" in version 2, while f5 reads "file 5" in
  // both. The summary's count of 5 replaced files comes from here.
  for (int v : {1, 2}) {
    fs::path c = root / ("content" + std::to_string(v));
    for (int i = 0; i < 20; ++i)
      WriteFile(c, "mainapp/mainapp/f" + std::to_string(i) + ".txt",
                "file " + std::to_string(i) + (v == 2 && i < 5 ? " changed" : ""));
    ASSERT_TRUE(e2e::WriteModuleBytes(c, *module));
    PublishOptions o = e2e::QuietPublish(c, root / ("out" + std::to_string(v)), 2);
    o.updateMode = true;
    o.timeOut = 60;
    o.testLocalUrl = true;
    o.signKeyPem = keys->privatePem;
    std::string error;
    ASSERT_TRUE(e2e::PublishTree(o, &error)) << error;
  }
  CdnServer server;
  std::string error;
  ASSERT_TRUE(server.Start(e2e::QuietServe(root / "out2/cdn"), &error)) << error;

  // Built after Start, since the command carries the running server's URL.
  std::string cmd = std::string(SPROUT_BIN) + " launch --package " +
                    (root / "out1/package").string() + " --data " + (root / "data").string() +
                    " --cdn " + server.url() + " --public-key " +
                    (root / "keys/public.pem").string() + " --timeout 60";
  int rc = -1;
  std::string first = RunCommand(cmd, &rc);
  EXPECT_EQ(rc, 0) << first;
  EXPECT_NE(first.find("update needed       yes"), std::string::npos) << first;
  EXPECT_NE(first.find("update status       success"), std::string::npos) << first;
  EXPECT_NE(first.find("files replaced      5"), std::string::npos) << first;
  EXPECT_NE(first.find("game-logic module   loaded"), std::string::npos) << first;
  // Checks the bytes on disk as well as the summary; f0 is one of the five changed files.
  EXPECT_EQ(ReadFile(root / "data/mainapp/f0.txt"), "file 0 changed");

  std::string second = RunCommand(cmd, &rc);
  EXPECT_EQ(rc, 0) << second;
  EXPECT_NE(second.find("update needed       no"), std::string::npos) << second;
  EXPECT_NE(second.find("files replaced      0"), std::string::npos) << second;

  // A package that cannot be read is a clear error.
  std::string bad =
      RunCommand(std::string(SPROUT_BIN) + " launch --package " + (root / "nothing").string() +
                     " --data " + (root / "data2").string(),
                 &rc);
  // Nothing creates root/nothing, and data2 keeps this launch away from the installation already
  // in data.
  EXPECT_EQ(rc, 1);
  EXPECT_NE(bad.find("cannot read the package"), std::string::npos) << bad;
}

// A signed module built for another launcher reaches the hand-over and is refused there: the log
// names both versions, the summary says it did not load, and the launch exits 1.
TEST_F(LaunchEndToEnd, AModuleOfAnotherAbiVersionIsAFailedLoad) {
  auto module = engine::ReadFile(SPROUT_TEST_MODULE_OTHER_ABI);
  ASSERT_TRUE(module);
  std::string error;
  ASSERT_TRUE(e2e::PublishTwoVersions(root, *module, &error)) << error;
  int rc = -1;
  std::string out = RunCommand(e2e::LaunchCommand(root, root / "data") + " --offline", &rc);
  EXPECT_EQ(rc, 1) << out;
  // The expected text puts the module's version first and the launcher's second: with a constant
  // of 3 it would read "version 4, this launcher speaks 3".
  EXPECT_NE(out.find("GameLogic.module: module ABI version " +
                     std::to_string(kSproutModuleAbiVersion + 1) + ", this launcher speaks " +
                     std::to_string(kSproutModuleAbiVersion)),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("game-logic module   NOT loaded"), std::string::npos) << out;
  EXPECT_NE(out.find("the game-logic module did not load"), std::string::npos) << out;
}

}  // namespace
}  // namespace sprout::tools
