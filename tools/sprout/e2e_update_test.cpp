// End-to-end runs of the update service on the real clock: content published with `sprout
// publish`, served by `sprout serve` (CdnServer) and by a real nginx on 127.0.0.1, installed by
// the service into a real data directory. Checked file by file against the published lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sprout/common/app_const.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/engine/testing/loopback_server.h"
#include "sprout/engine/testing/nginx_server.h"
#include "sprout/update/hot_update_and_download.h"
#include "tools/sprout/e2e_support.h"
#include "tools/sprout/publish.h"
#include "tools/sprout/serve.h"

namespace fs = std::filesystem;

namespace sprout::tools {
namespace {

using sprout::engine::testing::NginxServer;
using FileList = std::map<std::string, std::string>;  // data-relative path -> digest
using Content = std::map<std::string, std::string>;   // data-relative path -> bytes

using e2e::Filler;

// Main app v1: resources, raw resources and code bytes, some files large enough to arrive in
// several chunks.
Content MainAppV1() {
  Content c;
  for (int i = 0; i < 8; ++i)
    c["mainapp/ui/panel" + std::to_string(i) + ".assetpk"] =
        Filler("ui" + std::to_string(i), 3000 + i * 500);
  c["mainapp/music/theme.assetpk"] = Filler("theme1", 256 * 1024);
  c["mainapp/config/levels.json"] = "{\"levels\": 10}\n";
  c["mainappraw/intro.mp4"] = Filler("intro1", 180 * 1024);
  c["mainappraw/readme.txt"] = "raw v1\n";
  c["bytes/logic.bytes"] = Filler("logic1", 40 * 1024);
  return c;
}

// v2: four files changed (one raw, one code), three added (one in a new folder), the rest kept.
Content MainAppV2() {
  Content c = MainAppV1();
  c["mainapp/ui/panel2.assetpk"] = Filler("ui2-v2", 4100);
  c["mainapp/music/theme.assetpk"] = Filler("theme2", 300 * 1024);
  c["mainappraw/readme.txt"] = "raw v2\n";
  c["bytes/logic.bytes"] = Filler("logic2", 41 * 1024);
  c["mainapp/ui/panel8.assetpk"] = Filler("ui8", 7000);
  c["mainapp/shop/items.assetpk"] = Filler("shop", 20000);
  c["mainappraw/outro.mp4"] = Filler("outro", 90 * 1024);
  return c;
}

Content SubApp(const std::string& app, bool raw, bool code) {
  Content c;
  for (int i = 0; i < 4; ++i)
    c[app + "/scene" + std::to_string(i) + ".assetpk"] =
        Filler(app + std::to_string(i), 5000 + 3000 * i);
  c[app + "/deep/a/b/c.assetpk"] = Filler(app + "deep", 1234);
  if (raw) c[app + "raw/voice.ogg"] = Filler(app + "voice", 60 * 1024);
  if (code) c["bytes/" + app + ".bytes"] = Filler(app + "code", 9000);
  return c;
}

void WriteContent(const fs::path& dir, const Content& c) {
  for (auto& [rel, bytes] : c) {
    engine::Status st = engine::WriteFileAtomic(dir / rel, bytes);
    ASSERT_TRUE(st) << st.message();
  }
}

FileList ParseList(const std::string& text) {
  FileList l;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    auto bar = line.find('|');
    if (bar != std::string::npos) l[line.substr(0, bar)] = line.substr(bar + 1);
  }
  return l;
}

// What the callbacks of one run reported, in order.
struct Reports {
  std::vector<std::string> calls;
  std::vector<float> progress, backProgress;
  int Count(const std::string& c) const { return int(std::count(calls.begin(), calls.end(), c)); }
  bool Has(const std::string& c) const { return Count(c) > 0; }
};

enum class Cdn { Serve, Nginx };

class E2eUpdateTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine::Engine::UseClock(std::make_unique<engine::RealClock>());
    engine::Application::setTargetFrameRate(-1);
    pub = root / "pub";
  }

  void TearDown() override {
    EngineTest::TearDown();  // aborts the transfers first, so the servers stop at once
    serve.reset();
    nginx.reset();
  }

  // Publishes v1 of every app (with its package, "puzzle" built in) and v2 of the main app.
  void PublishAll() {
    WriteContent(root / "content1" / "mainapp", MainAppV1());
    WriteContent(root / "content1" / "puzzle", SubApp("puzzle", false, false));
    WriteContent(root / "content1" / "racer", SubApp("racer", true, false));
    WriteContent(root / "content1" / "farm", SubApp("farm", true, true));
    WriteContent(root / "content1" / "zoo", SubApp("zoo", true, true));
    WriteContent(root / "content2" / "mainapp", MainAppV2());
    PublishOptions o = e2e::QuietPublish(root / "content1", pub);
    o.builtIn = {"puzzle"};
    std::string error;
    ASSERT_TRUE(e2e::PublishTree(o, &error)) << error;
    o.content = root / "content2";
    o.version = 2;
    o.builtIn = {};
    o.package = false;
    ASSERT_TRUE(e2e::PublishTree(o, &error)) << error;
    v1 = ListOf("mainapp", 1);
    v2 = ListOf("mainapp", 2);
    ASSERT_EQ(v1.size(), 13u);
    ASSERT_EQ(v2.size(), 16u);
  }

  std::string ListText(const std::string& app, int version) const {
    return ReadFile(pub / "cdn/android/production" / std::to_string(version) / (app + ".txt"));
  }
  FileList ListOf(const std::string& app, int version) const {
    return ParseList(ListText(app, version));
  }

  // An Android device whose package is the published one, updates on, the CDN at `cdnUrl`.
  void Device(const std::string& cdnUrl) {
    auto s = engine::Application::settings();
    s.platform = engine::RuntimePlatform::Android;
    s.streamingAssetsPath = (pub / "package").string();
    engine::Application::Configure(s);
    AppConst::SetConfig(
        R"({"UpdateMode": true, "testLocalUrl": true, "wrapVersion": 2, "resVersion": 1,
      "androidLocalPro": "puzzle", "subappName": ["puzzle", "racer", "farm", "zoo"],
      "subappVersion": [1, 1, 1, 1]})");
    HotUpdateAndDownload::SetBuiltInUrls(cdnUrl, cdnUrl);
  }

  std::string StartCdn(Cdn kind, ServeOptions o = {}) {
    if (kind == Cdn::Nginx) {
      nginx = std::make_unique<NginxServer>();
      std::string error;
      EXPECT_TRUE(nginx->Start(pub / "cdn", &error, {.workers = 1, .accessLog = true})) << error;
      return nginx->url();
    }
    o = e2e::QuietServe(pub / "cdn", o);
    serve = std::make_unique<CdnServer>();
    serve->SetLogger([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(logMu);
      serveLog.push_back(line);
    });
    std::string error;
    EXPECT_TRUE(serve->Start(o, &error)) << error;
    return serve->url();
  }

  // Paths (query dropped) the CDN was asked for so far.
  std::vector<std::string> Requested() {
    std::vector<std::string> out;
    auto add = [&](const std::string& target) {
      out.push_back(target.substr(0, target.find('?')));
    };
    if (nginx) {
      // "<status> GET <target> HTTP/1.1"
      std::string log = nginx->accessLog();
      std::size_t pos = 0;
      while ((pos = log.find(" GET ", pos)) != std::string::npos) {
        pos += 5;
        add(log.substr(pos, log.find(' ', pos) - pos));
      }
    } else {
      std::lock_guard<std::mutex> lock(logMu);
      for (auto& l : serveLog) {  // "GET <target> <status> ..."
        auto a = l.find(' ') + 1;
        add(l.substr(a, l.find(' ', a) - a));
      }
    }
    return out;
  }
  int CountRequested(const std::string& path) {
    auto r = Requested();
    return int(std::count(r.begin(), r.end(), path));
  }

  // Frames on the real clock, waiting between them as the frame loop does.
  bool RunReal(const std::function<bool()>& done, double limitSeconds = 25) {
    auto start = std::chrono::steady_clock::now();
    while (!done()) {
      if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >
          limitSeconds)
        return false;
      engine::Engine::Step();
      if (done()) return true;
      engine::Engine::WaitForNextFrame(0.05);
    }
    return true;
  }

  HotUpdateAndDownload* Wire(Reports* r) {
    auto* s = HotUpdateAndDownload::Instance();
    s->OnProgress = [r](float p) { r->progress.push_back(p); };
    s->OnComplete = [r](std::string app) { r->calls.push_back("complete " + app); };
    s->OnFail = [r](std::string app) { r->calls.push_back("fail " + app); };
    s->OnNoUpdate = [r] { r->calls.push_back("noupdate"); };
    s->OnBackProgress = [r](float p) { r->backProgress.push_back(p); };
    s->OnBackComplete = [r](std::string app) { r->calls.push_back("backcomplete " + app); };
    s->OnBackFail = [r](std::string app) { r->calls.push_back("backfail " + app); };
    return s;
  }

  void ExtractBuiltIn() {
    Reports r;
    Wire(&r)->InitGame();
    ASSERT_TRUE(RunReal([&] { return r.Has("complete mainapp"); })) << "InitGame did not complete";
  }

  // Runs one update of the main app to its end: OnComplete, OnNoUpdate, or OnFail alone (no
  // CDN entry answered; the service reports nothing more).
  Reports Update(double limitSeconds = 25) {
    Reports r;
    Wire(&r)->UpdateGame("mainapp", -1);
    bool ended = RunReal(
        [&] { return r.Has("complete mainapp") || r.Has("noupdate") || r.Has("fail mainapp"); },
        limitSeconds);
    EXPECT_TRUE(ended) << "the update did not end within " << limitSeconds << " s";
    return r;
  }

  // Every file of `list` is in D with its digest.
  ::testing::AssertionResult TreeMatches(const FileList& list) const {
    for (auto& [rel, digest] : list) {
      auto md5 = engine::Md5::OfFile(dataDir / rel);
      if (!md5) return ::testing::AssertionFailure() << rel << " is missing";
      if (*md5 != digest)
        return ::testing::AssertionFailure()
               << rel << " has digest " << *md5 << ", list says " << digest;
    }
    return ::testing::AssertionSuccess();
  }

  // The installed main app is exactly one published version: every file and the local list.
  // Returns that version (1 or 2), or 0 for a mix, naming the file that decides it.
  // (The local list is compared by its entries: the service writes a remote list back line by
  // line, so the published list's final line feed comes back as an empty last line.)
  int InstalledVersion(std::string* why) const {
    std::string local = ReadFile(dataDir / "mainapp.txt");
    for (int v : {2, 1}) {
      const FileList& l = v == 2 ? v2 : v1;
      if (ParseList(local) == l && TreeMatches(l)) return v;
    }
    *why = "local list:\n" + local +
           "\nv1: " + ::testing::PrintToString(TreeMatches(v1).message()) +
           "\nv2: " + ::testing::PrintToString(TreeMatches(v2).message());
    return 0;
  }

  // No file of the main app's folders holds content that neither version published (a
  // corrupted transfer that was swapped in). Temporary copies ("_") are not installed files.
  ::testing::AssertionResult NoForeignContent() const {
    for (const char* top : {"mainapp", "mainappraw", "bytes"}) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(dataDir / top, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::string rel = fs::relative(it->path(), dataDir).generic_string();
        if (rel.ends_with("_")) continue;
        auto md5 = engine::Md5::OfFile(it->path()).value_or("");
        bool known = (v1.count(rel) && v1.at(rel) == md5) || (v2.count(rel) && v2.at(rel) == md5);
        if (!known)
          return ::testing::AssertionFailure()
                 << rel << " holds unpublished content (" << md5 << ")";
      }
    }
    return ::testing::AssertionSuccess();
  }

  // A background job of the program may still be deleting an old swap's trash folder while this
  // walks, so a walk that meets a vanished folder starts again.
  std::vector<std::string> TempCopies() const {
    for (int attempt = 0;; ++attempt) {
      std::vector<std::string> out;
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(dataDir, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec) && it->path().filename().string().ends_with("_"))
          out.push_back(fs::relative(it->path(), dataDir).generic_string());
      if (!ec || attempt == 20) {
        EXPECT_FALSE(ec) << "cannot walk " << dataDir << ": " << ec.message();
        return out;
      }
    }
  }

  fs::path pub;
  FileList v1, v2;
  std::unique_ptr<CdnServer> serve;
  std::unique_ptr<NginxServer> nginx;
  std::mutex logMu;
  std::vector<std::string> serveLog;
};

// ---------------------------------------------------------------- first run

TEST_F(E2eUpdateTest, FirstRunUnpacksThePublishedPackage) {
  ASSERT_NO_FATAL_FAILURE(PublishAll());
  Device("http://127.0.0.1:1/");  // never asked: extraction reads the package only
  ASSERT_NO_FATAL_FAILURE(ExtractBuiltIn());
  EXPECT_TRUE(TreeMatches(v1));
  EXPECT_EQ(ReadFile(dataDir / "mainapp.txt"), ListText("mainapp", 1));
  EXPECT_EQ(engine::PlayerPrefs::GetInt("MiniVersion"), 1);
  for (const char* zip : {"bytes.zip", "mainapp.zip", "mainappraw.zip"})
    EXPECT_FALSE(fs::exists(dataDir / zip)) << zip;

  Reports r;
  Wire(&r)->InitSubApp();
  ASSERT_TRUE(RunReal([&] { return r.Has("complete AllSubApp"); }));
  EXPECT_EQ(r.progress, std::vector<float>{0.5f});
  EXPECT_TRUE(HotUpdateAndDownload::Instance()->IsAppIsInstalled("puzzle"));
  EXPECT_TRUE(TreeMatches(ListOf("puzzle", 1)));
  EXPECT_EQ(ReadFile(dataDir / "puzzle.txt"), ListText("puzzle", 1));
  EXPECT_EQ(engine::PlayerPrefs::GetInt("install_app_puzzle"), 1);
  EXPECT_FALSE(fs::exists(dataDir / "puzzle.zip"));

  // A second start with the same package version touches nothing.
  auto stamp = fs::last_write_time(dataDir / "mainapp/music/theme.assetpk");
  Reports again;
  Wire(&again)->InitGame();
  ASSERT_TRUE(RunReal([&] { return again.Has("complete mainapp"); }));
  EXPECT_EQ(fs::last_write_time(dataDir / "mainapp/music/theme.assetpk"), stamp);
}

// ---------------------------------------------------------------- against both servers

class E2eCdnTest : public E2eUpdateTest, public ::testing::WithParamInterface<Cdn> {
 protected:
  void SetUp() override {
    E2eUpdateTest::SetUp();
    if (GetParam() == Cdn::Nginx && !NginxServer::Available())
      GTEST_SKIP() << NginxServer::kNotInstalled;
    PublishAll();
    if (HasFatalFailure()) return;
    Device(StartCdn(GetParam()));
  }
  static std::string Cdn1(const std::string& rel) { return "/android/production/1/" + rel; }
  static std::string Cdn2(const std::string& rel) { return "/android/production/2/" + rel; }
};

TEST_P(E2eCdnTest, UpdateFetchesChangedAndAddedFilesOnly) {
  ASSERT_NO_FATAL_FAILURE(ExtractBuiltIn());
  ASSERT_TRUE(TreeMatches(v1));

  Reports r = Update();
  EXPECT_EQ(r.calls, std::vector<std::string>{"complete mainapp"});
  std::string why;
  EXPECT_EQ(InstalledVersion(&why), 2) << why;
  EXPECT_TRUE(TempCopies().empty()) << ::testing::PrintToString(TempCopies());
  ASSERT_FALSE(r.progress.empty());
  EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end()))
      << ::testing::PrintToString(r.progress);
  EXPECT_FLOAT_EQ(r.progress.back(), 1.0f);
  EXPECT_EQ(r.progress.size(), 7u);  // one report per file that arrived
  EXPECT_EQ(engine::PlayerPrefs::GetString("mainapptxt"), "success");

  // Each changed or added file was fetched once, no unchanged one at all.
  for (auto& [rel, digest] : v2) {
    bool changed = !v1.count(rel) || v1.at(rel) != digest;
    EXPECT_EQ(CountRequested(Cdn2(rel)), changed ? 1 : 0) << rel;
  }

  // The next start finds nothing to do and fetches only the probe and the list.
  auto before = Requested().size();
  Reports again = Update();
  EXPECT_EQ(again.calls, std::vector<std::string>{"noupdate"});
  auto after = Requested();
  EXPECT_EQ(after.size() - before, 2u);
  EXPECT_EQ(std::count(after.begin() + long(before), after.end(), Cdn2("mainapp.txt")), 2);
  EXPECT_EQ(InstalledVersion(&why), 2) << why;
}

TEST_P(E2eCdnTest, SubAppDownloadInstallsTheWholeApp) {
  Reports r;
  auto* s = Wire(&r);
  s->DownloadSonApp("racer", 1);
  ASSERT_TRUE(RunReal([&] { return r.Has("complete racer") || r.Has("fail racer"); }));
  EXPECT_EQ(r.calls, std::vector<std::string>{"complete racer"});
  EXPECT_TRUE(s->IsAppIsInstalled("racer"));
  auto list = ListOf("racer", 1);
  EXPECT_TRUE(list.count("racerraw/voice.ogg"));
  EXPECT_TRUE(TreeMatches(list));
  EXPECT_EQ(ReadFile(dataDir / "racer.txt"), ListText("racer", 1));
  EXPECT_FALSE(fs::exists(dataDir / "racer.zip"));
  EXPECT_FALSE(fs::exists(dataDir / "racerraw.zip"));
  ASSERT_FALSE(r.progress.empty());
  EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end()))
      << ::testing::PrintToString(r.progress);
  EXPECT_FLOAT_EQ(r.progress.back(), 1.0f);
  EXPECT_EQ(CountRequested(Cdn1("racer.zip")), 1);
  EXPECT_EQ(CountRequested(Cdn1("racerraw.zip")), 1);
}

TEST_P(E2eCdnTest, BackgroundPreCacheInstallsThreeAppsInOrder) {
  Reports r;
  auto* s = Wire(&r);
  s->BackDownloadSonApp({{"racer", 1}, {"farm", 1}, {"zoo", 1}}, BytesFile | ABFile | RawFile, "",
                        "");
  EXPECT_EQ(s->getNowDownloadingApp(), "racer");
  // racer publishes no code package: asked for one, the queue stops at racer with one report.
  ASSERT_TRUE(RunReal([&] { return r.Has("backfail racer") || r.Has("backcomplete racer"); }));
  EXPECT_EQ(r.calls, std::vector<std::string>{"backfail racer"});
  EXPECT_EQ(s->getNowDownloadingApp(), "");
  EXPECT_FALSE(fs::exists(dataDir / "racer.txt"));

  Reports q;
  s = Wire(&q);
  s->BackDownloadSonApp({{"racer", 1}, {"farm", 1}, {"zoo", 1}}, ABFile | RawFile, "", "");
  ASSERT_TRUE(RunReal([&] {
    return q.Has("backcomplete zoo") || q.Has("backfail racer") || q.Has("backfail farm") ||
           q.Has("backfail zoo");
  }));
  EXPECT_EQ(q.calls, (std::vector<std::string>{"backcomplete racer", "backcomplete farm",
                                               "backcomplete zoo"}));
  EXPECT_EQ(s->getNowDownloadingApp(), "");
  for (const char* app : {"racer", "farm", "zoo"}) {
    auto list = ListOf(app, 1);
    FileList withoutCode;
    for (auto& [rel, d] : list)
      if (!rel.starts_with("bytes/")) withoutCode[rel] = d;
    EXPECT_TRUE(TreeMatches(withoutCode)) << app;
    EXPECT_EQ(ReadFile(dataDir / (std::string(app) + ".txt")), ListText(app, 1)) << app;
    EXPECT_EQ(engine::PlayerPrefs::GetInt(std::string("install_app_") + app), 1) << app;
    for (const char* suffix : {".zip", "raw.zip", "bytes.zip"})
      EXPECT_FALSE(fs::exists(dataDir / (app + std::string(suffix)))) << app << suffix;
  }
  ASSERT_FALSE(q.backProgress.empty());
  EXPECT_TRUE(std::all_of(q.backProgress.begin(), q.backProgress.end(),
                          [](float p) { return p >= 0 && p <= 1; }));
  EXPECT_FLOAT_EQ(q.backProgress.back(), 1.0f);

  // Present is the list and the folders; the code package adds no condition, so asking for it
  // now finds nothing to do.
  ClearLogs();
  s->BackDownloadSonApp({{"farm", 1}, {"zoo", 1}}, BytesFile | ABFile | RawFile, "", "");
  EXPECT_TRUE(HasLog("nothing to download"));
}

INSTANTIATE_TEST_SUITE_P(Servers, E2eCdnTest, ::testing::Values(Cdn::Serve, Cdn::Nginx),
                         [](const auto& info) {
                           return info.param == Cdn::Nginx ? "Nginx" : "SproutServe";
                         });

// ---------------------------------------------------------------- a list damaged in transit

// A byte flipped in the file list itself (what the faulty server below does to any body): a
// flipped digest or path fails the run, since no file then matches. A flipped
// separator turns a line into one without "|", which is skipped: the other changed files would
// be swapped in and the damaged list written as the local one, so the app would run with one
// file of the old version among the new. The run must not install such a list.
TEST_F(E2eUpdateTest, ListWithADamagedLineIsNotApplied) {
  ASSERT_NO_FATAL_FAILURE(PublishAll());
  std::string damaged = ListText("mainapp", 2);
  auto at = damaged.find("mainapp/ui/panel2.assetpk|");
  ASSERT_NE(at, std::string::npos);
  damaged[at + std::string("mainapp/ui/panel2.assetpk").size()] ^= 0x5a;  // '|' -> '&'
  engine::testing::LoopbackServer server;
  server.Get("/android/production/2/mainapp.txt", [&](const engine::testing::LoopbackRequest& req,
                                                      engine::testing::LoopbackResponse& res) {
    res.body =
        req.params.count("ran") ? damaged : ListText("mainapp", 2);  // the probe gets the real one
  });
  server.ServeDirectory((pub / "cdn").string());
  Device(server.url());
  ASSERT_NO_FATAL_FAILURE(ExtractBuiltIn());

  Reports r = Update();
  std::string why;
  int installed = InstalledVersion(&why);
  EXPECT_NE(installed, 0) << "a mix was installed: " << why << "\nreports "
                          << ::testing::PrintToString(r.calls);
  EXPECT_TRUE(NoForeignContent());
}

// ---------------------------------------------------------------- a faulty server

struct Faults {
  const char* name;
  double fail, truncate, corrupt;
  std::uint64_t seed;
};

class E2eFaultTest : public E2eUpdateTest, public ::testing::WithParamInterface<Faults> {};

// The server drops (500), truncates and corrupts responses at random. Whatever happens, after
// every run the installed main app is v1 or v2 as a whole, and no corrupted byte is ever
// installed; runs repeat until the update goes through (correct temporary copies are reused, so
// each run has less to fetch).
TEST_P(E2eFaultTest, NeverLeavesAMixedOrCorruptedTree) {
  const Faults& f = GetParam();
  ASSERT_NO_FATAL_FAILURE(PublishAll());
  ServeOptions o;
  o.failRate = f.fail;
  o.truncateRate = f.truncate;
  o.corruptRate = f.corrupt;
  o.seed = f.seed;
  Device(StartCdn(Cdn::Serve, o));
  ASSERT_NO_FATAL_FAILURE(ExtractBuiltIn());
  ASSERT_TRUE(TreeMatches(v1));

  int installed = 1, runs = 0;
  auto start = std::chrono::steady_clock::now();
  while (installed != 2 && runs < 40 &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    ++runs;
    Reports r = Update(15);
    std::string why;
    installed = InstalledVersion(&why);
    ASSERT_NE(installed, 0) << "run " << runs << " left a mix: " << why << "\nreports "
                            << ::testing::PrintToString(r.calls);
    ASSERT_TRUE(NoForeignContent()) << "run " << runs;
    const bool succeeded = r.calls == std::vector<std::string>{"complete mainapp"};
    EXPECT_EQ(installed, succeeded ? 2 : 1)
        << "run " << runs << " reported " << ::testing::PrintToString(r.calls);
  }
  EXPECT_EQ(installed, 2) << "no run went through in " << runs << " runs";
  // The server did misbehave (the runs above are not all clean ones).
  int faults = 0;
  {
    std::lock_guard<std::mutex> lock(logMu);
    for (auto& l : serveLog)
      faults += l.ends_with("(fault)") || l.ends_with("(truncated)") || l.ends_with("(corrupted)");
  }
  EXPECT_GT(faults, 0);
  RecordProperty("runs", runs);
  RecordProperty("faults", faults);
  if (installed != 2) return;
  EXPECT_TRUE(TempCopies().empty()) << ::testing::PrintToString(TempCopies());
  Reports again = Update(15);
  EXPECT_TRUE(again.Has("noupdate") || again.Has("fail mainapp"))
      << ::testing::PrintToString(again.calls);
  std::string why;
  EXPECT_EQ(InstalledVersion(&why), 2) << why;
}

INSTANTIATE_TEST_SUITE_P(Servers, E2eFaultTest,
                         ::testing::Values(Faults{"Drops", 0.25, 0, 0, 7},
                                           Faults{"Truncates", 0, 0.25, 0, 11},
                                           Faults{"Corrupts", 0, 0, 0.25, 13},
                                           Faults{"AllThree", 0.1, 0.1, 0.1, 17}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sprout::tools
