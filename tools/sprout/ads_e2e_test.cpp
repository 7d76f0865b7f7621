// The advertising configuration and promotion media as `sprout launch` runs them: the real
// program on a real clock against a `sprout serve`-style server on 127.0.0.1, several launches
// over one data directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sprout/engine/io/files.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/io/signature.h"
#include "sprout/engine/media/texture.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/engine/testing/loopback_server.h"
#include "tools/sprout/e2e_support.h"
#include "tools/sprout/publish.h"
#include "tools/sprout/serve.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace sprout::tools {
namespace {

using e2e::RunCommand;

// The tests launch the built program as a child process against a server living in the test
// process, then compare its exit code, console text, analytics events, files on disk and the
// requests the server saw. The fixture publishes a signed package and starts the server;
// PublishAds can only run after that, since the document it writes contains the server's address.
// Launches that share a data directory build on each other: what one leaves in the cache is what
// the next one is tested against. The server's log callback and the tests share the list of served
// requests, guarded by a mutex.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
    ++n;
  return n;
}

// The seed shifts every pixel byte, so images of equal size still differ and a mix-up shows in the
// MD5 comparison. Seed 1 gives 1, 6, 11 and so on, seed 2 gives 2, 7, 12; values wrap at 256.
std::string Png(int w, int h, int seed) {
  engine::Texture2D t(w, h, engine::TextureFormat::RGBA32, false);
  for (std::size_t i = 0; i < t.pixels.size(); ++i)
    t.pixels[i] = std::uint8_t(i * 5 + std::size_t(seed));
  return engine::EncodeToPNG(t);
}

// The events of an analytics.jsonl file, oldest first.
std::vector<json> Events(const fs::path& file) {
  std::vector<json> out;
  auto text = engine::ReadFile(file);
  // A data directory that has no events yet gives an empty list, not a failure.
  if (!text) return out;
  std::size_t pos = 0;
  while (pos < text->size()) {
    std::size_t nl = text->find('\n', pos);
    // A last line without a newline is still read. For "a\nb" the first pass takes "a" and moves
    // to 2; the second finds no newline, takes "b" and moves to the end.
    std::string line = text->substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text->size() : nl + 1;
    if (!line.empty()) out.push_back(json::parse(line));
  }
  return out;
}

class AdsEndToEnd : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    // The base goes first because the steps below write under root.
    EngineTest::SetUp();
    auto keys = e2e::WriteSigningKeys(root);
    ASSERT_TRUE(keys);
    auto module = engine::ReadFile(SPROUT_TEST_MODULE);
    ASSERT_TRUE(module);
    fs::path c = root / "content";
    WriteFile(c, "mainapp/mainapp/f0.txt", "file 0");
    ASSERT_TRUE(e2e::WriteModuleBytes(c, *module));
    PublishOptions o = e2e::QuietPublish(c, root / "out");
    o.updateMode = true;
    o.timeOut = 20;
    o.testLocalUrl = true;
    // Launch passes keys/public.pem from the same pair, so the package has to be signed with this
    // key.
    o.signKeyPem = keys->privatePem;
    std::string error;
    ASSERT_TRUE(e2e::PublishTree(o, &error)) << error;

    ASSERT_TRUE(server.Start(e2e::QuietServe(root / "out/cdn"), &error)) << error;
    // The callback runs while a launched program is fetching and appends to the list ServedMedia
    // reads, so both take the mutex.
    server.SetLogger([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mu);
      served.push_back(line);
    });
  }
  void TearDown() override {
    // The log callback uses mu and served, which are declared after server and so destroyed before
    // it; serving has to end here, not in the server's destructor. This also runs when SetUp
    // failed before the server was started.
    server.Stop();
    EngineTest::TearDown();
  }

  // The document and media of this application (com.sprout.game 1.0) on the server.
  void PublishAds() {
    const std::string base = server.url() + "ads/";
    media = {{"vitial/promo_sea.mp4", "sea video bytes"}, {"vitial/promo_sea.png", Png(16, 12, 1)},
             {"vitial/promo_sky.mp4", "sky video bytes"}, {"vitial/promo_sky.png", Png(16, 12, 2)},
             {"moregame/moregame_a.png", Png(8, 8, 3)},   {"moregame/moregame_b.png", Png(8, 8, 4)},
             {"moregame/moregame_c.png", Png(8, 8, 5)}};
    // The server keeps the files flat under ads/, while the program sorts them into folders.
    // "vitial/promo_sea.mp4" is served as ads/promo_sea.mp4 and expected at
    // data/sdk/vitial/promo_sea.mp4.
    for (const auto& [rel, bytes] : media)
      WriteFile(root / "out/cdn/ads", fs::path(rel).filename().string(), bytes);
    // File name and rank together form the name seen in the events: "sea" with rank 1 is reported
    // as "promo_sea-rank1".
    auto promo = [&](const std::string& n, int rank) {
      return json{{"store_id", "com.sprout." + n},
                  {"rank", rank},
                  {"frequency", 3},
                  {"video_download_url", base + "promo_" + n + ".mp4"},
                  {"image_download_url", base + "promo_" + n + ".png"}};
    };
    auto icon = [&](const std::string& n) {
      return json{{"store_id", "com.sprout." + n},
                  {"icon_name", "moregame_" + n + ".png"},
                  {"icon", base + "moregame_" + n + ".png"}};
    };
    // The inner lists hold whole objects, not pairs starting with a string, so the JSON library
    // turns them into arrays.
    json doc = {{"remote_config", {{"PHONE_INTERSTITIAL_CROSS_IDS", "ADMOB-e2e/1"}}},
                {"more_games", {{"apps", {icon("a"), icon("b"), icon("c")}}}},
                {"vitial_phone", {{"apps", {promo("sea", 1), promo("sky", 2)}}}}};
    // The exact text is kept because the cached file is compared byte for byte; a copy parsed and
    // written out again in another layout would not match.
    docText = doc.dump(2);
    WriteFile(root / "out/cdn", "config/com.sprout.game/1.0.json", docText);
  }

  // The CDN and the ads document are separate arguments, so a test can point each at a different
  // server. The call returns after the program has ended, so its files can be read right away.
  std::string Launch(const fs::path& data, const std::string& cdn, const std::string& adsConfig,
                     int play, int* rc, const std::string& extra = "") {
    std::string cmd = std::string(SPROUT_BIN) + " launch --platform android --package " +
                      (root / "out/package").string() + " --data " + data.string() + " --cdn " +
                      cdn + " --public-key " + (root / "keys/public.pem").string() +
                      " --ads-config " + adsConfig + " --play " + std::to_string(play) +
                      " --timeout 60 --verbose " + extra;
    return RunCommand(cmd, rc);
  }
  std::string DocUrl() const { return server.url() + "config/com.sprout.game/1.0.json"; }
  int ServedMedia() {
    std::lock_guard<std::mutex> lock(mu);
    int n = 0;
    // The leading space ties the match to the start of the request path, so requests for the
    // configuration document are not counted.
    for (const auto& l : served) n += l.find(" /ads/") != std::string::npos;
    return n;
  }

  CdnServer server;
  std::mutex mu;
  // Grows over all launches of one test, so a later step compares against an earlier count instead
  // of expecting zero.
  std::vector<std::string> served;
  std::vector<std::pair<std::string, std::string>> media;  // data/sdk-relative path, bytes
  std::string docText;
};

// Steps 1 to 3 share one data directory and depend on their order: the second and third need the
// document and media cached by the first. The fourth takes a new directory to have no cache.
TEST_F(AdsEndToEnd, FreshThenCachedThenFailingThenWithoutAnyServer) {
  PublishAds();
  const fs::path data = root / "data";
  const std::string tavo = "VELD417GP-Phone-Vitial-v1.0";

  // 1. Fresh: the document is cached byte for byte and every file arrives as served.
  int rc = -1;
  std::string out = Launch(data, server.url(), DocUrl(), 5, &rc);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(ReadFile(data / "sdk/sdkconfig.json"), docText);
  for (const auto& [rel, bytes] : media)
    EXPECT_EQ(engine::Md5::OfFile(data / "sdk" / rel), engine::Md5::OfBytes(bytes)) << rel;
  EXPECT_EQ(Count(out, "SDKManage Config refresh"), 1) << out;
  EXPECT_EQ(Count(out, "SDKManage Download finish"), 1) << out;
  EXPECT_NE(out.find("ads configuration   downloaded"), std::string::npos) << out;
  // Seven is two videos, two promotion images and three icons.
  EXPECT_NE(out.find("promotion media     7 fetched"), std::string::npos) << out;
  std::vector<std::string> promos;
  for (const json& e : Events(data / "analytics.jsonl")) {
    const std::string name = e["name"];
    // The exact list below also shows that the icons report no events under this prefix.
    if (!name.starts_with("tavo_vitial_")) continue;
    EXPECT_EQ(e["params"]["ads_id"], tavo);
    promos.push_back(name + " " + e["params"]["name"].get<std::string>());
  }
  // Two apps with a video and an image each, and a start and a success for each file, make eight
  // entries. Their order requires each download to finish before the next one starts.
  EXPECT_EQ(promos, (std::vector<std::string>{
                        "tavo_vitial_video_download_start promo_sea-rank1",
                        "tavo_vitial_video_download_success promo_sea-rank1",
                        "tavo_vitial_image_download_start promo_sea-rank1",
                        "tavo_vitial_image_download_success promo_sea-rank1",
                        "tavo_vitial_video_download_start promo_sky-rank2",
                        "tavo_vitial_video_download_success promo_sky-rank2",
                        "tavo_vitial_image_download_start promo_sky-rank2",
                        "tavo_vitial_image_download_success promo_sky-rank2",
                    }));
  const int mediaServed = ServedMedia();
  // Seven requests for seven files means that none was fetched twice.
  EXPECT_EQ(mediaServed, 7);

  // 2. Again: the same document less than a day later; nothing refreshed, nothing fetched.
  out = Launch(data, server.url(), DocUrl(), 2, &rc);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(Count(out, "SDKManage Config refresh"), 0) << out;
  EXPECT_EQ(Count(out, "SDKManage Download success:"), 0) << out;
  // The count covers both launches, so an equal number means the second one requested no media.
  EXPECT_EQ(ServedMedia(), mediaServed);
  EXPECT_NE(out.find("unchanged"), std::string::npos) << out;

  // 3. The server answers 500: three reports, and the cached document stays and is applied.
  ServeOptions failing;
  failing.status = 500;
  // A second server with its own address leaves the request list of the fixture's server
  // untouched.
  CdnServer broken;
  std::string error;
  ASSERT_TRUE(broken.Start(e2e::QuietServe(root / "out/cdn", failing), &error)) << error;
  // Launches append to the same events file, so only events from this index on belong to the
  // failing run.
  const std::size_t before = Events(data / "analytics.jsonl").size();
  out = Launch(data, broken.url(), broken.url() + "config/com.sprout.game/1.0.json", 2, &rc);
  broken.Stop();
  // The CDN is the broken server too: the update fails, the installed version starts (exit 4).
  ASSERT_EQ(rc, 4) << out;
  int timeouts = 0;
  auto events = Events(data / "analytics.jsonl");
  for (std::size_t i = before; i < events.size(); ++i)
    timeouts += events[i]["name"] == "rc_timeout";
  EXPECT_EQ(timeouts, 3);
  EXPECT_EQ(ReadFile(data / "sdk/sdkconfig.json"), docText);
  EXPECT_NE(out.find("ads configuration   cached copy"), std::string::npos) << out;

  // 4. No server and no cache: the built-in defaults, and a new attempt every 10 seconds.
  const std::string nowhere =
      "http://127.0.0.1:" + std::to_string(engine::testing::LoopbackServer::UnusedPort()) + "/";
  // The port has no listener, so connections fail, and the new data directory holds no document to
  // fall back on.
  out =
      Launch(root / "data-offline", nowhere, nowhere + "config/com.sprout.game/1.0.json", 12, &rc);
  ASSERT_EQ(rc, 4) << out;  // no CDN either: the update fails, the unpacked version starts
  const int failures = Count(out, "SDKManage Download Config fail:");
  // The first round of attempts accounts for three failures, as in step 3. A run of 12 leaves room
  // for a new round after 10 seconds to add one or two, hence 4 to 5.
  EXPECT_GE(failures, 4) << out;
  EXPECT_LE(failures, 5) << out;
  // Failed attempts must not leave a file that a later start would take for a cached document.
  EXPECT_FALSE(fs::exists(root / "data-offline/sdk/sdkconfig.json"));
  EXPECT_NE(out.find("ads configuration   built-in defaults"), std::string::npos) << out;
}

// An installed app's promotion or icon is left out of the downloads. Without "sea" and "a", four
// of the seven files remain: the sky video, the sky image and the icons b and c.
TEST_F(AdsEndToEnd, InstalledAppsAndLowDiskSpaceComeFromTheCommandLine) {
  PublishAds();
  int rc = -1;
  std::string out = Launch(root / "data", server.url(), DocUrl(), 2, &rc,
                           "--installed com.sprout.sea,com.sprout.a --free-disk-mb 40");
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(Count(out, "IsAppInstall com.sprout.sea"), 1) << out;
  EXPECT_EQ(Count(out, "IsAppInstall com.sprout.a"), 1) << out;
  // The first file arrives; then 40 MB free stops the queue: the rest stays for a later run.
  EXPECT_NE(out.find("promotion media     1 fetched, 0 failed attempt(s), 3 still queued"),
            std::string::npos)
      << out;
  // With sea skipped, the sky video is first in the queue and so the one file that arrives.
  EXPECT_TRUE(fs::exists(root / "data/sdk/vitial/promo_sky.mp4"));
  EXPECT_FALSE(fs::exists(root / "data/sdk/vitial/promo_sea.mp4"));
}

TEST_F(AdsEndToEnd, AHostileDocumentWritesNothingOutsideTheMediaFoldersAndABadBodyKeepsTheCache) {
  const fs::path data = root / "data";
  // A real image, so a refusal can't be explained by unreadable content.
  const std::string secret = Png(4, 4, 9);
  WriteFile(root, "secret.png", secret);
  const std::string base = server.url() + "ads/";
  // This file exists on the server, so the first icon could be downloaded; only its target name
  // gives a reason to refuse it.
  WriteFile(root / "out/cdn/ads", "x.png", Png(4, 4, 7));
  json hostile = {
      {"more_games",
       {{"apps",
         {{{"store_id", "com.a"}, {"icon_name", "../../../evil.png"}, {"icon", base + "x.png"}},
          {{"store_id", "com.b"},
           {"icon_name", "stolen.png"},
           {"icon", "file://" + (root / "secret.png").string()}}}}}},
      {"vitial_phone",
       {{"apps",
         {{{"store_id", "com.c"},
           {"rank", 1},
           {"video_download_url", base + ".."},
           {"image_download_url", (root / "secret.png").string()}}}}}}};
  const std::string hostileText = hostile.dump();
  WriteFile(root / "out/cdn", "config/hostile.json", hostileText);
  // The server delivers this page as a normal successful answer, so the program has to reject it
  // by its content.
  WriteFile(root / "out/cdn", "config/portal.json", "<html><body>Please sign in</body></html>");

  int rc = -1;
  std::string out = Launch(data, server.url(), server.url() + "config/hostile.json", 2, &rc);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_GE(Count(out, "SDKManage refused"), 4) << out;
  // Refusing single entries doesn't reject the document; it is still cached unchanged.
  EXPECT_EQ(ReadFile(data / "sdk/sdkconfig.json"), hostileText);
  // Only the document is below sdk/, and nothing else was written anywhere.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // The walk covers the whole test root because a climbing name could land above sdk/. From
    // data/sdk/moregame, "../../../evil.png" leads to sdk, then data, then root itself.
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    EXPECT_NE(name, "evil.png") << e.path();
    EXPECT_NE(name, "stolen.png") << e.path();
    // Files elsewhere under root, such as the published package, are expected, so the strict rule
    // applies to data/sdk only.
    if (engine::IsInside(data / "sdk", e.path())) {
      EXPECT_EQ(e.path(), data / "sdk/sdkconfig.json");
    }
  }

  // A captive portal's page in place of the document: three failed attempts, the cache kept.
  out = Launch(data, server.url(), server.url() + "config/portal.json", 2, &rc);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(Count(out, "SDKManage Download Config fail:"), 3) << out;
  // The first launch left this text in the same data directory, so equality shows that the page
  // did not replace it.
  EXPECT_EQ(ReadFile(data / "sdk/sdkconfig.json"), hostileText);
}

}  // namespace
}  // namespace sprout::tools
