/*
 * Runs the asset loader against real files in the fixture's package, data and resource directories
 * and checks the answers, the log and the manager's bookkeeping. Most tests write files, request
 * an Asset through the Load helper or LoadAsset, and step frames until a callback has set a local
 * flag or pointer. Images are told apart by their size and texts by their content, which shows
 * which root and variant was read. The manager keeps its cache and failure memory between
 * requests, so tests that reuse a url within one body must reset the world, release the asset or
 * forget the failure first.
 */
#include "sprout/assets/asset_manager.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "sprout/engine/media/resources.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout {
namespace {

namespace fs = std::filesystem;

// A PNG of w x h pixels; the size tells which file was read.
std::string Png(int w, int h) {
  engine::Texture2D t(w, h, engine::TextureFormat::RGBA32, false);
  // The cast wraps the pattern at 256; the pixel values are never compared, only the dimensions
  // are.
  for (std::size_t i = 0; i < t.pixels.size(); ++i) t.pixels[i] = std::uint8_t(i * 7);
  return engine::EncodeToPNG(t);
}
// Reverses the whole file from last byte to first, the form in which the loader expects an image's
// ".txt" variant. Applying it twice gives the input back.
std::string Reversed(std::string s) {
  std::reverse(s.begin(), s.end());
  return s;
}

class AssetManagerTest : public engine::testing::EngineTest {
 protected:
  // Looked up on each call and not stored, because World::Reset in the table tests leaves a new
  // manager behind and a kept pointer would go stale.
  AssetManager* M() { return AssetManager::Instance(); }
  // Loads and runs frames until answered; returns the answer (null on failure). A file missing
  // from direct reads is also requested through the file transport, a real thread: hence RunUntil.
  AssetPtr Load(AssetPtr a) {
    // The result is what the callback delivers, which for a cached or merged key can be another
    // object than `a`. Tests that need the filled asset use this return value unless the key is
    // fresh.
    AssetPtr got;
    bool failed = false;
    M()->LoadAsset(
        a, [&](AssetPtr x) { got = x; }, [&](AssetPtr) { failed = true; });
    EXPECT_TRUE(RunUntil([&] { return got || failed; }));
    return got;
  }
};

TEST_F(AssetManagerTest, CreationSetsRootsAndClamps) {
  AssetManager::Settings s;
  // 50 lies above the upper bound, so the component stores 20 and not the requested number.
  s.maxLoadingCount = 50;
  auto* m = engine::GameObject::Create("x")->AddComponent<AssetManager>(s);
  EXPECT_EQ(m->maxLoadingCount, 20);
  EXPECT_EQ(m->gameObject()->name, "[AssetManager]");
  EXPECT_EQ(AssetManager::streamingAssetPath(), packageDir.string() + "/");
  EXPECT_EQ(AssetManager::persistentDataPath(), "file://" + dataDir.string() + "/");
  EXPECT_TRUE(HasLog("AssetManager>>>>> persistentDataPath :" + dataDir.string()));
  // 7 is not a value of the enumeration; such a path falls back to "Resources" instead of giving
  // an empty name, which would make the key just the url.
  const std::pair<int, const char*> names[] = {
      {0, "StreamingAssets"}, {1, "Resources"}, {2, "PersistentData"}, {7, "Resources"}};
  for (auto [n, name] : names)
    EXPECT_EQ(Asset("u", AssetType::Text, AssetPath(n)).pathName(), name);
}

TEST_F(AssetManagerTest, LoadsASpriteFromThePackageAndLogsEachStep) {
  WriteFile(packageDir, "ui/a.png", Png(4, 2));
  // Creates the manager now so that the lines it logs at creation are cleared with the rest; the
  // exact list compared below then holds only this load.
  M();
  ClearLogs();
  auto req = std::make_shared<Asset>("ui/a.png");
  AssetPtr got;
  M()->LoadAsset(req, [&](AssetPtr a) { got = a; });
  // Even a file that is read directly is answered a frame later, so a caller can finish its own
  // setup after LoadAsset returns. Only cached and failed keys answer inside the call.
  EXPECT_FALSE(got);
  RunFrames(1);
  ASSERT_EQ(got, req);
  ASSERT_TRUE(got->sprite());
  EXPECT_EQ(got->sprite()->texture, got->texture);
  EXPECT_EQ(got->texture->width, 4);
  EXPECT_EQ(got->texture->name, "a.png");
  EXPECT_EQ(got->sprite()->name, "a.png");
  EXPECT_EQ(got->sprite()->extrude, 1u);
  EXPECT_EQ(got->sprite()->normalizedPivot(), engine::Vector2(0.5f, 0.5f));
  EXPECT_EQ(got->texture->wrapMode, engine::TextureWrapMode::Clamp);
  EXPECT_FALSE(got->texture->isReadable);  // textureReadonly by default
  EXPECT_FALSE(got->texture->mipmaps);
  // The order matters as well as the text: the slot is counted before the start is logged, and
  // given back after the success.
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                            "AssetManager>>>>> Load CurrentCount :1",
                            "AssetManager>>>>> Load Start :StreamingAssets->ui/a.png",
                            "AssetManager>>>>> Load Success2 :StreamingAssets->ui/a.png",
                            "AssetManager>>>>> Load CurrentCount :0",
                        }));
  EXPECT_EQ(M()->GetAsset("ui/a.png"), req);
}

TEST_F(AssetManagerTest, CachedAssetsAnswerInsideTheCallEvenWithAnotherReadonlyFlag) {
  WriteFile(packageDir, "ui/a.png", Png(4, 2));
  AssetPtr first = Load(std::make_shared<Asset>("ui/a.png", AssetType::Texture2D));
  ASSERT_TRUE(first);
  auto other = std::make_shared<Asset>("ui/a.png", AssetType::Texture2D);
  // The flag is not part of the key, so this request still hits the cached entry. The difference
  // is logged as an error, but the request succeeds with the texture as it was first loaded.
  other->textureReadonly = false;
  AssetPtr got;
  M()->LoadAsset(other, [&](AssetPtr a) { got = a; });
  EXPECT_EQ(got, first);  // the cached object, not the request
  EXPECT_TRUE(HasLog("已加载:ui/a.png,但textureReadonly不一致!"));
  EXPECT_EQ(logs().back().type, engine::LogType::Error);
}

TEST_F(AssetManagerTest, FailuresAreRememberedUntilForgotten) {
  auto a = std::make_shared<Asset>("ui/none.png");
  bool failed = false;
  M()->LoadAsset(a, {}, [&](AssetPtr x) { failed = x == a; });
  EXPECT_TRUE(RunUntil([&] { return failed; }));
  EXPECT_TRUE(HasLog("AssetManager>>>>> Load error :StreamingAssets->ui/none.png"));
  // The file exists from here on, yet the next request still fails, because the failure memory is
  // asked before storage. Code that creates a file after a failed load has to call
  // RemoveFailedAsset before it asks again.
  WriteFile(packageDir, "ui/none.png", Png(1, 1));
  failed = false;
  M()->LoadAsset(a, {}, [&](AssetPtr) { failed = true; });
  EXPECT_TRUE(failed);  // at once, without touching storage
  M()->RemoveFailedAsset("ui/none.png", AssetPath::StreamingAssets);
  EXPECT_TRUE(Load(a));
}

TEST_F(AssetManagerTest, ConcurrentRequestsForAKeyShareOneLoad) {
  WriteFile(packageDir, "t.txt", "hello");
  auto a = std::make_shared<Asset>("t.txt", AssetType::Text);
  // A separate object with the same root and url, so it has the same key. Its callback receives
  // the first request's asset, and this object itself is not what the caller should read
  // afterwards.
  auto b = std::make_shared<Asset>("t.txt", AssetType::Text);
  AssetPtr gotA, gotB;
  M()->LoadAsset(a, [&](AssetPtr x) { gotA = x; });
  M()->LoadAsset(b, [&](AssetPtr x) { gotB = x; });
  EXPECT_TRUE(M()->IsLoading("t.txt", AssetPath::StreamingAssets));
  RunFrames(2);
  EXPECT_EQ(gotA, a);
  EXPECT_EQ(gotB, a);
  EXPECT_EQ(CountLog("AssetManager>>>>> Load Start :StreamingAssets->t.txt"), 1);
  EXPECT_EQ(*a->text, "hello");
}

// A component that asks for an asset and records the answer in itself.
class Asker : public engine::Component {
 public:
  AssetPtr got;
  int* answers = nullptr;  // outside the component: counts answers after it is gone
  // Passing *this as the owner is what makes the captured `this` usable: the manager drops the
  // callback once the component is destroyed, so the lambda does not run on a dead object.
  void Ask(AssetPtr a) {
    AssetManager::Instance()->LoadAsset(*this, std::move(a), [this](AssetPtr x) {
      got = x;
      ++*answers;
    });
  }
};

TEST_F(AssetManagerTest, AComponentDestroyedWhileItsLoadIsInFlightIsNotCalledBack) {
  WriteFile(packageDir, "t.txt", "hello");
  int gone = 0, kept = 0;
  auto* leaving = engine::GameObject::Create("leaving")->AddComponent<Asker>();
  auto* staying = engine::GameObject::Create("staying")->AddComponent<Asker>();
  leaving->answers = &gone;
  staying->answers = &kept;
  // The component that is about to go asks first and so starts the load, while the other only
  // waits for it. This order shows that destroying the starter does not cancel the load for those
  // waiting.
  leaving->Ask(std::make_shared<Asset>("t.txt", AssetType::Text));
  staying->Ask(std::make_shared<Asset>("t.txt", AssetType::Text));
  ASSERT_TRUE(M()->IsLoading("t.txt", AssetPath::StreamingAssets));
  engine::DestroyImmediate(leaving->gameObject());
  RunFrames(2);
  // The shared load ran on for the other asker; the destroyed one heard nothing (with a raw
  // [this] the callback would write into freed memory).
  EXPECT_EQ(gone, 0);
  EXPECT_EQ(kept, 1);
  ASSERT_TRUE(staying->got);
  EXPECT_EQ(*staying->got->text, "hello");
}

TEST_F(AssetManagerTest, SearchPathAndReversedVariantOfTheDataDirectory) {
  // The search path goes in front of the url: "hd/" and "ui/a.png" give "hd/ui/a.png" in either
  // root. The cache key leaves it out and stays "StreamingAssetsui/a.png".
  M()->searchPath = "hd/";
  WriteFile(packageDir, "hd/ui/a.png", Png(2, 2));
  WriteFile(dataDir, "hd/ui/a.png.txt", Reversed(Png(6, 3)));
  auto got = Load(std::make_shared<Asset>("ui/a.png"));
  ASSERT_TRUE(got);
  EXPECT_EQ(M()->GetPath(*got), AssetManager::persistentDataPath() + "hd/");
  EXPECT_EQ(got->texture->width, 6);  // the data directory's file, reversed back
  // Without the search path the same file is meant: the data directory's variant still replaces
  // the package's plain file.
  auto plain = std::make_shared<Asset>("hd/ui/a.png", AssetType::Texture2D);
  // Without the search path the full url is the key, "StreamingAssetshd/ui/a.png", which differs
  // from the first request's key. The file is therefore really read again and not answered from
  // the cache.
  plain->useSearchPath = false;
  ASSERT_TRUE(Load(plain));
  EXPECT_EQ(plain->texture->width, 6);
  // Only the package has it: the package's file.
  WriteFile(packageDir, "hd/ui/b.png", Png(2, 2));
  auto pkg = std::make_shared<Asset>("ui/b.png", AssetType::Texture2D);
  ASSERT_TRUE(Load(pkg));
  EXPECT_EQ(pkg->texture->width, 2);
  EXPECT_EQ(M()->GetPath(*pkg), AssetManager::streamingAssetPath() + "hd/");
}

TEST_F(AssetManagerTest, VariantsAndTheirOrder) {
  // In the image rows the plain file is 2 pixels wide and the reversed one 3, so the width names
  // the variant that won. In the text and bytes rows a wrongly applied reversal would turn "olleh"
  // into "hello". Those rows also use "x.png", which shows that the asset type decides about
  // reversing, not the extension.
  struct Case {
    const char* what;
    bool priorityEncrypted;
    std::vector<std::pair<std::string, std::string>> files;  // package files
    AssetType type;
    int width;         // images
    std::string text;  // text
  } cases[] = {
      {"reversed image only",
       false,
       {{"x.png.txt", Reversed(Png(3, 1))}},
       AssetType::Texture2D,
       3,
       ""},
      {"plain first",
       false,
       {{"x.png", Png(2, 1)}, {"x.png.txt", Reversed(Png(3, 1))}},
       AssetType::Texture2D,
       2,
       ""},
      {"reversed first",
       true,
       {{"x.png", Png(2, 1)}, {"x.png.txt", Reversed(Png(3, 1))}},
       AssetType::Sprite,
       3,
       ""},
      {"plain when reversed is missing", true, {{"x.png", Png(2, 1)}}, AssetType::Texture2D, 2, ""},
      {"an undecodable plain image gives way to the reversed one",
       false,
       {{"x.png", "not an image"}, {"x.png.txt", Reversed(Png(3, 1))}},
       AssetType::Sprite,
       3,
       ""},
      {"an undecodable reversed image gives way to the plain one",
       true,
       {{"x.png", Png(2, 1)}, {"x.png.txt", Reversed("not an image")}},
       AssetType::Texture2D,
       2,
       ""},
      {"text variant unchanged", false, {{"x.png.txt", "olleh"}}, AssetType::Text, 0, "olleh"},
      {"bytes variant unchanged", true, {{"x.png.txt", "olleh"}}, AssetType::Bytes, 0, "olleh"},
  };
  for (auto& c : cases) {
    // Each case uses the url "x.png", so without the reset the second case would be answered from
    // the first one's cache. The files have to go too, or a variant left by an earlier row could
    // win.
    engine::World::Reset();
    fs::remove_all(packageDir);
    for (auto& [rel, bytes] : c.files) WriteFile(packageDir, rel, bytes);
    M()->priorityLoadEncrypted = c.priorityEncrypted;
    auto got = Load(std::make_shared<Asset>("x.png", c.type));
    ASSERT_TRUE(got) << c.what;
    // Width 0 marks a row without an image; those are compared by content in the branches below.
    if (c.width) {
      ASSERT_TRUE(got->texture) << c.what;
      EXPECT_EQ(got->texture->width, c.width) << c.what;
    } else if (c.type == AssetType::Text) {
      EXPECT_EQ(*got->text, c.text) << c.what;
    } else {
      EXPECT_EQ(std::string(got->bytes->begin(), got->bytes->end()), c.text) << c.what;
    }
  }
}

TEST_F(AssetManagerTest, AnImageFailsOnlyWhenNoVariantDecodes) {
  WriteFile(packageDir, "x.png", "not an image");
  WriteFile(packageDir, "x.png.txt", Reversed("nor this"));
  auto a = std::make_shared<Asset>("x.png", AssetType::Texture2D);
  EXPECT_FALSE(Load(a));
  EXPECT_FALSE(a->texture);
  EXPECT_TRUE(M()->IsFailed("x.png", AssetPath::StreamingAssets));
  // This line is logged for a file that was read, before it is known to decode. Both variants were
  // read here, which gives 2 although the load as a whole fails.
  EXPECT_EQ(CountLog("AssetManager>>>>> Load Success2 :StreamingAssets->x.png"), 2);
  EXPECT_EQ(M()->currentCount(), 0);

  // An atlas image is found the same way.
  WriteFile(packageDir, "ui/icons.xml", R"(<TextureAtlas imagePath="icons.png">
      <SubTexture name="star" x="0" y="0" width="2" height="2"/></TextureAtlas>)");
  WriteFile(packageDir, "ui/icons.png", "not an image");
  // Only the reversed image decodes. The description is found plain, so the choice of variant is
  // made separately for the description and for its image.
  WriteFile(packageDir, "ui/icons.png.txt", Reversed(Png(4, 2)));
  auto atlas = Load(std::make_shared<Asset>("ui/icons.xml", AssetType::Sprites));
  ASSERT_TRUE(atlas);
  EXPECT_EQ(atlas->texture->width, 4);
  EXPECT_EQ(atlas->sprites->count("star"), 1u);
}

// A log subscriber stands in for anything in a load's steps that can throw.
TEST_F(AssetManagerTest, ALoadStepThatThrowsFailsItsRequestsAndFreesTheSlot) {
  WriteFile(packageDir, "x.png", "not an image");
  bool thrown = false;
  auto sub = engine::Log::messageReceived.Subscribe(
      [&](const std::string& text, const std::string&, engine::LogType) {
        // The flag is set before the throw, so the subscriber throws once only. Otherwise it could
        // throw again on a later "cannot decode" line, and the count of logged exceptions below
        // would no longer be 1.
        if (thrown || text.find("cannot decode") == std::string::npos) return;
        thrown = true;
        throw std::runtime_error("decoder gave up");
      });
  int failed = 0;
  M()->LoadAsset(std::make_shared<Asset>("x.png", AssetType::Texture2D), {},
                 [&](AssetPtr) { ++failed; });
  M()->LoadAsset(std::make_shared<Asset>("x.png", AssetType::Texture2D), {},
                 [&](AssetPtr) { ++failed; });  // waits for the load in progress
  // One failure comes from the request that ran the load and one from the request that waited for
  // it. A waiter left without an answer would keep the count at 1 and let RunUntil give up.
  EXPECT_TRUE(RunUntil([&] { return failed == 2; }));
  engine::Log::messageReceived.Unsubscribe(sub);
  EXPECT_TRUE(thrown);
  EXPECT_EQ(CountLog("decoder gave up"), 1);  // logged where it was thrown, once
  EXPECT_EQ(M()->currentCount(), 0);
  EXPECT_FALSE(M()->IsLoading("x.png", AssetPath::StreamingAssets));
  EXPECT_TRUE(M()->IsFailed("x.png", AssetPath::StreamingAssets));
}

TEST_F(AssetManagerTest, TheDataDirectoryOverridesThePackage) {
  WriteFile(packageDir, "cfg.json", "package");
  WriteFile(dataDir, "cfg.json", "data");
  auto got = Load(std::make_shared<Asset>("cfg.json", AssetType::Text));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got->text, "data");
  // The same file asked for through the data root has the key "PersistentDatacfg.json", so this is
  // a second load and not a cache hit from the request above.
  auto fromData =
      Load(std::make_shared<Asset>("cfg.json", AssetType::Text, AssetPath::PersistentData));
  ASSERT_TRUE(fromData);
  EXPECT_EQ(*fromData->text, "data");
}

TEST_F(AssetManagerTest, UrlsThatLeaveTheRootFailLikeMissingFiles) {
  WriteFile(root, "secret.txt", "no");
  // The three forms are a direct climb, a climb hidden behind a folder (one level down, two up)
  // and an absolute path. Each ends in the failure memory like a missing file, and the asset stays
  // empty.
  for (const char* url : {"../secret.txt", "a/../../secret.txt", "/etc/hostname"}) {
    auto a = std::make_shared<Asset>(url, AssetType::Text);
    EXPECT_FALSE(Load(a)) << url;
    EXPECT_TRUE(M()->IsFailed(url, AssetPath::StreamingAssets)) << url;
    EXPECT_FALSE(a->text) << url;
  }
}

// The three array orders of a two-asset group, made deterministic by answering one asset from
// the cache (or the failure memory) inside the call.
TEST_F(AssetManagerTest, GroupsFillTheArrayInArrivalOrder) {
  WriteFile(packageDir, "a.txt", "A");
  WriteFile(packageDir, "b.txt", "B");
  struct Case {
    const char* what;
    bool aFails, bCachedFirst, aFailedFirst;
    std::vector<std::string> expected;  // urls of the array's assets at the end
  } cases[] = {
      {"b arrives first", false, true, false, {"b.txt", "a.txt"}},
      {"b succeeds before a fails", true, true, false, {"b.txt", "b.txt"}},
      {"a fails before b succeeds", true, false, true, {"missing.txt", "b.txt"}},
  };
  for (auto& c : cases) {
    // Empties the cache and the failure memory, since the order of arrival in each case depends on
    // exactly which of the two urls is already known.
    engine::World::Reset();
    std::string aUrl = c.aFails ? "missing.txt" : "a.txt";
    if (c.bCachedFirst) {
      ASSERT_TRUE(Load(std::make_shared<Asset>("b.txt", AssetType::Text)));
    }
    if (c.aFailedFirst) {
      // Puts the missing url into the failure memory, so that in the group it fails inside the
      // call, before the other asset has been read.
      EXPECT_FALSE(Load(std::make_shared<Asset>(aUrl, AssetType::Text)));
    }
    auto a = std::make_shared<Asset>(aUrl, AssetType::Text);
    auto b = std::make_shared<Asset>("b.txt", AssetType::Text);
    std::vector<float> progress;
    std::shared_ptr<AssetManager::AssetArray> done;
    M()->LoadGroup(
        AssetManager::AssetArray{a, b}, [&](AssetManager::AssetGroup g) { done = g; },
        [&](AssetManager::AssetGroup, float p) { progress.push_back(p); });
    ASSERT_TRUE(RunUntil([&] { return done != nullptr; })) << c.what;
    std::vector<std::string> urls;
    // The array starts as {a, b} and a success overwrites the slot numbered by the answers so far.
    // In the second case b arrives first and takes slot 0, then a fails and writes nothing, so
    // slot 1 still holds the original b: {b, b}. In the third case the failure uses up slot 0
    // without writing, and b goes to slot 1: {missing, b}. Callers must therefore not rely on the
    // position they put an asset in.
    for (auto& x : *done) urls.push_back(x->url);
    EXPECT_EQ(urls, c.expected) << c.what;
    EXPECT_EQ((*done)[0]->text.value_or("-"), c.aFailedFirst ? "-" : "B") << c.what;
    // A failure moves the progress on just like a success: two assets give 1/2 and 2/2 in all
    // three cases. The end of a group means that everything was answered, not that everything was
    // loaded.
    EXPECT_EQ(progress, (std::vector<float>{0.5f, 1.0f})) << c.what;
  }
}

TEST_F(AssetManagerTest, CachedGroupsCompleteInsideTheCallAndEmptyOnesNever) {
  WriteFile(packageDir, "a.txt", "A");
  ASSERT_TRUE(Load(std::make_shared<Asset>("a.txt", AssetType::Text)));
  bool done = false;
  M()->LoadGroup(AssetManager::AssetArray{std::make_shared<Asset>("a.txt", AssetType::Text)},
                 [&](AssetManager::AssetGroup) { done = true; });
  EXPECT_TRUE(done);
  bool emptyDone = false;
  // Completion is noticed when an asset answers, and an empty group has none that could. Neither
  // callback runs, so a caller whose list may be empty has to handle that case itself.
  M()->LoadGroup(
      AssetManager::AssetArray{}, [&](AssetManager::AssetGroup) { emptyDone = true; },
      [&](AssetManager::AssetGroup, float) { emptyDone = true; });
  RunFrames(2);
  EXPECT_FALSE(emptyDone);
}

TEST_F(AssetManagerTest, DisposeAllKeepsCachedAssetsUnlessAsked) {
  WriteFile(packageDir, "a.png", Png(2, 2));
  WriteFile(packageDir, "b.png", Png(2, 2));
  auto a = Load(std::make_shared<Asset>("a.png", AssetType::Sprite, AssetPath::StreamingAssets,
                                        /*cached=*/true));
  auto b = Load(std::make_shared<Asset>("b.png"));
  ASSERT_TRUE(a && b);
  M()->DisposeAll(false);
  EXPECT_EQ(M()->GetAsset("a.png"), a);
  EXPECT_TRUE(a->texture);
  EXPECT_FALSE(M()->GetAsset("b.png"));
  // The test still holds the asset, but releasing it empties the object itself. Whoever keeps an
  // AssetPtr past DisposeAll finds its texture gone, not merely the cache entry.
  EXPECT_FALSE(b->texture);
  EXPECT_FALSE(b->_sprite);
  EXPECT_TRUE(HasLog("AssetManager>>>>> Dispose Asset:b.png"));
  M()->DisposeAll(true);
  EXPECT_FALSE(M()->GetAsset("a.png"));
  EXPECT_FALSE(a->texture);
}

TEST_F(AssetManagerTest, DisposeAllStopsLoadsWithoutCallbacks) {
  WriteFile(packageDir, "a.txt", "A");
  int answers = 0;
  M()->LoadAsset(
      std::make_shared<Asset>("a.txt", AssetType::Text), [&](AssetPtr) { ++answers; },
      [&](AssetPtr) { ++answers; });
  // The second request waits on the first one's load, so both kinds of pending work are present
  // when DisposeAll runs.
  M()->LoadAsset(std::make_shared<Asset>("a.txt", AssetType::Text), [&](AssetPtr) { ++answers; });
  M()->DisposeAll();
  // The extra frames would let a stopped load or wait deliver late if it had survived.
  RunFrames(3);
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(M()->currentCount(), 0);
  EXPECT_FALSE(M()->IsLoading("a.txt", AssetPath::StreamingAssets));
}

TEST_F(AssetManagerTest, DisposeByUrlTextureOrSprite) {
  WriteFile(packageDir, "a.png", Png(2, 2));
  auto a = Load(std::make_shared<Asset>("a.png"));
  ASSERT_TRUE(a);
  auto sprite = a->sprite();
  // The caller has only the sprite, and the manager finds the cache entry that belongs to it. Each
  // release below takes another route to the same entry, so the file is loaded afresh in between.
  M()->DisposeAsset(sprite);
  EXPECT_FALSE(M()->GetAsset("a.png"));
  a = Load(std::make_shared<Asset>("a.png"));
  M()->DisposeAsset(a->texture);
  EXPECT_FALSE(M()->GetAsset("a.png"));
  a = Load(std::make_shared<Asset>("a.png"));
  M()->DisposeAsset("a.png", AssetPath::StreamingAssets);
  EXPECT_FALSE(M()->GetAsset("a.png"));
  a = Load(std::make_shared<Asset>("a.png"));
  M()->RemoveAssetDontDispose("a.png");
  EXPECT_FALSE(M()->GetAsset("a.png"));
  EXPECT_TRUE(a->texture);  // forgotten, not released
}

TEST_F(AssetManagerTest, TextureAssetsMakeTheirSpriteOnFirstUse) {
  WriteFile(packageDir, "a.png", Png(4, 4));
  auto a = std::make_shared<Asset>("a.png", AssetType::Texture2D);
  // Set before the load, because the loader applies it to the texture it builds; without it the
  // texture would be clamped as in the sprite test.
  a->warpMode = engine::TextureWrapMode::Mirror;
  ASSERT_TRUE(Load(a));
  EXPECT_EQ(a->texture->wrapMode, engine::TextureWrapMode::Mirror);
  // Reads the field directly, because calling sprite() would create the very sprite whose absence
  // is checked here.
  EXPECT_FALSE(a->_sprite);
  auto s = a->sprite();
  ASSERT_TRUE(s);
  EXPECT_EQ(a->sprite(), s);  // kept
  // A sprite made on first use from a Texture2D asset has no extrusion, while one loaded as a
  // Sprite asset has 1, so the two asset types are not interchangeable for rendering.
  EXPECT_EQ(s->extrude, 0u);
  // Without a loaded texture there is nothing to cut from, and the result is null.
  EXPECT_FALSE(Asset("none").CreateSprite({0, 0}));
}

TEST_F(AssetManagerTest, SpritesAssetsReadAnAtlasDescription) {
  WriteFile(packageDir, "ui/icons.xml", R"(<TextureAtlas imagePath="icons.png">
      <SubTexture name="star" x="0" y="0" width="2" height="2"/>
      <SubTexture name="moon" x="2" y="0" width="2" height="2"/></TextureAtlas>)");
  WriteFile(dataDir, "ui/icons.png.txt", Reversed(Png(4, 2)));  // the image of the data directory
  // The imagePath "icons.png" is taken relative to the description's folder, giving
  // "ui/icons.png". The override works per file: the description comes from the package and its
  // image from the data directory, where only the reversed variant exists.
  auto got = Load(std::make_shared<Asset>("ui/icons.xml", AssetType::Sprites));
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->sprites);
  EXPECT_EQ(got->sprites->size(), 2u);
  EXPECT_EQ(got->sprites->at("moon")->rect, engine::Rect(2, 0, 2, 2));
  EXPECT_EQ(got->texture->width, 4);

  auto noImage = std::make_shared<Asset>("bad.xml", AssetType::Sprites);
  // The description itself can be read, but its image path climbs out of the root, so the image is
  // refused and the whole asset fails.
  WriteFile(packageDir, "bad.xml", R"(<TextureAtlas imagePath="../../escape.png"/>)");
  bool failed = false;
  M()->LoadAsset(noImage, {}, [&](AssetPtr) { failed = true; });
  // Answered, not left waiting (after asking for the ".txt" variant too, through the transport).
  EXPECT_TRUE(RunUntil([&] { return failed; }));
}

TEST_F(AssetManagerTest, AudioClipsComeThroughARequest) {
  std::string wav = "RIFF";
  // Appends the low n bytes of v, lowest byte first, as the WAV header requires: put(236, 4)
  // writes EC 00 00 00.
  auto put = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) wav += char((v >> (8 * i)) & 0xFF);
  };
  // The RIFF size counts everything behind this field: 4 bytes for "WAVE", 24 for the format
  // chunk, 8 for the data chunk's header and the 200 bytes of samples.
  put(36 + 200, 4);
  wav += "WAVEfmt ";
  // Mono 16-bit PCM at 100 samples a second. The 200 data bytes hold 100 samples of 2 bytes each,
  // hence the length of 1 second expected below.
  put(16, 4), put(1, 2), put(1, 2), put(100, 4), put(200, 4), put(2, 2), put(16, 2);
  wav += "data";
  put(200, 4);
  wav += std::string(200, '\0');
  WriteFile(packageDir, "sfx/click.wav", wav);
  AssetPtr got;
  M()->LoadAsset(std::make_shared<Asset>("sfx/click.wav", AssetType::AudioClip),
                 [&](AssetPtr a) { got = a; });
  ASSERT_TRUE(RunUntil([&] { return got != nullptr; }));
  ASSERT_TRUE(got->audioClip);
  // The clip is named by its whole url, unlike a texture, which gets only the file name.
  EXPECT_EQ(got->audioClip->name, "sfx/click.wav");
  EXPECT_FLOAT_EQ(got->audioClip->length(), 1.0f);
  EXPECT_TRUE(HasLog("AssetManager>>>>> Load Success1 :" + packageDir.string() + "/sfx/click.wav"));
}

TEST_F(AssetManagerTest, BuiltInResourcesAreLoadedAndHandedBack) {
  engine::Resources::SetRoot(root / "res");
  WriteFile(root / "res", "ui/logo.png", Png(3, 3));
  WriteFile(root / "res", "text/hello.txt", "hi");
  auto clip = engine::AudioClip::Create("loading", 100, 1, 100);
  // A registered object needs no file; the request for "music/loading" gets this very clip back.
  // The other two urls name files below the root, without their extension.
  engine::Resources::Register<engine::AudioClip>("music/loading", clip);

  AssetPtr sprite, text, audio;
  M()->LoadAsset(std::make_shared<Asset>("ui/logo", AssetType::Sprite, AssetPath::Resources),
                 [&](AssetPtr a) { sprite = a; });
  M()->LoadAsset(std::make_shared<Asset>("text/hello", AssetType::Text, AssetPath::Resources),
                 [&](AssetPtr a) { text = a; });
  M()->LoadAsset(
      std::make_shared<Asset>("music/loading", AssetType::AudioClip, AssetPath::Resources),
      [&](AssetPtr a) { audio = a; });
  ASSERT_TRUE(RunUntil([&] { return sprite && text && audio; }));
  EXPECT_EQ(sprite->texture, sprite->_sprite->texture);
  EXPECT_EQ(*text->text, "hi");
  EXPECT_EQ(audio->audioClip, clip);

  // Released, a file-based built-in asset loads afresh.
  auto firstTexture = sprite->texture;
  M()->DisposeAsset(sprite);
  EXPECT_FALSE(sprite->texture);
  AssetPtr again;
  M()->LoadAsset(std::make_shared<Asset>("ui/logo", AssetType::Sprite, AssetPath::Resources),
                 [&](AssetPtr a) { again = a; });
  ASSERT_TRUE(RunUntil([&] { return again != nullptr; }));
  // firstTexture keeps the old texture alive, so the new one cannot be placed at the same address
  // and the comparison really tells two objects apart.
  EXPECT_NE(again->texture, firstTexture);

  bool failed = false;
  M()->LoadAsset(std::make_shared<Asset>("nope", AssetType::Texture2D, AssetPath::Resources), {},
                 [&](AssetPtr) { failed = true; });
  ASSERT_TRUE(RunUntil([&] { return failed; }));
}

TEST_F(AssetManagerTest, ReleasedBuiltInAudioLoadsAgain) {
  engine::Resources::SetRoot(root / "res");
  auto path = WriteFile(root / "res", "music/bgm.wav", "");
  {
    std::string wav = "RIFF";
    auto put = [&](std::uint32_t v, int n) {
      for (int i = 0; i < n; ++i) wav += char((v >> (8 * i)) & 0xFF);
    };
    // The same header as in the clip test above, with a single sample of 2 bytes as the shortest
    // content that is not empty.
    put(36 + 2, 4);
    wav += "WAVEfmt ";
    put(16, 4), put(1, 2), put(1, 2), put(100, 4), put(200, 4), put(2, 2), put(16, 2);
    wav += "data";
    put(2, 4);
    wav += std::string(2, '\0');
    WriteFile(root / "res", "music/bgm.wav", wav);
  }
  auto load = [&] {
    AssetPtr got;
    M()->LoadAsset(std::make_shared<Asset>("music/bgm", AssetType::AudioClip, AssetPath::Resources),
                   [&](AssetPtr a) { got = a; });
    EXPECT_TRUE(RunUntil([&] { return got != nullptr; }));
    return got;
  };
  AssetPtr first = load();
  ASSERT_TRUE(first && first->audioClip);
  auto clip = first->audioClip;
  // Releasing has to clear the built-in entry as well as the cache; if the resource system still
  // handed out the released clip, the second load would return it again.
  M()->DisposeAsset(first);
  AssetPtr second = load();
  ASSERT_TRUE(second && second->audioClip);
  EXPECT_NE(second->audioClip, clip);
}

TEST_F(AssetManagerTest, LoadsBeyondTheLimitWaitForASlot) {
  AssetManager::Settings s;
  s.maxLoadingCount = 1;
  // Adding the component makes it the single instance, so M() returns this manager with its limit
  // of 1 and creates no other.
  engine::GameObject::Create("m")->AddComponent<AssetManager>(s);
  for (auto n : {"a", "b", "c"}) WriteFile(packageDir, std::string(n) + ".txt", n);
  std::vector<std::string> order;
  for (auto n : {"a", "b", "c"})
    M()->LoadAsset(std::make_shared<Asset>(std::string(n) + ".txt", AssetType::Text),
                   [&](AssetPtr x) { order.push_back(*x->text); });
  int peak = 0;
  for (int i = 0; i < 8; ++i) {
    // Sampled before each frame, so the first value is taken straight after the three requests,
    // when a missing limit would already show 3. The later samples catch a waiting load that
    // starts before the slot is free.
    peak = std::max(peak, M()->currentCount());
    RunFrames(1);
  }
  EXPECT_EQ(peak, 1);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(AssetManagerTest, SceneChangesReleaseUncachedAssets) {
  engine::SceneManager::Register("next", [] {});
  WriteFile(packageDir, "a.txt", "A");
  auto a = Load(std::make_shared<Asset>("a.txt", AssetType::Text));
  ASSERT_TRUE(a);
  // An additive load keeps the current scene and whatever it still uses, so the cache is left
  // alone; only the later replacing load clears it.
  engine::SceneManager::LoadScene("next", engine::LoadSceneMode::Additive);
  RunFrames(2);
  EXPECT_TRUE(M()->GetAsset("a.txt"));
  engine::SceneManager::LoadScene("next");
  RunFrames(2);
  EXPECT_FALSE(M()->GetAsset("a.txt"));
  EXPECT_TRUE(AssetManager::IsInited());  // the manager itself survives
}

}  // namespace
}  // namespace sprout
