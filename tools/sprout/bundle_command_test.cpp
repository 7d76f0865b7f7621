/*
 * Runs RunBundle in-process on small folders under the fixture's root and checks exit codes and
 * the files left behind. The first two tests cover the command alone: both ways of naming the
 * folders, and its refusals. The last one carries the output on through Publish and Zip::Extract
 * into the data directory, then loads it with AssetBundleManager.
 */
#include "tools/sprout/bundle_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sprout/assets/asset_bundle_manager.h"
#include "sprout/engine/io/zip.h"
#include "sprout/engine/media/asset_bundle.h"
#include "sprout/engine/testing/fixture.h"
#include "tools/sprout/publish.h"

namespace sprout::tools {
namespace {

namespace fs = std::filesystem;

class BundleCommandTest : public engine::testing::EngineTest {
 protected:
  // Takes the strings by value because argv needs mutable char pointers, which stay valid until
  // RunBundle returns. As in the real command, neither the program name nor the subcommand is
  // included.
  int Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return RunBundle(int(argv.size()), argv.data());
  }
};

TEST_F(BundleCommandTest, BuildsTheBundlesAndTheManifestOfAFolder) {
  WriteFile(root / "art", "comm/readme.txt", "hi");
  WriteFile(root / "art", "ui/menu.json", "{}");
  WriteFile(root / "art", "bundles.json", R"({"dependencies": {"ui": ["comm"]}})");
  fs::path out = root / "content/mainapp/mainapp";
  ASSERT_EQ(Run({(root / "art").string(), out.string(), "--quiet"}), 0);
  // The manifest bundle has no extension; with no --manifest it takes the output folder's name,
  // here mainapp.
  for (auto f : {"comm.assetpk", "ui.assetpk", "mainapp"}) EXPECT_TRUE(fs::exists(out / f)) << f;
  auto m = engine::AssetBundle::LoadFromFile((out / "mainapp").string());
  ASSERT_TRUE(m);
  auto manifest = m->LoadAsset<engine::AssetBundleManifest>("AssetBundleManifest");
  ASSERT_TRUE(manifest);
  // bundles.json names plain bundles, while the manifest lists them with their .assetpk suffix.
  EXPECT_EQ(manifest->GetAllDependencies("ui.assetpk"), std::vector<std::string>{"comm.assetpk"});

  ASSERT_EQ(Run({"--source", (root / "art").string(), "--out", (root / "other").string(),
                 "--manifest", "StreamingAssets", "--quiet"}),
            0);
  EXPECT_TRUE(fs::exists(root / "other/StreamingAssets"));
}

TEST_F(BundleCommandTest, ReportsBadUsageAndFailedBuilds) {
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_EQ(Run({}), 2);
  EXPECT_EQ(Run({"only-one"}), 2);
  EXPECT_EQ(Run({"a", "b", "c"}), 2);
  EXPECT_EQ(Run({"a", "b", "--bogus"}), 2);
  // Here the usage is fine but the source folder does not exist, so the code is 1 rather than 2.
  EXPECT_EQ(Run({(root / "missing").string(), (root / "out").string(), "--quiet"}), 1);
  // Plain text under a .png name fails the decode check, which fails the whole build.
  WriteFile(root / "art", "a/x.png", "not an image");
  EXPECT_EQ(Run({(root / "art").string(), (root / "out").string(), "--quiet"}), 1);
  // Both failed builds aimed at this folder, and neither may have created it.
  EXPECT_FALSE(fs::exists(root / "out"));
}

// What `sprout bundle` writes goes through `sprout publish` into the main app's package, and from
// there, unpacked into the data directory, opens with its dependencies.
TEST_F(BundleCommandTest, PublishedBundlesOpenFromTheDataDirectory) {
  WriteFile(root / "art", "comm/readme.txt", "common");
  WriteFile(root / "art", "mainapp_music/sfx/hello.txt", "music");
  WriteFile(root / "art", "bundles.json", R"({"dependencies": {"mainapp_music": ["comm"]}})");
  ASSERT_EQ(Run({(root / "art").string(), (root / "content/mainapp/mainapp").string(), "--quiet"}),
            0);
  PublishOptions o;
  o.content = root / "content";
  o.out = root / "pub";
  o.quiet = true;
  PublishReport report;
  std::string error;
  ASSERT_TRUE(Publish(o, &report, &error)) << error;
  // Stands in for installing the package: the bundles land in dataDir under mainapp/, the path the
  // load below asks for.
  engine::Status unpacked = engine::Zip::Extract(root / "pub/package/mainapp.zip", dataDir);
  ASSERT_TRUE(unpacked) << unpacked.message();

  // Filled by the callback, which captures it by reference; the frames run below give the load
  // time to finish.
  std::shared_ptr<engine::AssetBundle> got;
  sprout::AssetBundleManager::Instance()->LoadAsset(
      "mainapp/mainapp_music.assetpk", [&](std::shared_ptr<engine::AssetBundle> b) { got = b; });
  RunFrames(3);
  ASSERT_TRUE(got);
  // The asset is found by its bare file name, without the sfx folder or the .txt extension.
  EXPECT_EQ(got->LoadAsset<engine::TextAsset>("hello")->text(), "music");
  // Nobody asked for comm directly; it is loaded because the manifest lists it as a dependency of
  // mainapp_music.
  EXPECT_TRUE(sprout::AssetBundleManager::Instance()->GetAssetBundle("mainapp/comm.assetpk"));
}

}  // namespace
}  // namespace sprout::tools
