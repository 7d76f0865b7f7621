// sprout launch: runs the launch scene headless on a real clock, the way the application starts.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "engine/application.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/object.h"
#include "engine/player_prefs.h"
#include "host/analytics_client.h"
#include "host/android_activity.h"
#include "host/desktop_activity.h"
#include "host/module_loader.h"
#include "host/remote_config_client.h"
#include "launch/app_const.h"
#include "launch/launch_page_manager.h"
#include "launch/load_dll.h"
#include "platform/analytics_manager.h"
#include "tools/sprout/cli.h"
#include "tools/sprout/commands.h"
#include "update/hot_update_and_download.h"

namespace fs = std::filesystem;

namespace sprout::tools {

namespace {

const char* kHelp = R"(usage: sprout launch --package DIR --data DIR [options]

Runs the launch scene headless on a real clock: unpacks the built-in packages
into the data directory, brings the main app up to date from the CDN within the
time budget of config.json, and hands over to the game-logic module. Exits 0 once
the module has been loaded, and prints a summary.

options:
  --package DIR        application package (config.json, mainapp.txt, *.zip; built-in
                       resources in its Resources/ folder)
  --data DIR           writable data directory (created when missing)
  --cache DIR          temporary cache directory (default DATA/../cache)
  --platform P         android, ios or editor (default android)
  --language L         device language, e.g. English, ChineseSimplified, en, zh
  --tablet             report a tablet to the platform services
  --offline            no network: take the offline path
  --fps N              cap the frame rate (default uncapped)
  --cdn URL            a built-in CDN base URL (repeatable, in order of preference)
  --remote-config URL  remote configuration document (JSON of key to text)
  --public-key FILE    Ed25519 public key (PEM) the game-logic module must be signed with
  --events FILE        where analytics events go (default DATA/analytics.jsonl)
  --play SECONDS       after the hand-over, let the game run this long (or until it quits)
  --timeout SECONDS    give up when the hand-over has not happened by then (default 300)
  --quiet              only errors and the summary
  --verbose            every log line

example:
  sprout launch --package demo-workspace/package --data /tmp/data \
      --cdn http://127.0.0.1:8765/ --public-key demo-workspace/keys/public.pem
)";

// Counts the lines of a file (events written so far).
long CountLines(const fs::path& p) {
  std::ifstream in(p);
  long n = 0;
  std::string line;
  while (std::getline(in, line)) n += !line.empty();
  return n;
}

std::map<std::string, std::string> ReadList(const fs::path& p) {
  std::map<std::string, std::string> m;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    auto bar = line.find('|');
    if (bar != std::string::npos) m[line.substr(0, bar)] = line.substr(bar + 1);
  }
  return m;
}

double Since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Draws the launch progress: a bar on a terminal, one line per step otherwise.
class ProgressView : public engine::Component {
 public:
  engine::Ref<LaunchPageManager> page;
  bool tty = false;
  std::string step = "starting";
  void Update() override {
    if (!tty || !page || !page->progress) return;
    float f = page->progress->fillAmount();
    if (f != last_) {
      last_ = f;
      cli::DrawBar(f, step);
    }
  }

 private:
  float last_ = -1;
};

}  // namespace

int RunLaunch(int argc, char** argv) {
  cli::Args args;
  std::string error;
  if (!args.Parse(argc, argv, {"help", "tablet", "offline", "quiet", "verbose"},
                  {"package", "data", "cache", "platform", "language", "fps", "cdn", "remote-config", "public-key",
                   "events", "play", "timeout"},
                  &error)) {
    std::fprintf(stderr, "sprout launch: %s\n(see sprout launch --help)\n", error.c_str());
    return 2;
  }
  if (args.Has("help")) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  auto package = args.Get("package");
  auto dataArg = args.Get("data");
  if (!package || !dataArg) {
    std::fprintf(stderr, "sprout launch: --package and --data are required\n(see sprout launch --help)\n");
    return 2;
  }
  engine::RuntimePlatform platform = engine::RuntimePlatform::Android;
  if (auto p = args.Get("platform"); p && (!engine::ParsePlatform(*p, &platform) ||
                                            platform == engine::RuntimePlatform::LinuxPlayer)) {
    std::fprintf(stderr, "sprout launch: --platform must be android, ios or editor, not '%s'\n", p->c_str());
    return 2;
  }
  engine::SystemLanguage language = engine::SystemLanguage::English;
  if (auto l = args.Get("language"); l && !engine::ParseLanguage(*l, &language)) {
    std::fprintf(stderr, "sprout launch: unknown language '%s'\n", l->c_str());
    return 2;
  }
  long long fps = -1, timeout = 300, play = 0;
  if (!args.GetInt("fps", 1, 1000, &fps, &error) || !args.GetInt("timeout", 1, 86400, &timeout, &error) ||
      !args.GetInt("play", 0, 86400, &play, &error)) {
    std::fprintf(stderr, "sprout launch: %s\n", error.c_str());
    return 2;
  }
  fs::path pkg = fs::absolute(*package), data = fs::absolute(*dataArg);
  fs::path cache = args.Has("cache") ? fs::absolute(*args.Get("cache")) : data.parent_path() / "cache";
  std::error_code ec;
  // The package must at least hold the main app's list; without it nothing can be extracted.
  if (!fs::is_directory(pkg, ec) || !fs::is_regular_file(pkg / "mainapp.txt", ec)) {
    std::fprintf(stderr, "sprout launch: cannot read the package %s (no mainapp.txt)\n", pkg.string().c_str());
    return 1;
  }
  fs::create_directories(data, ec);
  fs::create_directories(cache, ec);
  if (!fs::is_directory(data)) {
    std::fprintf(stderr, "sprout launch: cannot create the data directory %s\n", data.string().c_str());
    return 1;
  }
  std::string publicKey;
  if (auto k = args.Get("public-key")) {
    auto pem = engine::ReadFile(*k);
    if (!pem) {
      std::fprintf(stderr, "sprout launch: cannot read the public key %s\n", k->c_str());
      return 1;
    }
    publicKey = *pem;
  }

  const bool quiet = args.Has("quiet"), verbose = args.Has("verbose");
  engine::Log::SetConsole(quiet ? engine::Log::Console::Errors
                                : verbose ? engine::Log::Console::All : engine::Log::Console::Warnings);
  engine::Log::SetMainThread();

  engine::Application::Settings s;
  s.platform = platform;
  s.streamingAssetsPath = pkg.string();
  s.persistentDataPath = data.string();
  s.temporaryCachePath = cache.string();
  s.dataPath = pkg.string();  // the built-in resources are the package's Resources/ folder
  s.language = language;
  s.reachability = args.Has("offline") ? engine::NetworkReachability::NotReachable
                                       : engine::NetworkReachability::ReachableViaLocalAreaNetwork;
  engine::Application::Configure(s);
  engine::Application::setTargetFrameRate(int(fps));
  engine::Engine::UseClock(std::make_unique<engine::RealClock>());

  host::DesktopActivity::Settings activity;
  activity.tablet = args.Has("tablet");
  host::AndroidActivity::SetCurrent(std::make_shared<host::DesktopActivity>(activity));
  fs::path events = args.Has("events") ? fs::absolute(*args.Get("events")) : data / host::AnalyticsClient::kFileName;
  host::AnalyticsClient::Settings analytics;
  analytics.logPath = events.string();
  host::AnalyticsClient::Configure(analytics);
  if (auto rc = args.Get("remote-config")) {
    host::RemoteConfigClient::Settings r;
    r.source = *rc;
    host::RemoteConfigClient::Configure(r);
  }
  if (auto cdns = args.GetAll("cdn"); !cdns.empty()) {
    std::vector<ConfigUrls> urls;
    for (auto& u : cdns) urls.emplace_back(u.ends_with("/") ? u : u + "/", "/", "");
    HotUpdateAndDownload::SetBuiltInUrls(urls, urls);
  }
  LoadDll::SetPublicKey(publicKey);

  const long eventsBefore = CountLines(events);
  // Files the update replaced: the local list as extraction left it against the list at the end.
  std::map<std::string, std::string> listBefore;
  bool updateStarted = false;
  const bool tty = !quiet && cli::IsTerminal();

  // The program, not the system, sets up analytics.
  engine::GameObject::Create("AnalyticsManager")->AddComponent<AnalyticsManager>();
  LaunchPageManager* page = BuildLaunchScene();
  auto* view = engine::GameObject::Create("ProgressView")->AddComponent<ProgressView>();
  view->page = page;
  view->tty = tty;

  const auto t0 = std::chrono::steady_clock::now();
  std::map<std::string, double> stepAt;
  bool done = false;
  page->onStep = [&](const std::string& step) {
    stepAt.emplace(step, Since(t0));
    if (step == "updating") {
      listBefore = ReadList(data / "mainapp.txt");
      updateStarted = true;
    }
    view->step = step;
    if (!tty && !quiet) std::printf("[%6.2f s] %s\n", Since(t0), step.c_str());
    if (step == "done") done = true;
  };
  std::optional<std::chrono::steady_clock::time_point> playUntil;
  engine::Engine::Run([&] {
    if (Since(t0) > double(timeout)) return true;
    if (!done) return false;
    if (play == 0) return true;
    if (!playUntil) playUntil = std::chrono::steady_clock::now() + std::chrono::seconds(play);
    return std::chrono::steady_clock::now() >= *playUntil;
  });
  if (tty) cli::EndBar();
  engine::PlayerPrefs::Flush();

  const bool loaded = !host::ModuleLoader::modules().empty();
  auto at = [&](const std::string& k) { return stepAt.count(k) ? stepAt[k] : -1.0; };
  auto listAfter = ReadList(data / "mainapp.txt");
  int replaced = 0;
  for (auto& [path, digest] : updateStarted ? listAfter : listBefore) {
    auto it = listBefore.find(path);
    replaced += it == listBefore.end() || it->second != digest;
  }
  std::string status = "none";
  for (auto& [k, v] : page->finishParams())
    if (k == "update_status") status = v;
  std::printf("launch summary\n");
  std::printf("  hand-over after     %.2f s\n", at("hand-over"));
  double extractEnd = at("extracting sub-apps") >= 0 ? at("extracting sub-apps") : at("hand-over");
  if (at("extracting") >= 0 && extractEnd >= 0)
    std::printf("  extraction          %.2f s (main app), budget check after %lld s\n", extractEnd - at("extracting"),
                static_cast<long long>(page->unzipTime_v417));
  std::printf("  update needed       %s\n", page->need_update_v417.c_str());
  std::printf("  update status       %s\n", status.c_str());
  std::printf("  files replaced      %d\n", replaced);
  std::printf("  events sent         %ld (in %s)\n", CountLines(events) - eventsBefore, events.string().c_str());
  std::printf("  game-logic module   %s\n", loaded ? "loaded" : "NOT loaded (see the log)");
  const bool handedOver = page->handedOver();
  engine::World::Reset();
  if (!handedOver) {
    std::fprintf(stderr, "sprout launch: the hand-over did not happen within %lld s\n", timeout);
    return 1;
  }
  return loaded ? 0 : 1;
}

}  // namespace sprout::tools
