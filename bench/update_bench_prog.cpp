// One scenario of the update service on the real clock, for bench/update_bench.sh. Prints one
// line of figures:
//   result=<outcome> wall_s=<seconds> longest_frame_ms=<ms> frames=<n> peak_rss_mb=<MB>
//   longest_frame_cpu_ms=<ms> (the frame thread's CPU time of its busiest frame)
//   frame_thread_cpu_s=<s> (the frame thread's CPU time in all)
// The longest frame is the longest single frame of Engine::Run (the frame thread held up), which
// keeps --fps when set and sleeps until the next deadline or a wake when nothing needs a frame.
//
// usage: update_bench_prog <check|update|extract|stream> --data DIR [--package DIR] [--cdn URL]
//          [--version N] [--file NAME] [--fps N] [--limit SECONDS] [--max-mb N]
//   check    UpdateGame("mainapp"): the data directory already holds --version (expects OnNoUpdate)
//   update   UpdateGame("mainapp"): fetches the changed files of --version (expects OnComplete)
//   extract  InitGame(): unpacks the package's main-app packages (platform Android)
//   stream   one zip package (--file, with its ".txt" description) streamed from the CDN's
//            version folder into the data directory and checked against its description
//   --max-mb sets the service's cap on a body nothing describes the size of (maxDownloadBytes),
//            so a scenario against a server sending without end ends
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "sprout/common/app_const.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/update/hot_update_and_download.h"

namespace {

using Clock = std::chrono::steady_clock;

double PeakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;  // KiB on Linux
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

int Usage() {
  std::fprintf(stderr,
               "usage: update_bench_prog <check|update|extract|stream> --data DIR [--package DIR] "
               "[--cdn URL]\n"
               "         [--version N] [--file NAME] [--fps N] [--limit SECONDS] [--max-mb N]\n");
  return 2;
}

bool ParseInt(const std::string& s, int* out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Starts the scenario's work on the frame loop; frames continue until `outcome` is set.
class Scenario : public sprout::engine::Component {
 public:
  std::string kind, file;
  std::string outcome;
  int maxMb = 0;

  void Run() {
    auto* s = sprout::HotUpdateAndDownload::Instance();
    if (maxMb > 0) s->maxDownloadBytes = std::uint64_t(maxMb) << 20;
    s->OnComplete = [this](std::string app) {
      if (outcome.empty()) outcome = "complete:" + app;
    };
    s->OnFail = [this](std::string app) { outcome = "fail:" + app; };
    s->OnNoUpdate = [this] {
      if (outcome.empty()) outcome = "noupdate";
    };
    if (kind == "check" || kind == "update") {
      s->UpdateGame("mainapp", -1);
    } else if (kind == "extract") {
      s->InitGame();
    } else if (kind == "stream") {
      s->_currentVersion = sprout::AppConst::wrapVersion();
      s->_currUrls = s->_currRemote.urls.front();
      std::string local = sprout::engine::Application::persistentDataPath() + "/" + file;
      s->StartCoroutine(s->_DownLoad(
          file, local, nullptr, [this] { outcome = "complete:" + file; },
          [this] { outcome = "fail:" + file; }, true, false));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string kind = argv[1];
  if (kind != "check" && kind != "update" && kind != "extract" && kind != "stream") return Usage();
  std::map<std::string, std::string> opt;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strncmp(argv[i], "--", 2) != 0) return Usage();
    opt[argv[i] + 2] = argv[i + 1];
  }
  if (!opt.count("data")) return Usage();
  int version = 1, fps = -1, limit = 600, maxMb = 0;
  if ((opt.count("version") && !ParseInt(opt["version"], &version)) ||
      (opt.count("fps") && !ParseInt(opt["fps"], &fps)) ||
      (opt.count("limit") && !ParseInt(opt["limit"], &limit)) ||
      (opt.count("max-mb") && !ParseInt(opt["max-mb"], &maxMb)))
    return Usage();

  namespace fs = std::filesystem;
  fs::path data = fs::absolute(opt["data"]);
  fs::path package =
      fs::absolute(opt.count("package") ? opt["package"] : (data / "../package").string());
  fs::path cache = data.parent_path() / "cache";
  std::error_code ec;
  fs::create_directories(data, ec);
  fs::create_directories(cache, ec);

  sprout::engine::Application::Settings s;
  s.platform = sprout::engine::RuntimePlatform::Android;
  s.streamingAssetsPath = package.lexically_normal().string();
  s.persistentDataPath = data.lexically_normal().string();
  s.temporaryCachePath = cache.lexically_normal().string();
  s.dataPath = data.parent_path().string();
  sprout::engine::Application::Configure(s);
  sprout::engine::Application::setTargetFrameRate(fps > 0 ? fps : -1);
  sprout::engine::Engine::UseClock(std::make_unique<sprout::engine::RealClock>());
  sprout::engine::Log::SetMainThread();
  sprout::engine::Log::SetConsole(std::getenv("BENCH_VERBOSE")
                                      ? sprout::engine::Log::Console::All
                                      : sprout::engine::Log::Console::Errors);

  const std::string cdn = opt.count("cdn") ? opt["cdn"] : "http://127.0.0.1:1/";
  sprout::AppConst::SetConfig("{\"UpdateMode\": true, \"testLocalUrl\": true, \"wrapVersion\": " +
                              std::to_string(version) + ", \"resVersion\": 1}");
  sprout::HotUpdateAndDownload::SetBuiltInUrls(cdn, cdn);

  auto* scenario = sprout::engine::GameObject::Create("bench")->AddComponent<Scenario>();
  scenario->kind = kind;
  scenario->file = opt.count("file") ? opt["file"] : "big.zip";
  scenario->maxMb = maxMb;

  // The last log line before the longest frame ended says what that frame was doing.
  // BENCH_TRACE=1 prints every log line with the milliseconds since the start: where time goes.
  std::string lastLog, longestAfter;
  const bool trace = std::getenv("BENCH_TRACE") != nullptr;
  const auto t0 = Clock::now();
  sprout::engine::Log::messageReceived.Subscribe(
      [&](const std::string& m, const std::string&, sprout::engine::LogType) {
        lastLog = m;
        if (trace)
          std::fprintf(stderr, "%9.1f ms  %s\n",
                       std::chrono::duration<double, std::milli>(Clock::now() - t0).count(),
                       m.substr(0, 160).c_str());
      });

  scenario->Run();
  double longest = 0;
  long longestFrame = 0;
  // The frame thread's CPU time from one frame's end to the next: the work of a frame without
  // the time the thread waited or was preempted (the machine may be loaded).
  double longestCpu = 0, cpuBefore = ThreadCpuSeconds();
  sprout::engine::Engine::hooks().frameTimed = [&](double frame) {
    const double cpu = ThreadCpuSeconds();
    longestCpu = std::max(longestCpu, cpu - cpuBefore);
    cpuBefore = cpu;
    if (frame > longest) {
      longest = frame;
      longestFrame = sprout::engine::Time::frameCount();
      longestAfter = lastLog;
    }
  };
  sprout::engine::Engine::Run([&] {
    if (!scenario->outcome.empty()) return true;
    if (std::chrono::duration<double>(Clock::now() - t0).count() > limit)
      scenario->outcome = "timeout";
    return !scenario->outcome.empty();
  });
  sprout::engine::Engine::hooks().frameTimed = nullptr;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf(
      "result=%s wall_s=%.3f longest_frame_ms=%.1f frames=%ld peak_rss_mb=%.1f "
      "longest_frame_cpu_ms=%.1f frame_thread_cpu_s=%.3f\n",
      scenario->outcome.c_str(), wall, longest * 1000.0, sprout::engine::Time::frameCount(),
      PeakRssMb(), longestCpu * 1000.0, ThreadCpuSeconds());
  std::fflush(stdout);
  std::fprintf(stderr, "longest frame: #%ld, %.1f ms, last log line: %s\n", longestFrame,
               longest * 1000.0, longestAfter.substr(0, 200).c_str());
  const bool expected = (kind == "check" && scenario->outcome == "noupdate") ||
                        (kind != "check" && scenario->outcome.rfind("complete:", 0) == 0);
  sprout::engine::World::Reset();
  return expected ? 0 : 1;
}
