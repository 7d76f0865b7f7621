// Awkward file names, end to end: what `sprout publish` accepts is served by a real nginx on
// 127.0.0.1 and arrives on the device byte for byte, through built-in extraction, an update, a
// sub-app install and the asset loader; what it refuses, it names.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sprout/assets/asset_manager.h"
#include "sprout/common/app_const.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/media/texture.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/engine/testing/nginx_server.h"
#include "sprout/update/hot_update_and_download.h"
#include "tools/sprout/e2e_support.h"
#include "tools/sprout/publish.h"

namespace fs = std::filesystem;

namespace sprout::tools {
namespace {

using sprout::engine::testing::NginxServer;
using Content = std::map<std::string, std::string>;  // data-relative path -> bytes

// File names (inside an app's folder) that need escaping in a URL, or look like URL syntax, or
// sit at the edges of what a file system and a zip hold.
const char* const kNames[] = {
    "with space.txt",
    "two  spaces and  tail.txt",
    " leading space.txt",
    "hash#tag.txt",
    "question?mark.txt",
    "percent%.txt",
    "escape-like%41%2F%zz.txt",
    "plus+sign.txt",
    "amp&eq=semi;colon.txt",
    "quotes'\"`.txt",
    "brackets<>{}[]^.txt",
    "back\\slash.txt",
    "sub-delims~!$()*,@:.txt",
    "\xc3\xa9t\xc3\xa9 \xc3\xbc\xc3\xb1.txt",                 // été üñ
    "\xe4\xb8\xad\xe6\x96\x87/\xe6\x97\xa5\xe6\x9c\xac.txt",  // 中文/日本
    "emoji \xf0\x9f\x8e\xae.bin",                             // 🎮
    "dir with space/x#1.bin",
    ".hidden",
    "trailing dot.",
    "...",
    "underscore_",
    "UPPER lower.TXT",
};

std::string BytesOf(const std::string& seed) {
  std::string out = seed + "\n";
  for (int i = 0; i < 300; ++i) out.push_back(char((seed.size() * 31 + std::size_t(i) * 7) & 0xff));
  return out;
}

std::string Png(int w, int h) {
  engine::Texture2D t(w, h, engine::TextureFormat::RGBA32, false);
  for (std::size_t i = 0; i < t.pixels.size(); ++i) t.pixels[i] = std::uint8_t(i * 5);
  return engine::EncodeToPNG(t);
}

class E2eNamesTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!NginxServer::Available()) GTEST_SKIP() << NginxServer::kNotInstalled;
    pub = root / "pub";
  }
  void TearDown() override {
    EngineTest::TearDown();  // aborts the transfers first, so nginx stops at once
    nginx.reset();
  }

  // Each name under `app`/ (and a few under its raw folder), with bytes that tell the versions
  // apart.
  static Content AppContent(const std::string& app, const std::string& version) {
    Content c;
    for (const char* n : kNames) c[app + "/" + n] = BytesOf(version + " " + app + "/" + n);
    c[app + "raw/raw #1 %20.bin"] = BytesOf(version + " raw1");
    c[app + "raw/\xc3\xa9 raw?.bin"] = BytesOf(version + " raw2");
    c[app + "/image #1 %.png"] = Png(3, 2);
    return c;
  }

  static void Write(const fs::path& dir, const Content& c) {
    for (auto& [rel, bytes] : c) {
      engine::Status st = engine::WriteFileAtomic(dir / rel, bytes);
      ASSERT_TRUE(st) << st.message();
    }
  }

  void PublishAll() {
    v1 = AppContent("mainapp", "v1");
    v2 = AppContent("mainapp", "v2");
    v2["mainapp/new in v2 #?%.txt"] = BytesOf("added");
    odd = AppContent("odd", "v1");
    ASSERT_NO_FATAL_FAILURE(Write(root / "content1" / "mainapp", v1));
    ASSERT_NO_FATAL_FAILURE(Write(root / "content1" / "odd", odd));
    ASSERT_NO_FATAL_FAILURE(Write(root / "content2" / "mainapp", v2));
    PublishOptions o = e2e::QuietPublish(root / "content1", pub);
    std::string error;
    ASSERT_TRUE(e2e::PublishTree(o, &error)) << error;
    o.content = root / "content2";
    o.version = 2;
    o.apps = {"mainapp"};
    o.package = false;
    ASSERT_TRUE(e2e::PublishTree(o, &error)) << error;
  }

  void Device() {
    nginx = std::make_unique<NginxServer>();
    std::string error;
    ASSERT_TRUE(nginx->Start(pub / "cdn", &error, {.workers = 1, .accessLog = true})) << error;
    auto s = engine::Application::settings();
    s.platform = engine::RuntimePlatform::Android;
    s.streamingAssetsPath = (pub / "package").string();
    engine::Application::Configure(s);
    AppConst::SetConfig(R"({"UpdateMode": true, "testLocalUrl": true, "wrapVersion": 2,
      "resVersion": 1, "subappName": ["odd"], "subappVersion": [1]})");
    HotUpdateAndDownload::SetBuiltInUrls(nginx->url(), nginx->url());
  }

  HotUpdateAndDownload* Wire() {
    auto* s = HotUpdateAndDownload::Instance();
    s->OnProgress = [](float) {};
    s->OnComplete = [this](std::string app) { calls.push_back("complete " + app); };
    s->OnFail = [this](std::string app) { calls.push_back("fail " + app); };
    s->OnNoUpdate = [this] { calls.push_back("noupdate"); };
    return s;
  }
  bool Ended(const std::string& app) {
    return RunUntil(
        [&] {
          for (auto& c : calls)
            if (c == "complete " + app || c == "fail " + app || c == "noupdate") return true;
          return false;
        },
        30);
  }

  // Every file of `c` is in the data directory with exactly its bytes.
  ::testing::AssertionResult Installed(const Content& c) const {
    for (auto& [rel, bytes] : c) {
      auto got = engine::ReadFile(dataDir / rel);
      if (!got) return ::testing::AssertionFailure() << "missing: " << rel;
      if (*got != bytes) return ::testing::AssertionFailure() << "different bytes: " << rel;
    }
    return ::testing::AssertionSuccess();
  }

  fs::path pub;
  Content v1, v2, odd;
  std::vector<std::string> calls;
  std::unique_ptr<NginxServer> nginx;
};

TEST_F(E2eNamesTest, EveryPublishedNameRoundTripsByteForByte) {
  ASSERT_NO_FATAL_FAILURE(PublishAll());
  ASSERT_NO_FATAL_FAILURE(Device());

  // Built-in packages: the zip entries come out under their names.
  Wire()->InitGame();
  ASSERT_TRUE(Ended("mainapp"));
  EXPECT_TRUE(Installed(v1));

  // The update fetches every changed and added file by name from nginx.
  calls.clear();
  Wire()->UpdateGame("mainapp", -1);
  ASSERT_TRUE(Ended("mainapp"));
  EXPECT_EQ(calls, std::vector<std::string>{"complete mainapp"}) << nginx->accessLog();
  EXPECT_TRUE(Installed(v2)) << nginx->accessLog();
  for (auto& [rel, bytes] : v2) EXPECT_FALSE(fs::exists(dataDir / (rel + "_"))) << rel;
  std::string log = nginx->accessLog();
  EXPECT_EQ(log.find("404 "), std::string::npos) << log;

  // A sub-app installed as a whole.
  calls.clear();
  Wire()->DownloadSonApp("odd", 1);
  ASSERT_TRUE(Ended("odd"));
  EXPECT_EQ(calls, std::vector<std::string>{"complete odd"});
  EXPECT_TRUE(Installed(odd));

  // The asset loader reads them back: directly, and (images) through a file request.
  for (auto& [rel, bytes] : odd) {
    SCOPED_TRACE(rel);
    auto asset = std::make_shared<Asset>(rel, AssetType::Bytes, AssetPath::PersistentData);
    AssetPtr got;
    bool failed = false;
    AssetManager::Instance()->LoadAsset(
        asset, [&](AssetPtr a) { got = a; }, [&](AssetPtr) { failed = true; });
    ASSERT_TRUE(RunUntil([&] { return got || failed; }));
    ASSERT_TRUE(got && got->bytes);
    EXPECT_EQ(std::string(got->bytes->begin(), got->bytes->end()), bytes);
  }
  std::shared_ptr<engine::Texture2D> tex;
  bool texFailed = false;
  AssetManager::Instance()->LoadTexture2DFromStreamingAsset(
      "odd/image #1 %.png", [&](std::shared_ptr<engine::Texture2D> t) { tex = t; }, true, true,
      [&](std::string) { texFailed = true; });
  ASSERT_TRUE(RunUntil([&] { return tex || texFailed; }));
  ASSERT_TRUE(tex);
  EXPECT_EQ(tex->width, 3);
  EXPECT_EQ(tex->height, 2);
}

}  // namespace
}  // namespace sprout::tools
