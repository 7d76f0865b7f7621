/*
 * Runs the bundle manager against bundle and manifest files that the tests write themselves, then
 * checks what it answers, logs and keeps open. A typical test lays out files with Bundle and
 * Manifest, asks through M() and steps the engine with RunFrames, because a load with dependencies
 * only moves on when frames run. The mock folders, the captured log and the world come from the
 * engine fixture. Files have to be in place before the request that needs them, since bundles are
 * looked up on disk at that time.
 */
#include "sprout/assets/asset_bundle_manager.h"

#include <gtest/gtest.h>

#include "sprout/authoring/asset_bundle_builder.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout {
namespace {

namespace fs = std::filesystem;
using sprout::engine::AssetBundle;
using BundlePtr = std::shared_ptr<AssetBundle>;

class AssetBundleManagerTest : public engine::testing::EngineTest {
 protected:
  // Writes a bundle holding one text asset "id" (its URL) at `dir`/`url`.
  void Bundle(const fs::path& dir, const std::string& url) {
    auto src = WriteFile(root / "src", url + ".txt", url);
    auto bytes = authoring::AssetBundleBuilder::BuildBundle(fs::path(url).filename().string(),
                                                            {{"id", src}});
    // A failed ASSERT leaves only this helper; the calling test runs on without the file.
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(engine::WriteFileAtomic(dir / url, *bytes));
  }
  // Writes the manifest bundle `address` listing each bundle's dependencies.
  void Manifest(const fs::path& dir, const std::string& address,
                std::vector<std::pair<std::string, std::vector<std::string>>> deps) {
    engine::AssetBundleManifest m;
    // Names are given relative to the manifest's folder: "comm.assetpk" listed in
    // "mainapp/mainapp" means "mainapp/comm.assetpk".
    for (auto& [name, d] : deps) m.Set(name, d, d);
    auto bytes = authoring::AssetBundleBuilder::BuildManifestBundle(
        fs::path(address).filename().string(), m);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(engine::WriteFileAtomic(dir / address, *bytes));
  }
  // Gives back the URL the bundle was written under, or an empty string for a null bundle or one
  // without the "id" asset. Comparing it with a URL therefore checks that a bundle arrived and
  // that it is the right one.
  static std::string Id(const BundlePtr& b) {
    auto t = b ? b->LoadAsset<engine::TextAsset>("id") : nullptr;
    return t ? t->text() : "";
  }
  // Looks the instance up on every call instead of storing it, so a test can first add a manager
  // with its own settings, as LoadsBeyondTheLimitWaitTheirTurn does.
  AssetBundleManager* M() { return AssetBundleManager::Instance(); }
};

TEST_F(AssetBundleManagerTest, ManifestAddressComesFromTheUrl) {
  // The manifest carries the name of the folder it lies in: "a/b/c.assetpk" loses its file name,
  // and the last folder of "a/b" is repeated to give "a/b/b". With no folder, or an empty first
  // one as in "//x/y.assetpk", the root manifest "StreamingAssets" is used.
  const std::pair<const char*, const char*> cases[] = {
      {"mainapp/comm.assetpk", "mainapp/mainapp"},
      {"room3/room3_bgm.assetpk", "room3/room3"},
      {"a/b/c.assetpk", "a/b/b"},
      {"comm.assetpk", "StreamingAssets"},
      {"/comm.assetpk", "StreamingAssets"},
      {"mainapp//comm.assetpk", "mainapp/mainapp"},
      {"//x/y.assetpk", "StreamingAssets"},
      {"a/b/", "a/b/b"},
  };
  for (auto& [url, manifest] : cases)
    EXPECT_EQ(AssetBundleManager::GetManifestUrlByBundleUrl(url), manifest) << url;
}

TEST_F(AssetBundleManagerTest, MaxLoadingCountIsClampedAtCreation) {
  // Pairs of given and expected limit. The range is 1 to 20, so 21 comes down to 20 while 0 and -3
  // come up to 1.
  const std::pair<int, int> cases[] = {{0, 1},   {1, 1},   {2, 2},   {5, 5},
                                       {20, 20}, {21, 20}, {50, 20}, {-3, 1}};
  for (auto [given, expected] : cases) {
    // Without a fresh world the manager of the previous round would still be the instance, and the
    // new one would destroy itself as a duplicate.
    engine::World::Reset();
    AssetBundleManager::Settings s;
    s.maxLoadingCount = given;
    auto* m = engine::GameObject::Create("scene object")->AddComponent<AssetBundleManager>(s);
    EXPECT_EQ(m->maxLoadingCount, expected) << given;
    EXPECT_EQ(AssetBundleManager::Instance(), m);
    // The manager renames the object it was put on, whatever name that object was created with.
    EXPECT_EQ(m->gameObject()->name, "[AssetBundleManager]");
  }
}

TEST_F(AssetBundleManagerTest, ASecondInstanceDestroysItself) {
  AssetBundleManager* first = M();
  auto* other = engine::GameObject::Create("other");
  other->AddComponent<AssetBundleManager>();
  // The duplicate's object is given a frame to go away before it is searched for by name.
  RunFrames(1);
  EXPECT_EQ(AssetBundleManager::Instance(), first);
  EXPECT_TRUE(first->gameObject()->name == "[AssetBundleManager]");
  EXPECT_EQ(engine::GameObject::Find("other"), nullptr);
}

TEST_F(AssetBundleManagerTest, LoadsWithDependenciesAndLogsEachStep) {
  Bundle(dataDir, "mainapp/comm.assetpk");
  Bundle(dataDir, "mainapp/ui.assetpk");
  Manifest(dataDir, "mainapp/mainapp", {{"ui.assetpk", {"comm.assetpk"}}});
  BundlePtr got;
  // The mixed case is deliberate: the log and the lookups below use the lower-cased URL.
  M()->LoadAsset("MainApp/UI.assetpk", [&](BundlePtr b) { got = b; });
  RunFrames(3);
  ASSERT_TRUE(got);
  EXPECT_EQ(Id(got), "mainapp/ui.assetpk");
  EXPECT_EQ(M()->GetAssetBundle("mainapp/ui.assetpk"), got);
  // A dependency stays open under its own URL, just like a bundle that was asked for directly.
  EXPECT_TRUE(M()->GetAssetBundle("MAINAPP/comm.assetpk"));
  // The whole log is compared, so the order counts too: the slot is taken before the manifest is
  // read, the dependency is opened before the bundle that needs it, and the slot is given back
  // last.
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                            "AssetBundleManager>>>>> Load CurrentCount :1",
                            "AssetBundleManager>>>>> 加载Manifest成功 :mainapp/mainapp",
                            "AssetBundleManager>>> 加载依赖:mainapp/comm.assetpk",
                            "AssetBundleManager>>> 加载依赖成功:mainapp/comm.assetpk",
                            "AssetBundleManager>>> 加载成功:mainapp/ui.assetpk",
                            "AssetBundleManager>>>>> Load CurrentCount :0",
                        }));

  // An open bundle is answered inside the call, whatever the case of the URL.
  BundlePtr again;
  // No frame is run before the check, so an answer that came later than the call itself would fail
  // the test.
  M()->LoadAsset("mainapp/Ui.assetpk", [&](BundlePtr b) { again = b; });
  EXPECT_EQ(again, got);
}

TEST_F(AssetBundleManagerTest, DebugOffLogsNothing) {
  Bundle(dataDir, "mainapp/ui.assetpk");
  M()->debug = false;
  bool failed = false;
  M()->LoadAsset("mainapp/ui.assetpk");
  M()->LoadAsset("mainapp/missing.assetpk", {}, [&] { failed = true; });
  RunFrames(2);
  // The failure callback proves that the requests really ran, so the empty log is not just the
  // result of nothing happening.
  EXPECT_TRUE(failed);
  EXPECT_TRUE(logs().empty());
}

TEST_F(AssetBundleManagerTest, ConcurrentRequestsAreMergedAndAnsweredNewestFirst) {
  Bundle(dataDir, "mainapp/comm.assetpk");
  Bundle(dataDir, "mainapp/a.assetpk");
  Manifest(dataDir, "mainapp/mainapp", {{"a.assetpk", {"comm.assetpk"}}});
  std::vector<std::pair<int, BundlePtr>> answers;
  // The first request starts the load and the other two only join the waiting list, so three
  // requests are waiting for one file.
  for (int i = 1; i <= 3; ++i)
    M()->LoadAsset("mainapp/a.assetpk", [&answers, i](BundlePtr b) { answers.push_back({i, b}); });
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(M()->waitingCount(), 3u);
  RunFrames(3);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].first, 3);
  EXPECT_EQ(answers[1].first, 2);
  EXPECT_EQ(answers[2].first, 1);
  EXPECT_EQ(answers[0].second, answers[2].second);  // one bundle: the file was opened once
  EXPECT_EQ(CountLog("AssetBundleManager>>> 加载成功:mainapp/a.assetpk"), 1);
  // The count reached 1 a single time, which shows that the merged requests took one slot between
  // them.
  EXPECT_EQ(CountLog("AssetBundleManager>>>>> Load CurrentCount :1"), 1);
}

TEST_F(AssetBundleManagerTest, MainAppCommonBundleStandsInForAFoldersCommonBundle) {
  Bundle(dataDir, "mainapp/comm.assetpk");
  Bundle(dataDir, "room3/comm.assetpk");
  Bundle(dataDir, "room3/room3_ui.assetpk");
  Manifest(dataDir, "room3/room3", {{"room3_ui.assetpk", {"comm.assetpk"}}});
  // This bundle has to be open before the room is requested, because the substitution depends on
  // it being open and not on its file.
  M()->LoadAsset("mainapp/comm.assetpk");
  RunFrames(1);
  ASSERT_TRUE(M()->GetAssetBundle("mainapp/comm.assetpk"));
  bool loaded = false;
  M()->LoadAsset("room3/room3_ui.assetpk", [&](BundlePtr) { loaded = true; });
  RunFrames(3);
  EXPECT_TRUE(loaded);
  // The manifest of room3 names its own "comm.assetpk", yet that file is neither opened nor
  // mentioned in the log, as the open one of mainapp takes its place.
  EXPECT_FALSE(M()->GetAssetBundle("room3/comm.assetpk"));
  EXPECT_FALSE(HasLog("AssetBundleManager>>> 加载依赖:room3/comm.assetpk"));
  // The rule is only for loading: the dependency list still names the folder's own bundle.
  EXPECT_EQ(M()->GetDependBundles("room3/room3_ui.assetpk"),
            std::vector<std::string>{"room3/comm.assetpk"});
}

TEST_F(AssetBundleManagerTest, AFoldersCommonBundleLoadsWhenTheMainAppsIsNotOpen) {
  // The mainapp file exists but is never requested. The room must then open its own common bundle,
  // and must not open the mainapp one for itself.
  Bundle(dataDir, "mainapp/comm.assetpk");
  Bundle(dataDir, "room3/comm.assetpk");
  Bundle(dataDir, "room3/room3_ui.assetpk");
  Manifest(dataDir, "room3/room3", {{"room3_ui.assetpk", {"comm.assetpk"}}});
  bool loaded = false;
  M()->LoadAsset("room3/room3_ui.assetpk", [&](BundlePtr) { loaded = true; });
  RunFrames(3);
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(M()->GetAssetBundle("room3/comm.assetpk"));
  EXPECT_FALSE(M()->GetAssetBundle("mainapp/comm.assetpk"));
  EXPECT_TRUE(HasLog("AssetBundleManager>>> 加载依赖:room3/comm.assetpk"));
}

TEST_F(AssetBundleManagerTest, RootBundlesUseTheStreamingAssetsManifest) {
  Bundle(dataDir, "dep.assetpk");
  Bundle(dataDir, "top.assetpk");
  // Without a folder the dependency names get no prefix, so "dep.assetpk" is also the URL under
  // which the dependency is kept.
  Manifest(dataDir, "StreamingAssets", {{"top.assetpk", {"dep.assetpk"}}});
  bool loaded = false;
  M()->LoadAsset("top.assetpk", [&](BundlePtr) { loaded = true; });
  RunFrames(3);
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(M()->HasManifest("StreamingAssets"));
  EXPECT_TRUE(M()->GetAssetBundle("dep.assetpk"));
  EXPECT_EQ(M()->GetDependBundles("top.assetpk"), std::vector<std::string>{"dep.assetpk"});
}

TEST_F(AssetBundleManagerTest, DependBundlesAreEmptyUntilTheManifestWasRead) {
  Bundle(dataDir, "room3/a.assetpk");
  Bundle(dataDir, "room3/b.assetpk");
  Bundle(dataDir, "room3/c.assetpk");
  // The dependencies are listed out of alphabetical order so that the check below can show that
  // the manifest's order is kept.
  Manifest(dataDir, "room3/room3", {{"c.assetpk", {"b.assetpk", "a.assetpk"}}});
  // Asking for the list does not read the manifest; before that has happened the answer is an
  // empty list, not a failure.
  EXPECT_TRUE(M()->GetDependBundles("room3/c.assetpk").empty());
  bool done = false;
  // A manifest bundle has no dependencies to wait for: it is read within the call.
  M()->LoadAssetBundleManifest("room3/room3", [&] { done = true; });
  EXPECT_TRUE(done);
  EXPECT_TRUE(HasLog("AssetBundleManager>>>>> 加载Manifest成功 :room3/room3"));
  EXPECT_EQ(M()->GetDependBundles("ROOM3/c.assetpk"),
            (std::vector<std::string>{"room3/b.assetpk", "room3/a.assetpk"}));
  EXPECT_FALSE(M()->GetAssetBundle("room3/room3"));  // a manifest bundle is not kept open
  bool again = false;
  M()->LoadAssetBundleManifest("room3/room3", [&] { again = true; });
  EXPECT_TRUE(again);  // known: answered at once
}

TEST_F(AssetBundleManagerTest, EveryManifestRequestIsAnsweredWhateverTheCaseOfItsAddress) {
  Bundle(dataDir, "top.assetpk");
  Bundle(dataDir, "mainapp/ui.assetpk");
  Bundle(dataDir, "room3/room3");  // a bundle, but without a manifest in it
  Manifest(dataDir, "StreamingAssets", {{"top.assetpk", {"dep.assetpk"}}});
  Manifest(dataDir, "mainapp/mainapp", {{"ui.assetpk", {"comm.assetpk"}}});
  engine::testing::EngineTest::WriteFile(dataDir, "room4/room4", "not a bundle");
  struct Case {
    const char* address;
    bool read;  // whether a manifest is known under the address afterwards
  };
  const Case cases[] = {
      {"StreamingAssets", true},  // the file has capitals: found under its own name
      {"MainApp/MainApp", true},  // the file is lower-case, as every bundle's
      {"room3/room3", false},     // no manifest object inside
      {"room4/room4", false},     // not a bundle
      {"room5/room5", false},     // no file
  };
  for (const Case& c : cases) {
    int answers = 0;
    M()->LoadAssetBundleManifest(c.address, [&] { ++answers; });
    // Running frames after the request gives a second answer the chance to arrive, so the check is
    // for exactly one answer and not for at least one.
    RunFrames(2);
    EXPECT_EQ(answers, 1) << c.address;
    EXPECT_EQ(M()->HasManifest(c.address), c.read) << c.address;
    EXPECT_EQ(HasLog(std::string("AssetBundleManager>>>>> 加载Manifest成功 :") + c.address), c.read)
        << c.address;
  }
  EXPECT_EQ(M()->GetDependBundles("top.assetpk"), std::vector<std::string>{"dep.assetpk"});
  EXPECT_EQ(M()->currentCount(), 0);
  EXPECT_EQ(M()->waitingCount(), 0u);
  // Stored under the address as passed, as the request asked.
  EXPECT_FALSE(M()->HasManifest("mainapp/mainapp"));
}

TEST_F(AssetBundleManagerTest, MissingAndBrokenFilesFailEveryWaiterAndAreRetried) {
  engine::testing::EngineTest::WriteFile(dataDir, "mainapp/bad.assetpk", "not a bundle");
  Bundle(dataDir, "mainapp/comm.assetpk");
  Bundle(dataDir, "mainapp/x.assetpk");
  Manifest(dataDir, "mainapp/mainapp", {{"x.assetpk", {"comm.assetpk"}}});
  int failures = 0;
  M()->LoadAsset("mainapp/x.assetpk");  // keeps the folder busy for a frame
  M()->LoadAsset("mainapp/missing.assetpk", {}, [&] { ++failures; });
  M()->LoadAsset("mainapp/bad.assetpk", {}, [&] { ++failures; });
  RunFrames(3);
  // The missing file and the broken one each call their own failure callback once.
  EXPECT_EQ(failures, 2);
  EXPECT_TRUE(HasLog("AssetBundleManager>>> 文件不存在:mainapp/missing.assetpk"));
  // Failed loads give their slots back as well; otherwise a few missing files would use up the
  // limit.
  EXPECT_EQ(M()->currentCount(), 0);
  // Not remembered: once the file is there, the next request opens it.
  Bundle(dataDir, "mainapp/missing.assetpk");
  BundlePtr got;
  M()->LoadAsset("mainapp/missing.assetpk", [&](BundlePtr b) { got = b; });
  RunFrames(1);
  EXPECT_EQ(Id(got), "mainapp/missing.assetpk");
}

TEST_F(AssetBundleManagerTest, BrokenOrMissingDependenciesAreSkipped) {
  engine::testing::EngineTest::WriteFile(dataDir, "room1/broken.assetpk", "garbage");
  Bundle(dataDir, "room1/main.assetpk");
  Manifest(dataDir, "room1/room1", {{"main.assetpk", {"gone.assetpk", "broken.assetpk"}}});
  bool loaded = false;
  M()->LoadAsset("room1/main.assetpk", [&](BundlePtr) { loaded = true; });
  RunFrames(3);
  // The bundle is delivered although neither of its dependencies could be opened. The two log
  // lines tell the cases apart: one for a file that is not there, one for a file that is no
  // bundle.
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(HasLog("AssetBundleManager>>> 文件不存在:room1/gone.assetpk"));
  EXPECT_TRUE(HasLog("AssetBundleManager>>> 加载失败:room1/broken.assetpk"));
  EXPECT_FALSE(M()->GetAssetBundle("room1/broken.assetpk"));
}

TEST_F(AssetBundleManagerTest, DataDirectoryWinsOverThePackageExceptThatAndroidReadsOnlyData) {
  Bundle(packageDir, "mainapp/p.assetpk");
  Bundle(packageDir, "mainapp/both.assetpk");
  // Both copies of "both.assetpk" hold the same text, so the test compares the resolved paths and
  // not the contents.
  Bundle(root / "d", "mainapp/both.assetpk");
  fs::create_directories(dataDir / "mainapp");
  fs::copy_file(root / "d/mainapp/both.assetpk", dataDir / "mainapp/both.assetpk");
  EXPECT_EQ(M()->GetFileRealUrl("mainapp/both.assetpk"),
            (dataDir / "mainapp/both.assetpk").string());
  EXPECT_EQ(M()->GetFileRealUrl("mainapp/p.assetpk"), (packageDir / "mainapp/p.assetpk").string());
  // From here on only the data directory counts: the file that exists just in the package is no
  // longer found, while the one in the data directory resolves as before.
  engine::Application::settings().platform = engine::RuntimePlatform::Android;
  EXPECT_FALSE(M()->GetFileRealUrl("mainapp/p.assetpk"));
  EXPECT_EQ(M()->GetFileRealUrl("mainapp/both.assetpk"),
            (dataDir / "mainapp/both.assetpk").string());
}

TEST_F(AssetBundleManagerTest, UrlsThatLeaveTheRootAreMissingFiles) {
  // The file is really written, so a URL that was followed out of the root could find it and the
  // load would succeed.
  Bundle(root, "outside/x.assetpk");
  for (const std::string& url :
       std::vector<std::string>{"../outside/x.assetpk", "mainapp/../../outside/x.assetpk",
                                (root / "outside/x.assetpk").string()}) {
    bool failed = false, loaded = false;
    M()->LoadAsset(
        url, [&](BundlePtr) { loaded = true; }, [&] { failed = true; });
    RunFrames(2);
    EXPECT_TRUE(failed) << url;
    EXPECT_FALSE(loaded) << url;
  }
}

TEST_F(AssetBundleManagerTest, DisposeAllKeepsExcludedBundlesAndReleasesTheRest) {
  for (auto u : {"mainapp/comm.assetpk", "mainapp/ui.assetpk", "room3/room3_bgm.assetpk"}) {
    Bundle(dataDir, u);
    M()->LoadAsset(u);
  }
  RunFrames(2);
  // The pointer is kept so that the bundle can still be asked for its state after the manager has
  // dropped it.
  BundlePtr room = M()->GetAssetBundle("room3/room3_bgm.assetpk");
  ASSERT_TRUE(room);
  // An exclude entry may be part of a URL: "mainapp/" keeps both bundles of that folder.
  M()->DisposeAll({"mainapp/"});
  EXPECT_TRUE(M()->GetAssetBundle("mainapp/comm.assetpk"));
  EXPECT_TRUE(M()->GetAssetBundle("mainapp/ui.assetpk"));
  EXPECT_FALSE(M()->GetAssetBundle("room3/room3_bgm.assetpk"));
  // Releasing unloads the bundle itself, even for someone who still holds a pointer to it.
  EXPECT_TRUE(room->isUnloaded());
  M()->DisposeAll();
  EXPECT_FALSE(M()->GetAssetBundle("mainapp/comm.assetpk"));
}

TEST_F(AssetBundleManagerTest, DisposeAllStopsLoadsAndAnswersNoWaiter) {
  Bundle(dataDir, "mainapp/comm.assetpk");
  Bundle(dataDir, "mainapp/a.assetpk");
  Manifest(dataDir, "mainapp/mainapp", {{"a.assetpk", {"comm.assetpk"}}});
  int answers = 0;
  // Success and failure raise the same counter, so the zero below rules out both kinds of answer.
  M()->LoadAsset(
      "mainapp/a.assetpk", [&](BundlePtr) { ++answers; }, [&] { ++answers; });
  M()->LoadAsset(
      "mainapp/a.assetpk", [&](BundlePtr) { ++answers; }, [&] { ++answers; });
  M()->DisposeAll();
  RunFrames(5);
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(M()->currentCount(), 0);
  EXPECT_EQ(M()->waitingCount(), 0u);
  // No frame ran before DisposeAll, so the manifest was already read inside the LoadAsset call.
  EXPECT_TRUE(M()->HasManifest("mainapp/mainapp"));  // manifests stay
  EXPECT_FALSE(M()->GetAssetBundle("mainapp/a.assetpk"));
}

TEST_F(AssetBundleManagerTest, ACallbackMayDisposeAllWithoutBreakingTheCount) {
  Bundle(dataDir, "mainapp/comm.assetpk");
  Bundle(dataDir, "mainapp/a.assetpk");
  Manifest(dataDir, "mainapp/mainapp", {{"a.assetpk", {"comm.assetpk"}}});
  int answers = 0;
  M()->LoadAsset("mainapp/a.assetpk", [&](BundlePtr) { ++answers; });
  // Being the newer request, this one is answered first, and its DisposeAll drops the older one.
  // That is why a single answer is expected.
  M()->LoadAsset("mainapp/a.assetpk", [&](BundlePtr) {
    ++answers;
    M()->DisposeAll();  // the older request is no longer answered
  });
  RunFrames(4);
  EXPECT_EQ(answers, 1);
  // DisposeAll has already set the count to 0; if the finishing load still gave its slot back, the
  // count would be -1.
  EXPECT_EQ(M()->currentCount(), 0);
  bool again = false;
  M()->LoadAsset("mainapp/a.assetpk", [&](BundlePtr) { again = true; });
  RunFrames(3);
  EXPECT_TRUE(again);
  EXPECT_EQ(M()->currentCount(), 0);
}

TEST_F(AssetBundleManagerTest, LoadsBeyondTheLimitWaitTheirTurn) {
  AssetBundleManager::Settings s;
  s.maxLoadingCount = 1;
  // Added before the first call of M(), so this component becomes the instance and its limit of 1
  // applies.
  engine::GameObject::Create("m")->AddComponent<AssetBundleManager>(s);
  Bundle(dataDir, "room1/d.assetpk");
  Bundle(dataDir, "room1/e.assetpk");
  // The first two bundles have a dependency and thus need several frames; c has none, but must
  // still not overtake them.
  Manifest(dataDir, "room1/room1", {{"a.assetpk", {"d.assetpk"}}, {"b.assetpk", {"e.assetpk"}}});
  std::vector<std::string> order;
  for (auto u : {"room1/a.assetpk", "room1/b.assetpk", "room1/c.assetpk"}) {
    Bundle(dataDir, u);
    M()->LoadAsset(u, [&order](BundlePtr b) { order.push_back(Id(b)); });
  }
  EXPECT_TRUE(order.empty());
  int peak = 0;
  for (int i = 0; i < 10; ++i) {
    // Sampled before each frame, so a second load running alongside the first would show up as a
    // peak of 2.
    peak = std::max(peak, M()->currentCount());
    RunFrames(1);
  }
  EXPECT_EQ(peak, 1);
  EXPECT_EQ(order,
            (std::vector<std::string>{"room1/a.assetpk", "room1/b.assetpk", "room1/c.assetpk"}));
}

TEST_F(AssetBundleManagerTest, SceneChangesReleaseAllOnlyWhenAskedAndOnlyForSingleLoads) {
  engine::SceneManager::Register("next", [] {});
  Bundle(dataDir, "mainapp/comm.assetpk");
  M()->LoadAsset("mainapp/comm.assetpk");
  RunFrames(1);
  engine::SceneManager::LoadScene("next");
  RunFrames(2);
  EXPECT_TRUE(
      M()->GetAssetBundle("mainapp/comm.assetpk"));  // off by default, and kept across scenes
  M()->disposeAssetsOnSceneLoad = true;
  // Even with the setting on, an additive scene load must release nothing, since the earlier scene
  // stays in use.
  engine::SceneManager::LoadScene("next", engine::LoadSceneMode::Additive);
  RunFrames(2);
  EXPECT_TRUE(M()->GetAssetBundle("mainapp/comm.assetpk"));
  engine::SceneManager::LoadScene("next");
  RunFrames(2);
  EXPECT_FALSE(M()->GetAssetBundle("mainapp/comm.assetpk"));
}

TEST_F(AssetBundleManagerTest, DisposeAssetReleasesOneBundle) {
  Bundle(dataDir, "mainapp/comm.assetpk");
  BundlePtr b;
  M()->LoadAsset("mainapp/comm.assetpk", [&](BundlePtr x) { b = x; });
  RunFrames(1);
  ASSERT_TRUE(b);
  M()->DisposeAsset("MainApp/Comm.assetpk");
  // The test still holds the bundle, so this shows that DisposeAsset unloads it and does not just
  // forget it.
  EXPECT_TRUE(b->isUnloaded());
  EXPECT_FALSE(M()->GetAssetBundle("mainapp/comm.assetpk"));
  EXPECT_TRUE(HasLog("AssetBundleManager>>> Dispose:mainapp/comm.assetpk"));
}

}  // namespace
}  // namespace sprout
