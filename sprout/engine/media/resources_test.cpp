/*
 * Exercises the Resources interface against real files written below the test's own root
 * directory. Object identity is the main tool: equal pointers show that a load came from the
 * cache, different ones that the file was read again, and weak pointers show when the cache lets
 * go. The asynchronous test also needs the engine's frames to run, because a waiting coroutine
 * resumes only there.
 */
#include "sprout/engine/media/resources.h"

#include <gtest/gtest.h>

#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

// The pixels do not matter to these tests, only the size, which tells the images apart after
// decoding.
std::string Png(int w, int h) { return EncodeToPNG(Texture2D(w, h, TextureFormat::RGBA32, false)); }

// The request is passed by value so the coroutine keeps it alive while suspended. `done` and `out`
// are plain pointers, so the caller's variables must outlive the coroutine.
Task<> WaitFor(std::shared_ptr<ResourceRequest<Sprite>> r, bool* done,
               std::shared_ptr<Sprite>* out) {
  co_await r->Wait();
  *out = r->asset();
  *done = true;
}

class ResourcesTest : public testing::EngineTest {
 protected:
  // The default resources directory, so no test needs SetRoot.
  std::filesystem::path res() { return root / "Resources"; }
};

TEST_F(ResourcesTest, LoadsByPathWithoutExtensionAndCaches) {
  WriteFile(res(), "ui/Title.png", Png(4, 2));
  WriteFile(res(), "ui/Title.txt", "words");
  EXPECT_EQ(Resources::Root(), root / "Resources");
  auto tex = Resources::Load<Texture2D>("ui/Title");
  ASSERT_TRUE(tex);
  EXPECT_EQ(tex->width, 4);
  EXPECT_EQ(tex->name, "Title");
  EXPECT_EQ(Resources::Load<Texture2D>("UI/title"), tex);  // any case, same file, same object
  auto sprite = Resources::Load<Sprite>("ui/Title");
  ASSERT_TRUE(sprite);
  EXPECT_EQ(sprite->texture, tex);  // the cached texture of the same file
  auto text = Resources::Load<TextAsset>("ui/Title");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), "words");
  // Neither .png nor .txt is an audio extension, so the matching stems do not count.
  EXPECT_FALSE(Resources::Load<AudioClip>("ui/Title"));
  EXPECT_FALSE(Resources::Load<Texture2D>("ui/Title.png"));  // addressed without extension

  Resources::UnloadAsset(tex);
  auto again = Resources::Load<Texture2D>("ui/Title");
  ASSERT_TRUE(again);
  // `tex` is still held here, so the new object cannot happen to reuse its address.
  EXPECT_NE(again, tex);  // read afresh
}

TEST_F(ResourcesTest, UnloadUnusedAssetsForgetsWhatNobodyHolds) {
  WriteFile(res(), "a.png", Png(2, 2));
  WriteFile(res(), "b.png", Png(3, 3));
  WriteFile(res(), "t.txt", "words");
  // Only a weak pointer is kept, which leaves the cache as the sole owner.
  std::weak_ptr<Texture2D> a = Resources::Load<Texture2D>("a");
  auto sprite = Resources::Load<Sprite>("b");
  ASSERT_TRUE(sprite);
  std::weak_ptr<Texture2D> bTexture = sprite->texture;
  auto text = Resources::Load<TextAsset>("t");
  std::weak_ptr<TextAsset> registered;
  {
    auto r = std::make_shared<TextAsset>("r", "registered");
    registered = r;
    Resources::Register<TextAsset>("reg", r);
  }
  ASSERT_FALSE(a.expired());  // the cache keeps it for the next load

  // Four objects are cached: textures a and b, sprite b and text t. The sprite and text are held
  // here and texture b by its sprite, so only a goes.
  EXPECT_EQ(Resources::UnloadUnusedAssets(), 1);
  EXPECT_TRUE(a.expired());
  EXPECT_FALSE(bTexture.expired());  // its sprite is held
  EXPECT_EQ(Resources::Load<Sprite>("b"), sprite);
  EXPECT_EQ(Resources::Load<TextAsset>("t"), text);
  // Registered assets live outside the cache, so unloading does not count or free them.
  EXPECT_FALSE(registered.expired());

  sprite.reset();
  EXPECT_EQ(Resources::UnloadUnusedAssets(), 2);  // the sprite, then its texture
  EXPECT_TRUE(bTexture.expired());
  auto again = Resources::Load<Texture2D>("a");  // read afresh
  ASSERT_TRUE(again);
  EXPECT_EQ(again->width, 2);
  EXPECT_EQ(Resources::Load<TextAsset>("reg"), registered.lock());
  // `again` and `text` still hold the two cached objects.
  EXPECT_EQ(Resources::UnloadUnusedAssets(), 0);
}

TEST_F(ResourcesTest, PathsThatLeaveTheResourcesFindNothing) {
  // The file exists just outside the resources, so a null result comes from the path being refused
  // and not from a missing file.
  WriteFile(root, "secret.txt", "no");
  WriteFile(res(), "a.txt", "yes");
  for (const char* p : {"../secret", "/etc/hostname", "", "a/../../secret"})
    EXPECT_FALSE(Resources::Load<TextAsset>(p)) << p;
  EXPECT_TRUE(Resources::Load<TextAsset>("a"));
}

TEST_F(ResourcesTest, LoadAllReadsFoldersAndAtlases) {
  WriteFile(res(), "icons/sheet.png", Png(8, 4));
  WriteFile(res(), "icons/sheet.xml", R"(<TextureAtlas imagePath="sheet.png">
      <SubTexture name="a" x="0" y="0" width="4" height="4"/>
      <SubTexture name="b" x="4" y="0" width="4" height="4"/></TextureAtlas>)");
  // The path resolves to one file, sheet.png, because .png ranks before .xml, so the atlas is not
  // opened here.
  auto atlas = Resources::LoadAll<Sprite>("icons/sheet");
  // The image itself (a whole sprite) ranks before the atlas for the same stem.
  ASSERT_EQ(atlas.size(), 1u);
  auto folder = Resources::LoadAll<Sprite>("icons");
  ASSERT_EQ(folder.size(), 3u);  // sheet.png whole, then the atlas frames in file order
  EXPECT_EQ(folder[1]->name, "a");
  EXPECT_EQ(folder[2]->name, "b");
  // Loading sheet.png first cached its texture, and the atlas then cut its frames from that same
  // object.
  EXPECT_EQ(folder[1]->texture, folder[0]->texture);
  EXPECT_TRUE(Resources::LoadAll<AudioClip>("icons").empty());
  EXPECT_TRUE(Resources::LoadAll<Sprite>("nothing").empty());
}

TEST_F(ResourcesTest, RegisteredAssetsAnswerFirstAndStay) {
  auto clip = AudioClip::Create("loading", 100, 1, 100);
  Resources::Register<AudioClip>("loading", clip);
  EXPECT_EQ(Resources::Load<AudioClip>("loading"), clip);
  // UnloadAsset searches only the cache, so the registration keeps answering until World::Reset
  // clears it.
  Resources::UnloadAsset(clip);
  EXPECT_EQ(Resources::Load<AudioClip>("loading"), clip);
  World::Reset();
  EXPECT_FALSE(Resources::Load<AudioClip>("loading"));
}

TEST_F(ResourcesTest, LoadAsyncDecodesOffTheFrameAndJoinsTheCache) {
  WriteFile(res(), "big.png", Png(64, 64));
  auto req = Resources::LoadAsync<Sprite>("big");
  bool done = false;
  std::shared_ptr<Sprite> got;
  EngineTest::Runner()->StartCoroutine(WaitFor(req, &done, &got));
  // The coroutine suspends at its first wait, so it cannot have finished inside StartCoroutine.
  EXPECT_FALSE(done);
  ASSERT_TRUE(RunUntil([&] { return done; }));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->texture->width, 64);
  // The coroutine's call to asset() put the sprite and its texture into the cache, so both loads
  // return the same objects.
  EXPECT_EQ(Resources::Load<Sprite>("big"), got);
  EXPECT_EQ(Resources::Load<Texture2D>("big"), got->texture);

  auto missing = Resources::LoadAsync<Texture2D>("missing");
  // No file resolves, so no pool job is started and the request is done from the beginning.
  EXPECT_TRUE(missing->isDone());
  EXPECT_FALSE(missing->asset());
  auto cached = Resources::LoadAsync<Sprite>("big");
  EXPECT_TRUE(cached->isDone());
  EXPECT_EQ(cached->asset(), got);
}

TEST_F(ResourcesTest, TemplatesAreTheEngineTemplates) {
  Resources::RegisterTemplate("enentTip", [] { return GameObject::Create("enentTip"); });
  EXPECT_TRUE(Resources::HasTemplate("enentTip"));
  GameObject* o = Resources::Instantiate("enentTip");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->name, "enentTip");
  EXPECT_FALSE(Resources::Instantiate("nope"));
}

}  // namespace
}  // namespace sprout::engine
