/*
 * Takes pictures from a url to the screen through the real asset loader, using small PNGs and
 * atlas descriptions written into the package directory. A test sets a url, runs frames so that
 * the load can finish, and then reads what the image, sprite renderer or material shows. Where
 * several pictures compete, their widths differ, so the width alone names the one that won. Two
 * more records back this up: `inited` lists the components that raised `onInited`, in order, and
 * the log tells how many loads really began.
 */
#include "sprout/ui/dynamic_load.h"

#include <gtest/gtest.h>

#include "sprout/assets/asset_manager.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/sprite_renderer.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout {
namespace {

// A PNG of w x h pixels; the size tells which file was shown.
std::string Png(int w, int h) { return engine::EncodeToPNG(engine::Texture2D(w, h)); }

// The two frames lie side by side, 2 + 4 pixels wide, which is why the tests write a 6 x 2
// icons.png for it. Their widths differ, so `Shown` can tell star (2) from moon (4).
const char* kAtlas = R"(<TextureAtlas imagePath="icons.png">
  <SubTexture name="star" x="0" y="0" width="2" height="2"/>
  <SubTexture name="moon" x="2" y="0" width="4" height="2"/></TextureAtlas>)";

class DynamicLoadTest : public engine::testing::EngineTest {
 protected:
  // A UI image with a DynamicLoad, started (one frame run).
  DynamicLoad* OnImage(const std::string& name = "pic") {
    // The image must be on the object before the DynamicLoad is added, since one test expects the
    // transparent sprite with no frame run. No frame runs here either: the component starts only
    // when the test calls RunFrames, which leaves room to set `autoLoad` or a url before that.
    engine::GameObject* go = engine::GameObject::Create(name);
    engine::RectTransform::Of(go);
    go->AddComponent<engine::Image>();
    auto* d = go->AddComponent<DynamicLoad>();
    // Every raise appends the name, so the list gives both the number of pictures shown and their
    // order across components.
    d->onInited.Subscribe([this, name] { inited.push_back(name); });
    return d;
  }
  engine::Image* Img(DynamicLoad* d) { return d->gameObject()->GetComponent<engine::Image>(); }
  // Width of the shown sprite, 0 for the transparent one, -1 for none.
  float Shown(DynamicLoad* d) {
    // The transparent sprite is recognised by identity, not by size: it is 2 wide itself, so a
    // real 2-pixel picture would otherwise be mistaken for it.
    auto s = Img(d)->sprite;
    if (!s) return -1;
    return s == DynamicLoad::transparentSprite() ? 0 : s->rect.width;
  }
  // Counts log lines by their prefix, each match adding 1. ClearLogs therefore sets the count back
  // to zero.
  int Loads() const {
    int n = 0;
    for (const std::string& t : LogTexts()) n += t.starts_with("AssetManager>>>>> Load Start :");
    return n;
  }
  std::vector<std::string> inited;
};

TEST_F(DynamicLoadTest, TheTransparentSpriteIsSharedAndFillsAnEmptyImageOnWake) {
  auto& s = DynamicLoad::transparentSprite();
  ASSERT_TRUE(s);
  EXPECT_EQ(s, DynamicLoad::transparentSprite());
  EXPECT_EQ(s->texture->width, 2);
  EXPECT_EQ(s->texture->height, 2);
  EXPECT_FALSE(s->texture->mipmaps);
  EXPECT_EQ(s->pixelsPerUnit, 100);
  EXPECT_EQ(s->rect.width, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      auto c = s->texture->GetPixel32(x, y);
      EXPECT_EQ(c.r, 255);
      EXPECT_EQ(c.a, 0);
    }
  // No frame has run yet, so the sprite must be filled in while the component is being added.
  DynamicLoad* d = OnImage();
  EXPECT_EQ(Shown(d), 0);
  // An image that shows a sprite of its own keeps it.
  engine::GameObject* go = engine::GameObject::Create("own");
  auto* img = go->AddComponent<engine::Image>();
  auto own =
      engine::Sprite::Create(std::make_shared<engine::Texture2D>(8, 8), {0, 0, 8, 8}, {0.5f, 0.5f});
  img->sprite = own;
  go->AddComponent<DynamicLoad>();
  EXPECT_EQ(img->sprite, own);
}

TEST_F(DynamicLoadTest, CreateAssetTellsAtlasesFromImagesInAnyLetterCase) {
  // What counts is where the last ".xml" stands, not how the url ends. In "ui/a.Xml.png" it is at
  // index 4, so this is an atlas; in ".xml" it is at index 0, with no name before it, so this is a
  // single image.
  const struct {
    const char* url;
    AssetType type;
  } cases[] = {{"ui/a.png", AssetType::Sprite},      {"ui/icons.xml", AssetType::Sprites},
               {"ui/ICONS.XML", AssetType::Sprites}, {"ui/a.Xml.png", AssetType::Sprites},
               {".xml", AssetType::Sprite},          {"", AssetType::Sprite}};
  for (const auto& c : cases) {
    // This only builds the request; no load begins, so none of the urls needs a file behind it.
    AssetPtr a = DynamicLoad::CreateAsset(c.url, false);
    EXPECT_EQ(a->type, c.type) << c.url;
    EXPECT_EQ(a->url, c.url);
    EXPECT_EQ(a->path, AssetPath::StreamingAssets);
    EXPECT_EQ(a->warpMode, engine::TextureWrapMode::Clamp);
    EXPECT_EQ(a->meshType, engine::SpriteMeshType::FullRect);
    EXPECT_FALSE(a->textureReadonly);
  }
}

// An atlas loads with no frame named and shows nothing; naming a frame then shows it without a
// new load, in either letter case of the extension. Clearing the frame and naming it again
// shows it again.
TEST_F(DynamicLoadTest, AnAtlasShowsTheNamedFrameWithoutLoadingAgain) {
  for (const char* url : {"ui/icons.xml", "ui/caps/ICONS.XML"}) {
    SCOPED_TRACE(url);
    // Both records start afresh for each url, or the second round would count the first one's load
    // and event as well.
    ClearLogs();
    inited.clear();
    // Keeps everything up to and including the last slash: "ui/caps/ICONS.XML" gives "ui/caps/".
    // The atlas names its picture as plain "icons.png", which is looked for beside the
    // description, so the PNG has to go into the same directory.
    const std::string dir = std::string(url).substr(0, std::string(url).rfind('/') + 1);
    WriteFile(packageDir, url, kAtlas);
    WriteFile(packageDir, dir + "icons.png", Png(6, 2));
    DynamicLoad* d = OnImage();
    RunFrames(1);
    d->set_url(url);
    RunFrames(2);
    ASSERT_TRUE(d->asset());
    EXPECT_EQ(d->asset()->type, AssetType::Sprites);
    EXPECT_EQ(Shown(d), 0) << "no frame named yet";
    // The arrival of the atlas raises the event even though no frame was chosen and the image did
    // not change.
    EXPECT_EQ(inited, std::vector<std::string>{"pic"});
    d->set_frameName("moon");
    EXPECT_EQ(Shown(d), 4);
    EXPECT_EQ(Img(d)->sprite->name, "moon");
    d->set_frameName("");
    EXPECT_EQ(Shown(d), 0);
    d->set_frameName("moon");
    EXPECT_EQ(Shown(d), 4) << "the same frame named again after clearing";
    d->set_frameName("sun");  // not in the atlas: the image keeps what it shows
    EXPECT_EQ(Shown(d), 4);
    // Five frame changes later the count is still 1: frames are cut from the atlas the component
    // already holds.
    EXPECT_EQ(Loads(), 1);
  }
}

TEST_F(DynamicLoadTest, OnlyTheLatestUrlIsShownWhenAnEarlierLoadArrivesLater) {
  WriteFile(packageDir, "a.png", Png(3, 3));
  WriteFile(packageDir, "b.png", Png(5, 5));
  DynamicLoad* d = OnImage();
  RunFrames(1);
  // b is in the cache already, so it is shown at once while a is still loading.
  AssetPtr b;
  // Loads through the manager directly, so that the component takes no part in it and b is ready
  // before the first url is set.
  AssetManager::Instance()->LoadAsset(std::make_shared<Asset>("b.png"), [&](AssetPtr x) { b = x; });
  RunFrames(2);
  ASSERT_TRUE(b);
  d->set_url("a.png");
  d->set_url("b.png");
  EXPECT_EQ(Shown(d), 5);
  // Gives a's load time to arrive after b is on screen. The GetAsset check that follows matters:
  // had a never finished, the picture would still be b and the test would prove nothing.
  RunFrames(3);
  ASSERT_TRUE(AssetManager::Instance()->GetAsset("a.png")) << "a's load did finish";
  EXPECT_EQ(Shown(d), 5) << "a's late result was dropped";
  // The component holds the very object the direct load returned, not a second copy.
  EXPECT_EQ(d->asset(), b);
  EXPECT_EQ(inited.size(), 1u);
  // Two requests under way: only the second is shown when both arrive.
  WriteFile(packageDir, "c.png", Png(7, 7));
  WriteFile(packageDir, "e.png", Png(9, 9));
  d->set_url("c.png");
  d->set_url("e.png");
  RunFrames(3);
  EXPECT_EQ(Shown(d), 9);
  // One for b and one for e; the dropped loads of a and c raised nothing.
  EXPECT_EQ(inited.size(), 2u);
}

TEST_F(DynamicLoadTest, AnEmptyUrlShowsTheTransparentSpriteAndEmptiesASpriteRenderer) {
  WriteFile(packageDir, "a.png", Png(3, 3));
  DynamicLoad* d = OnImage();
  RunFrames(1);
  d->set_url("a.png");
  RunFrames(2);
  EXPECT_EQ(Shown(d), 3);
  d->set_url("");
  EXPECT_EQ(Shown(d), 0);

  engine::GameObject* go = engine::GameObject::Create("world");
  auto* renderer = go->AddComponent<engine::SpriteRenderer>();
  auto* w = go->AddComponent<DynamicLoad>();
  RunFrames(1);
  w->set_url("a.png");  // loaded already: shown at once
  ASSERT_TRUE(renderer->sprite);
  EXPECT_EQ(renderer->sprite->rect.width, 3);
  // 3 pixels at 100 pixels per unit make 0.03 units.
  EXPECT_EQ(renderer->size(), engine::Vector2(0.03f, 0.03f));
  w->set_url("");
  // A sprite renderer is left with no sprite at all, whereas a UI image gets the transparent one.
  EXPECT_FALSE(renderer->sprite);
}

TEST_F(DynamicLoadTest, AutoLoadWaitsForTheStartAndAutoSizeTakesTheNativeSize) {
  WriteFile(packageDir, "hd/ui/a.png", Png(30, 20));
  AssetManager::Instance()->searchPath = "hd/";
  DynamicLoad* d = OnImage();
  // Must come before the url is set; with `autoLoad` off, set_url would load at once and the zero
  // count below would fail.
  d->autoLoad = true;
  d->autoSize = true;
  d->set_url("hd/ui/a.png");
  EXPECT_EQ(d->url(), "ui/a.png") << "the search path is cut";
  EXPECT_EQ(Loads(), 0) << "the start step loads";
  // One frame more than the other tests run, because the load begins only in the start step.
  RunFrames(3);
  EXPECT_EQ(Shown(d), 30);
  EXPECT_EQ(Loads(), 1);
  EXPECT_EQ(Img(d)->rectTransform()->sizeDelta, engine::Vector2(30, 20));
  d->set_url("ui/a.png");  // the same picture without the prefix: nothing to do
  EXPECT_EQ(inited.size(), 1u);
}

TEST_F(DynamicLoadTest, AFailedLoadKeepsThePictureAndRaisesNothing) {
  WriteFile(packageDir, "a.png", Png(3, 3));
  WriteFile(packageDir, "broken.png", "not an image");
  DynamicLoad* d = OnImage();
  RunFrames(1);
  d->set_url("a.png");
  RunFrames(2);
  // The file exists but cannot be decoded, so this fails after reading and not for want of a file.
  d->set_url("broken.png");
  ASSERT_TRUE(RunUntil(
      [] { return AssetManager::Instance()->IsFailed("broken.png", AssetPath::StreamingAssets); }));
  // The manager knows of the failure by now; the extra frames give the component time to react, so
  // a wrongly cleared picture would show up.
  RunFrames(2);
  EXPECT_EQ(Shown(d), 3);
  EXPECT_EQ(inited.size(), 1u);
}

TEST_F(DynamicLoadTest, AMaterialGetsTheTextureAndItsPreviousOneBack) {
  WriteFile(packageDir, "a.png", Png(3, 3));
  auto prev = std::make_shared<engine::Texture2D>(1, 1);
  auto mat = std::make_shared<engine::Material>();
  // A slot other than the main texture, so the check that mainTexture stays null proves that
  // `nameId` is obeyed.
  mat->SetTexture("_Detail", prev);
  DynamicLoad* d = OnImage();
  d->replaceMatTexture = true;
  d->material = mat;
  d->nameId = "_Detail";
  d->prevTex = prev;
  d->restoreOnDisable = true;
  RunFrames(1);
  d->set_url("a.png");
  RunFrames(2);
  ASSERT_TRUE(d->asset());
  EXPECT_EQ(mat->GetTexture("_Detail"), d->asset()->texture);
  EXPECT_EQ(mat->mainTexture(), nullptr);
  EXPECT_EQ(Shown(d), 0) << "the image keeps its transparent sprite";
  d->set_enabled(false);
  EXPECT_EQ(mat->GetTexture("_Detail"), prev);
  d->set_enabled(true);
  // DynamicLoad overrides OnDisable but not OnEnable, so the test asks for the picture itself. It
  // comes from the asset still held, without a new url.
  d->ShowSprite();
  EXPECT_EQ(mat->GetTexture("_Detail"), d->asset()->texture);
  d->set_url("");
  EXPECT_EQ(mat->GetTexture("_Detail"), prev);
}

TEST_F(DynamicLoadTest, AGroupWithASharedUrlLoadsTwoAssetsAndShowsAllThree) {
  WriteFile(packageDir, "a.png", Png(3, 3));
  WriteFile(packageDir, "b.png", Png(5, 5));
  DynamicLoad* d1 = OnImage("one");
  DynamicLoad* d2 = OnImage("two");
  DynamicLoad* d3 = OnImage("three");
  d1->set_url("a.png");
  d2->set_url("b.png");
  d3->set_url("a.png");
  EXPECT_EQ(Loads(), 2) << "without autoLoad a url loads at once, started or not";
  RunFrames(3);
  // Start over from nothing loaded, to watch the group do it.
  for (auto* d : {d1, d2, d3}) d->RemoveSprite(true);
  // RemoveSprite took the pictures and assets away but left the urls, which Init reads. Clearing
  // both records makes the numbers below belong to the group alone.
  ClearLogs();
  inited.clear();
  std::vector<float> progress;
  std::vector<float> shownAtEnd;
  bool done = false;
  DynamicLoad::Init(
      {d1, d2, d3},
      [&] {
        done = true;
        // Read inside the callback, so the widths prove that all three pictures were in place
        // before it ran.
        for (auto* d : {d1, d2, d3}) shownAtEnd.push_back(Shown(d));
      },
      [&](float f) { progress.push_back(f); });
  EXPECT_FALSE(done);
  ASSERT_TRUE(RunUntil([&] { return done; }));
  EXPECT_EQ(Loads(), 2);
  // Progress counts distinct assets, not components: a.png and b.png give 1/2 and 2/2, with no
  // thirds.
  EXPECT_EQ(progress, (std::vector<float>{0.5f, 1.0f}));
  EXPECT_EQ(shownAtEnd, (std::vector<float>{3, 5, 3}));
  // Each component raises its own event, in the order given to Init, even where two share one
  // asset.
  EXPECT_EQ(inited, (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(DynamicLoadTest, AGroupWithoutUrlsCompletesAtOnceAndFailedPicturesShowNothing) {
  DynamicLoad* empty = OnImage("empty");
  bool done = false;
  std::vector<float> progress;
  DynamicLoad::Init(
      {empty, nullptr}, [&] { done = true; }, [&](float f) { progress.push_back(f); });
  // No frame has run since Init, so the callback came from within the call. The null entry is
  // skipped and does not hold the group up.
  EXPECT_TRUE(done) << "a screen waiting for its pictures appears";
  EXPECT_TRUE(progress.empty());

  WriteFile(packageDir, "a.png", Png(3, 3));
  DynamicLoad* good = OnImage("good");
  DynamicLoad* missing = OnImage("missing");
  good->set_url("a.png");
  missing->set_url("none.png");
  RunFrames(1);  // let both direct loads start; the missing one goes on to the file transport
  // Still true from the first group, so without this reset RunUntil would return before the second
  // one is finished.
  done = false;
  DynamicLoad::Init(
      {good, missing}, [&] { done = true; }, [&](float f) { progress.push_back(f); });
  ASSERT_TRUE(RunUntil([&] { return done; }));
  // A failed picture counts as finished, otherwise progress would stop at 0.5 and the group would
  // never complete.
  EXPECT_EQ(progress.back(), 1.0f);
  EXPECT_EQ(Shown(good), 3);
  EXPECT_EQ(Shown(missing), 0);
}

TEST_F(DynamicLoadTest, DestroyingReleasesTheAssetUnlessItIsCached) {
  const struct {
    const char* url;
    bool autoDispose, cache, released;
  } cases[] = {
      {"a.png", true, false, true}, {"b.png", true, true, false}, {"c.png", false, false, false}};
  // Each case has a url of its own, because the assets of b and c stay in the manager after their
  // component is gone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    WriteFile(packageDir, c.url, Png(3, 3));
    DynamicLoad* d = OnImage();
    d->autoDisposeAsset = c.autoDispose;
    d->cacheAsset = c.cache;
    RunFrames(1);
    d->set_url(c.url);
    RunFrames(2);
    ASSERT_TRUE(d->asset());
    EXPECT_EQ(d->asset()->cached, c.cache);
    engine::Destroy(d->gameObject());
    // Destruction is carried out while the frame runs, so the manager is asked only afterwards.
    RunFrames(1);
    EXPECT_EQ(AssetManager::Instance()->GetAsset(c.url) == nullptr, c.released);
    EXPECT_EQ(HasLog(std::string("AssetManager>>>>> Dispose Asset:") + c.url), c.released);
  }
}

}  // namespace
}  // namespace sprout
