// The direct (uncached) texture loads of the asset loader.
#include <gtest/gtest.h>

#include <algorithm>

#include "sprout/assets/asset_manager.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout {
namespace {

// Pixel content plays no part in these tests. They tell images apart by size, so competing files
// get different widths.
std::string Png(int w, int h) {
  return engine::EncodeToPNG(engine::Texture2D(w, h, engine::TextureFormat::RGBA32, false));
}
// Produces the content of a ".png.txt" variant: the whole PNG file back to front. It reverses its
// own copy, so the argument stays intact.
std::string Reversed(std::string s) {
  std::reverse(s.begin(), s.end());
  return s;
}

class DirectTextureTest : public engine::testing::EngineTest {
 protected:
  AssetManager* M() { return AssetManager::Instance(); }
  struct Outcome {
    std::shared_ptr<engine::Texture2D> texture;
    std::optional<std::string> failed;
  };
  // Turns the callback load into a blocking call. Either callback sets done, so the wait ends on
  // failure as well as on success, and the caller reads from Outcome which one answered.
  Outcome Load(const std::string& url, bool readOnly = true) {
    Outcome o;
    bool done = false;
    M()->LoadTexture2DFromStreamingAsset(
        url,
        [&](std::shared_ptr<engine::Texture2D> t) {
          o.texture = t;
          done = true;
        },
        true, readOnly,
        [&](std::string address) {
          o.failed = address;
          done = true;
        });
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and Load has
    // to return an Outcome.
    EXPECT_TRUE(RunUntil([&] { return done; }));
    return o;
  }
};

TEST_F(DirectTextureTest, ReversedVariantArrivesAfterOneFailedRequest) {
  // No plain ui/a.png exists, so the width of 5 can only come from the ".txt" file after its bytes
  // were turned round again.
  WriteFile(packageDir, "ui/a.png.txt", Reversed(Png(5, 2)));
  auto o = Load("ui/a.png");
  ASSERT_TRUE(o.texture);
  EXPECT_EQ(o.texture->width, 5);
  EXPECT_EQ(o.texture->wrapMode, engine::TextureWrapMode::Clamp);
  EXPECT_FALSE(o.texture->isReadable);
  EXPECT_FALSE(o.texture->mipmaps);
}

TEST_F(DirectTextureTest, TheDataDirectoryWinsAndTheSearchPathApplies) {
  M()->searchPath = "hd/";
  WriteFile(packageDir, "hd/ui/a.png", Png(2, 2));
  WriteFile(dataDir, "hd/ui/a.png", Png(7, 7));
  auto o = Load("ui/a.png");
  ASSERT_TRUE(o.texture);
  EXPECT_EQ(o.texture->width, 7);
  // Not cached: a second load reads again and hands out a new texture.
  auto again = Load("ui/a.png");
  ASSERT_TRUE(again.texture);
  // Both textures are still held here, so the pointers cannot match merely because freed memory
  // was reused.
  EXPECT_NE(again.texture, o.texture);
  EXPECT_FALSE(M()->GetAsset("ui/a.png"));
}

TEST_F(DirectTextureTest, PriorityToTheEncryptedVariant) {
  // Both variants decode, so only the order decides the result: width 3 is the reversed file,
  // width 2 would be the plain one.
  M()->priorityLoadEncrypted = true;
  WriteFile(packageDir, "a.png", Png(2, 2));
  WriteFile(packageDir, "a.png.txt", Reversed(Png(3, 3)));
  auto o = Load("a.png");
  ASSERT_TRUE(o.texture);
  EXPECT_EQ(o.texture->width, 3);
}

TEST_F(DirectTextureTest, BothVariantsMissingFailsWithTheAddress) {
  auto o = Load("ui/none.png");
  EXPECT_FALSE(o.texture);
  std::string address = packageDir.string() + "/ui/none.png";
  ASSERT_TRUE(o.failed);
  EXPECT_EQ(*o.failed, address);
  EXPECT_TRUE(HasLog("AssetManager>>>>> LoadTexture2DFromStreamingAsset Fail:" + address));
  // Nothing remembered: once there, it loads.
  WriteFile(packageDir, "ui/none.png", Png(1, 1));
  EXPECT_TRUE(Load("ui/none.png").texture);
}

TEST_F(DirectTextureTest, UndecodableImagesAndEscapingUrlsFail) {
  WriteFile(packageDir, "bad.png", "not an image");
  EXPECT_TRUE(Load("bad.png").failed);
  WriteFile(root, "secret.png", Png(1, 1));
  auto o = Load("../secret.png");
  EXPECT_FALSE(o.texture);
  EXPECT_TRUE(o.failed);
}

TEST_F(DirectTextureTest, AnUndecodableVariantGivesWayToTheOther) {
  WriteFile(packageDir, "a.png", "not an image");
  WriteFile(packageDir, "a.png.txt", Reversed(Png(3, 3)));
  WriteFile(packageDir, "b.png", Png(2, 2));
  WriteFile(packageDir, "b.png.txt", Reversed("not an image"));
  // Each order meets a bad file first once. With false, a.png fails and its reversed twin supplies
  // width 3; with true, b.png.txt fails and the plain file supplies width 2. The results must not
  // depend on the flag.
  for (bool encryptedFirst : {false, true}) {
    M()->priorityLoadEncrypted = encryptedFirst;
    auto a = Load("a.png");
    ASSERT_TRUE(a.texture) << encryptedFirst;
    EXPECT_EQ(a.texture->width, 3);
    // The name is the requested url, even though the bytes came from a.png.txt.
    EXPECT_EQ(a.texture->name, "a.png");
    auto b = Load("b.png");
    ASSERT_TRUE(b.texture) << encryptedFirst;
    EXPECT_EQ(b.texture->width, 2);
  }
}

TEST_F(DirectTextureTest, SpritesCoverTheTextureWithTheGivenPivotAndStayReadable) {
  WriteFile(packageDir, "s.png", Png(8, 4));
  std::shared_ptr<engine::Sprite> sprite;
  M()->LoadSpriteFromStreamingAsset("s.png", [&](std::shared_ptr<engine::Sprite> s) { sprite = s; },
                                    {0, 0});
  // No failure callback is passed, so a failed load shows up as RunUntil giving up.
  ASSERT_TRUE(RunUntil([&] { return sprite != nullptr; }));
  EXPECT_EQ(sprite->rect, engine::Rect(0, 0, 8, 4));
  EXPECT_EQ(sprite->pivot, engine::Vector2(0, 0));  // the lower left corner
  EXPECT_EQ(sprite->pixelsPerUnit, 100.0f);
  EXPECT_EQ(sprite->extrude, 0u);
  EXPECT_TRUE(sprite->texture->isReadable);
}

TEST_F(DirectTextureTest, DisposeAllStopsADirectLoadWithoutACallback) {
  WriteFile(packageDir, "a.png", Png(2, 2));
  int answers = 0;
  M()->LoadTexture2DFromStreamingAsset(
      "a.png", [&](std::shared_ptr<engine::Texture2D>) { ++answers; }, true, true,
      [&](std::string) { ++answers; });
  // Called before any frame has run, while the load is still pending. Both callbacks count into
  // answers, so a late success and a late failure would each break the test.
  M()->DisposeAll();
  RunFor(0.5);
  EXPECT_EQ(answers, 0);
}

TEST_F(DirectTextureTest, WithoutACallbackNothingIsMade) {
  WriteFile(packageDir, "a.png", Png(2, 2));
  M()->LoadTexture2DFromStreamingAsset("a.png", nullptr);
  RunFor(0.2);
  // The file exists, so this log line would mean that the missing callback was treated as a failed
  // load.
  EXPECT_FALSE(HasLog(
      "AssetManager>>>>> LoadTexture2DFromStreamingAsset Fail:" + packageDir.string() + "/a.png"));
}

}  // namespace
}  // namespace sprout
