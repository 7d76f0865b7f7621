/*
 * Checks the three helpers through what callers can observe: returned text, log lines and object
 * lifetimes. Files are written into the fixture's folders, and weak pointers show whether the
 * engine still keeps an asset that no test variable owns.
 */
#include "sprout/update/util.h"

#include <gtest/gtest.h>

#include "sprout/authoring/asset_bundle_builder.h"
#include "sprout/engine/core/clock.h"
#include "sprout/engine/media/asset_bundle.h"
#include "sprout/engine/media/resources.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout {
namespace {

class UtilTest : public engine::testing::EngineTest {};

TEST_F(UtilTest, Md5fileGivesLowerCaseHexOrEmptyTextWithALog) {
  WriteFile(dataDir, "empty", "");
  WriteFile(dataDir, "abc", "abc");
  // The nested file makes "dir" a directory, so that case reaches a path that exists but has no
  // bytes to hash.
  WriteFile(dataDir, "dir/inner", "x");
  struct Case {
    std::string file;
    std::string digest;
  } cases[] = {
      {"empty", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"missing", ""},
      {"dir", ""},
  };
  for (const Case& c : cases) {
    // Without this, the line logged for "missing" would still satisfy the check for "dir".
    ClearLogs();
    EXPECT_EQ(Util::md5file((dataDir / c.file).string()), c.digest) << c.file;
    bool logged = false;
    for (auto& l : logs()) logged |= l.text.rfind("md5file() fail, error:", 0) == 0;
    EXPECT_EQ(logged, c.digest.empty()) << c.file;
  }
}

TEST_F(UtilTest, GetTimeStringIsMillisecondsSince1970) {
  engine::Clock::SetForTest([] { return std::int64_t(1700000000123); });
  EXPECT_EQ(Util::GetTimeString(), "1700000000123");
  // Drops the fixed clock so the next check reads real time; millisecond counts have had 13 digits
  // since 2001.
  engine::Clock::SetForTest(nullptr);
  EXPECT_GE(Util::GetTimeString().size(), 13u);
}

// What the engine keeps only for a later load goes; what somebody still uses stays.
TEST_F(UtilTest, ClearMemoryReleasesCachedAssetsNobodyHolds) {
  std::string png =
      engine::EncodeToPNG(engine::Texture2D(2, 2, engine::TextureFormat::RGBA32, false));
  engine::Resources::SetRoot(root / "res");
  WriteFile(root / "res", "unused.png", png);
  WriteFile(root / "res", "shown.png", png);
  // The returned owner dies with this statement, so from here only the engine's own cache can keep
  // the texture alive.
  std::weak_ptr<engine::Texture2D> unused = engine::Resources::Load<engine::Texture2D>("unused");
  auto shown = engine::Resources::Load<engine::Texture2D>("shown");
  auto bytes = authoring::AssetBundleBuilder::BuildBundle(
      "music", {{"jingle", WriteFile(root / "src", "jingle.txt", "la la")}});
  ASSERT_TRUE(bytes);
  auto bundle = engine::AssetBundle::LoadFromMemory(*bytes);  // kept open, as the manager does
  ASSERT_TRUE(bundle);
  std::weak_ptr<engine::TextAsset> jingle = bundle->LoadAsset<engine::TextAsset>("jingle");
  ASSERT_FALSE(unused.expired());
  ASSERT_FALSE(jingle.expired());

  Util::ClearMemory();
  EXPECT_TRUE(unused.expired());
  EXPECT_TRUE(jingle.expired());
  // Compares pointers, not pixels: a fresh load from shown.png would be a different object and
  // fail.
  EXPECT_EQ(engine::Resources::Load<engine::Texture2D>("shown"), shown);
  auto again = bundle->LoadAsset<engine::TextAsset>("jingle");  // the bundle is still open
  ASSERT_TRUE(again);
  EXPECT_EQ(again->text(), "la la");
}

}  // namespace
}  // namespace sprout
