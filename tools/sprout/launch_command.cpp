// sprout launch: runs the launch scene headless on a real clock, the way the application starts.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "sprout/ads/ad_script.h"
#include "sprout/ads/applovin_manager.h"
#include "sprout/ads/sdk_manager.h"
#include "sprout/common/app_const.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/event.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/random.h"
#include "sprout/engine/core/text.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/engine/io/web_request.h"
#include "sprout/engine/io/web_transport.h"
#include "sprout/host/analytics_client.h"
#include "sprout/host/android_activity.h"
#include "sprout/host/desktop_activity.h"
#include "sprout/host/mobile_ads.h"
#include "sprout/host/module_loader.h"
#include "sprout/host/remote_config_client.h"
#include "sprout/launch/launch_page_manager.h"
#include "sprout/launch/load_dll.h"
#include "sprout/platform/analytics_manager.h"
#include "sprout/trust/release_trust.h"
#include "sprout/update/hot_update_and_download.h"
#include "sprout/update/update_journal.h"
#include "tools/sprout/cli.h"
#include "tools/sprout/commands.h"
#include "tools/sprout/launch_trace.h"
#include "tools/sprout/progress_bar.h"
#include "tools/sprout/scene_view.h"
#include "tools/sprout/sound_options.h"

namespace fs = std::filesystem;

namespace sprout::tools {

namespace {

// sysexits' EX_TEMPFAIL: another process holds the data folder; trying again later may work.
constexpr int kExitDataFolderInUse = 75;

// RunLaunch prints this for --help and appends the option texts of ViewOptions and SoundOptions,
// so the picture and sound options are described there. The exit codes listed here are produced in
// ResultOf and in RunLaunch itself; a change to either has to be repeated in this text.
const char* kHelp = R"(usage: sprout launch --package DIR --data DIR [options]

Runs the launch scene headless on a real clock: unpacks the built-in packages
into the data directory, brings the main app up to date from the CDN within the
time budget of config.json, and hands over to the game-logic module, and prints a
summary whose last line names the result. The game starts whenever a whole version of
the main app is on disk, even when the data directory is full, read-only or locked
(what cannot be saved is logged).

exit codes:
  0  handed over, the module loaded, extraction and update (if any) went well; an
     offline start, no update needed or an update stopped by the time budget are no
     failures
  1  the launch could not start or did not hand over within --timeout, or the module
     did not load
  2  the command line is wrong
  3  extraction of the built-in package failed: when nothing whole was installed there
     is no hand-over; when a whole earlier version was, that one was handed over
  4  the update failed (list, file download or swap); the installed version was handed
     over
  5  everything else went well, but the --audio-out file could not be written whole (the
     run went on without it)
  75 another process owns the data directory and no whole version is installed (see
     below)

One process at a time owns a data directory (it locks DATA/sprout.lock). A launch
that finds it taken waits up to 5 s, then runs the installed version without
changing anything (no extraction, update or install), or, when no whole version is
installed (none, or the owner is swapping one in), stops and exits 75.

options:
  --package DIR        application package (config.json, mainapp.txt, *.zip; built-in
                       resources in its Resources/ folder)
  --data DIR           writable data directory (created when missing)
  --cache DIR          temporary cache directory (default DATA/../cache)
  --platform P         android, ios or editor (default android)
  --language L         device language, e.g. English, ChineseSimplified, en, zh
  --tablet             report a tablet to the platform services
  --region CODE        the device's region, e.g. CN (where the consent dialogs show)
  --offline            no network: take the offline path, and make no network request at all
                       (the ads configuration, remote configuration and the game's downloads
                       fail at once as offline; the installed version starts)
  --fps N              cap the frame rate (default and 0: uncapped; either way the loop
                       sleeps until work is due, and animation frames come 60 a second)
  --cdn URL            a built-in CDN base URL, http:// or https:// (repeatable, in order of
                       preference); the first one also serves the ads configuration
                       (URL/config/<identifier>/<version>.json) unless --ads-config is given
  --ca-file PEM        also trust the authorities in PEM for https, besides the system's
  --remote-config URL  remote configuration document (JSON of key to text)
  --public-key FILE    Ed25519 public key (PEM) the game-logic module must be signed with
  --trusted-root FILE  the signed release root (root.json) to verify the CDN against, instead
                       of PACKAGE/trusted_root.json: every list, package, description and ads
                       document must then be the signed one (docs/security.md); without either,
                       nothing is verified
  --events FILE        where analytics events go (default DATA/analytics.jsonl)
  --play SECONDS       after the hand-over, keep the application running this long on the
                       real clock (the ads layer goes on retrying and fetching media); it
                       ends earlier only when the game quits
  --ads-config URL     the advertising/promotion configuration document (default: the first
                       --cdn + config/<identifier>/<version>.json, without --cdn the build's
                       configuration base URL + <identifier>/<version>.json)
  --installed PKG,...  package names the device reports as installed
  --free-disk-mb N     free disk space the device reports, in MB (default: measured)
  --ads-sim FILE       settings of the simulated mobile ads SDK (JSON: adapters, per ad unit
                       the load outcomes, latency, time on screen, clicks; see docs/ads.md)
  --ad-script FILE     show requests and taps the sample game module makes after the
                       hand-over (JSON; see docs/ads.md); its answers are in the summary
  --keep-open          with --window: the run ends only when the window is closed (or the game
                       quits), not at the --play time, the --timeout or a stopped launch
  --timeout SECONDS    give up when the hand-over has not happened by then (default 300)
  --low-speed B/S      the minimum transfer rate: a download that moves fewer than B bytes a
                       second on average over S seconds ends as stalled (default 1024/30;
                       0/0 turns it off). Lower it on a very slow link; raise it to see how
                       the launch and the game meet a CDN that trickles
  --trace FILE         write each step, log line and long frame with its time to FILE
                       (for benchmarks)
  --quiet              only errors and the summary
  --verbose            every log line

example (the package of the sprout publish --help example, the CDN of sprout serve --help;
the sample content has no signed module, so this exits 1 after the update; README.md's
round trip adds one and passes --public-key):
  sprout launch --package /tmp/sprout-try/v1-out/package --data /tmp/sprout-try/data \
      --cdn http://127.0.0.1:8765/
)";

// Counts the lines of a file (events written so far).
long CountLines(const fs::path& p) {
  // A file that cannot be opened yields no lines, so an events file that does not exist yet counts
  // as 0. Empty lines are not counted.
  std::ifstream in(p);
  long n = 0;
  std::string line;
  while (std::getline(in, line)) n += !line.empty();
  return n;
}

// Reads "path|rest" lines into a map, split at the first bar: "a.zip|12ab|5" gives key "a.zip" and
// value "12ab|5". Lines without a bar are skipped, the last of two equal paths wins, and an
// unreadable file gives an empty map.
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

// "--low-speed BYTES/SECONDS"; false with `error` when it is not two numbers in range.
bool ParseLowSpeed(const std::string& text, std::uint32_t* bytes, float* seconds,
                   std::string* error) {
  // Both outputs may already be written when the checks below fail, so a caller must not use them
  // after a false return.
  const std::size_t slash = text.find('/');
  bool ok = slash != std::string::npos;
  if (ok) {
    const char* end = text.data() + text.size();
    // from_chars takes no leading blanks or plus sign, and no minus for an unsigned number. An
    // empty part fails too, so "/30" and "1024/" are both refused.
    auto b = std::from_chars(text.data(), text.data() + slash, *bytes);
    auto s = std::from_chars(text.data() + slash + 1, end, *seconds);
    // The end pointers must land exactly on the slash and on the end of the text, or "1024x/30"
    // would pass as 1024. The two comparisons on seconds also turn away "nan" and "inf", which
    // from_chars reads as valid floats.
    ok = b.ec == std::errc() && b.ptr == text.data() + slash && s.ec == std::errc() &&
         s.ptr == end && *bytes <= (1u << 30) && *seconds >= 0 && *seconds <= 3600;
  }
  if (!ok)
    *error = "--low-speed must be BYTES/SECONDS (at most 1073741824/3600), such as 1024/30, not '" +
             text + "'";
  return ok;
}

// Splits at commas and drops empty pieces: "a,,b," gives "a" and "b", and an empty text gives an
// empty list. Blanks are kept as part of a piece.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    // find returns npos after the last comma; min turns that into the end of the text, so the last
    // piece is cut like the others. The next start is then size + 1, which ends the loop.
    std::size_t comma = std::min(text.find(',', start), text.size());
    if (comma > start) out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// What the advertising layer did in this run, from its log lines and its state at the end.
class AdsReport {
 public:
  // Call this before the launch scene runs: hadCache_ has to say whether a configuration was on
  // disk before this run could store one, and log lines written earlier are not counted.
  void Watch(const fs::path& data) {
    hadCache_ = fs::exists(data / "sdk/sdkconfig.json");
    // Bound to this report's life: the log outlives the command.
    engine::Log::messageReceived.Subscribe(
        engine::Life(life_), [this](const std::string& m, const std::string&, engine::LogType) {
          // The counters depend on the exact wording of these log lines; if a message changes
          // where it is logged, its counter silently stays 0. The 26 in the last branch is the
          // length of "SDKManage Config refused: ", so refused_ keeps only the reason, and a later
          // refusal replaces an earlier one.
          if (m.starts_with("SDKManage Download Config success:"))
            ++configDownloads_;
          else if (m.starts_with("SDKManage Download Config fail:"))
            ++configFailures_;
          else if (m.starts_with("SDKManage Download success:"))
            ++mediaFetched_;
          else if (m.starts_with("SDKManage Download fail:"))
            ++mediaFailures_;
          else if (m == "SDKManage Config refresh")
            refreshed_ = true;
          else if (m.starts_with("SDKManage Config refused: "))
            refused_ = m.substr(26);
        });
  }
  // Combines the counters with the state SDKManager has at the end of the run, so it belongs after
  // the main loop and before World::Reset. A vitialList without a successful download in this run
  // is reported as the cached copy.
  void Print() const {
    SDKManager* m = SDKManager::Instance();
    const char* source =
        m->vitialList  ? (configDownloads_ > 0 ? "downloaded" : "cached copy (download failed)")
        : m->remoteAds ? "built-in defaults (no document yet)"
                       : "none";
    // The note on first, changed or unchanged copy appears only after a successful download. One
    // failure followed by a success, with a copy on disk beforehand and isConfigChange false,
    // prints "downloaded; 1 failed attempt(s); unchanged".
    std::printf("  ads configuration   %s; %d failed attempt(s)%s%s\n", source, configFailures_,
                configDownloads_ == 0 ? ""
                : !hadCache_          ? "; first copy cached"
                : m->isConfigChange   ? "; changed"
                                      : "; unchanged",
                refreshed_ ? "; allowances refreshed" : "");
    if (!refused_.empty()) std::printf("  ads refresh         failed: %s\n", refused_.c_str());
    std::printf("  promotion media     %d fetched, %d failed attempt(s), %zu still queued\n",
                mediaFetched_, mediaFailures_, m->DownloadList.size());
  }

 private:
  int configDownloads_ = 0, configFailures_ = 0, mediaFetched_ = 0, mediaFailures_ = 0;
  bool refreshed_ = false, hadCache_ = false;
  std::string refused_;  // why the last document was refused as not the signed one
  // Only the lifetime of this pointer matters, the 0 is never read. When the report is destroyed
  // the token expires, which is how the log listener is kept from using a dead object.
  std::shared_ptr<const int> life_ = std::make_shared<const int>(0);
};

// The sub-app downloads of this run (the game's, after the hand-over, or a pre-cache), from the
// analytics events they send, each failed one with its cause: the first error the download
// logged, else its first warning.
class SubAppReport {
 public:
  void Watch() {
    engine::Log::messageReceived.Subscribe(
        engine::Life(life_), [this](const std::string& m, const std::string&, engine::LogType t) {
          // Event lines go to Event(), which opens and closes downloads; the lines after this one
          // only look for a cause.
          if (m.starts_with("Event:download_")) return Event(m);
          // current_ is empty when no sub-app download is under way, so routine lines logged
          // outside of one are not taken as the cause of a later failure.
          if (current_.empty() || !(m.starts_with("Download...") || m.starts_with("UnZip"))) return;
          // The first error replaces a warning noted earlier, and nothing replaces an error: after
          // warning W, error E1 and error E2 the cause is E1. A warning is kept only while there
          // is no cause at all.
          if (t == engine::LogType::Error && !causeIsError_) {
            cause_ = m;
            causeIsError_ = true;
          } else if (t == engine::LogType::Warning && cause_.empty()) {
            cause_ = m;
          }
        });
  }
  // Prints one row per started download and nothing when there was none. After the first row the
  // label becomes blanks of the same width, so the rows line up.
  void Print() const {
    const char* label = "  sub-app downloads   ";
    for (const auto& [app, outcome] : outcomes_) {
      std::printf("%s%s %s\n", label, app.c_str(), outcome.c_str());
      label = "                      ";
    }
  }

 private:
  // Takes the app id from the "(sub_app_id:ID)" part of an event line and updates that app's
  // outcome. A line without that part is ignored.
  void Event(const std::string& m) {
    const std::string key = "(sub_app_id:";
    const std::size_t at = m.find(key);
    if (at == std::string::npos) return;
    const std::size_t from = at + key.size();
    // Without a closing bracket find returns npos, the length becomes huge, and substr simply
    // takes the rest of the line.
    const std::string app = m.substr(from, m.find(')', from) - from);
    // The trailing space in the prefix makes the whole event name match, not just its beginning.
    if (m.starts_with("Event:download_start ")) {
      current_ = app;
      cause_.clear();
      causeIsError_ = false;
      // A second start of the same app adds a row of its own, so an earlier failure stays visible
      // beside the retry. The row keeps "not finished" if the run ends first.
      outcomes_.emplace_back(app, "not finished");
      return;
    }
    for (auto& [name, outcome] : outcomes_) {
      // Rows that already have a final outcome are left alone; otherwise the success of a retry
      // would overwrite the failure recorded before it.
      if (name != app || outcome != "not finished") continue;
      if (m.starts_with("Event:download_completed "))
        outcome = "installed";
      else if (m.starts_with("Event:download_fail "))
        outcome = "not installed: " + (cause_.empty() ? std::string("see the log") : Cause());
    }
    // Ends the collecting of causes until the next start event. cause_ itself is cleared only by
    // that event, and Cause() has already been read above.
    if (app == current_) current_.clear();
  }

  // The cause line without the routine's "Download..." prefix.
  std::string Cause() const {
    // 11 is the length of "Download...", so "Download... disk full" becomes "disk full". A line
    // starting with "UnZip" keeps its prefix.
    std::size_t from = cause_.starts_with("Download...") ? 11 : 0;
    while (from < cause_.size() && cause_[from] == ' ') ++from;
    return cause_.substr(from);
  }

  std::vector<std::pair<std::string, std::string>> outcomes_;  // in the order they started
  // The app whose download is under way, empty between downloads, and the log line that best
  // explains a failure of it so far.
  std::string current_, cause_;
  // Tells an error in cause_ from a warning, which a later error may still replace.
  bool causeIsError_ = false;
  std::shared_ptr<const int> life_ = std::make_shared<const int>(0);
};

// The ad session after the launch: each scripted request with its answer (from the script's log
// lines) and the longest frame meanwhile.
class AdSessionReport {
 public:
  // From the hand-over: the game module may ask for an ad at once.
  void Listen() {
    engine::Log::messageReceived.Subscribe(
        engine::Life(life_), [this](const std::string& m, const std::string&, engine::LogType) {
          // Only lines with " -> " carry an answer; other ShowAds lines are not counted. 10 is the
          // length of "AdScript: ", so "AdScript: ShowAds(x) -> y" is kept as "ShowAds(x) -> y".
          if (m.starts_with("AdScript: ShowAds(") && m.find(" -> ") != std::string::npos)
            answers_.push_back(m.substr(10));
        });
  }
  // From the end of the launch (the module loaded, the rewarded ads asked for).
  void Start() {
    // A second call would save this report's own hook as previous_, and the hook would then call
    // itself without end.
    if (started_) return;
    started_ = true;
    auto& hook = engine::Engine::hooks().frameTimed;
    // The hook already there is kept and called from the new one, so both see each frame time. The
    // destructor puts it back.
    previous_ = hook;
    hook = [this, life = engine::Life(life_)](double seconds) {
      // A copy of the hook may still be called after this report is gone; the check has to come
      // before the first use of a member.
      if (life.expired()) return;
      longest_ = std::max(longest_, seconds);
      engine::Invoke(previous_, seconds);
    };
  }
  // longest_ is in seconds and printed in milliseconds. If the launch never reached "done", Start
  // did not run and the longest frame reads 0.0 ms.
  void Print() const {
    std::printf("  ad requests         %zu answered\n", answers_.size());
    for (const std::string& a : answers_) std::printf("    %s\n", a.c_str());
    std::printf("  longest frame       %.1f ms in the ad session\n", longest_ * 1000);
  }
  ~AdSessionReport() {
    // The hook outlives this report: put back what was there.
    if (started_) engine::Engine::hooks().frameTimed = previous_;
  }

 private:
  bool started_ = false;
  std::vector<std::string> answers_;
  double longest_ = 0;
  std::function<void(double)> previous_;
  std::shared_ptr<const int> life_ = std::make_shared<const int>(0);
};

// Seconds elapsed since t. The steady clock does not jump when the system time is set, so step
// times and the time-out stay right.
double Since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The exit code and the summary's last line (see the exit codes of kHelp).
struct LaunchResult {
  int code;
  std::string text;
};
// The order of the tests decides which failure is named when several apply. A failed extraction
// gives 3 even if the module did not load either, and a module that did not load gives 1 even if
// the update failed as well. Code 5 is not decided here but in RunLaunch.
LaunchResult ResultOf(bool handedOver, bool loaded, bool stoppedAsGuest,
                      const engine::Status& extraction, const engine::Status& update) {
  if (stoppedAsGuest)
    return {kExitDataFolderInUse, "stopped before the hand-over: " + extraction.message()};
  if (!extraction)
    return {3, "extraction failed: " + extraction.message() +
                   (handedOver ? "" : " (no whole version installed: no hand-over)")};
  if (!handedOver) return {1, "no hand-over"};
  if (!loaded) return {1, "the game-logic module did not load"};
  if (!update)
    return {4, "update failed: " + update.message() + " (the installed version started)"};
  return {0, "ok"};
}

// Puts the console back to stderr when the launch ends, however it ends.
struct ConsoleSinkGuard {
  ~ConsoleSinkGuard() { engine::Log::SetConsoleSink({}); }
};

// With --offline, http and https requests go to the offline transport until the launch ends.
struct OfflineGuard {
  explicit OfflineGuard(bool on) : on_(on) {
    // The guard swaps the transport for the whole process, so code that never sees the --offline
    // flag is covered as well.
    if (on_) engine::detail::SetHttpTransport(engine::detail::OfflineTransport());
  }
  ~OfflineGuard() {
    if (on_) engine::detail::SetHttpTransport(nullptr);
  }
  // A copy would restore the normal transport when it is destroyed, while the original is still
  // meant to keep the run offline.
  OfflineGuard(const OfflineGuard&) = delete;
  OfflineGuard& operator=(const OfflineGuard&) = delete;

 private:
  // Remembered so that a run without --offline leaves the transport alone at the end too.
  bool on_;
};

// A CDN base is fetched from over http or https; anything else (a path, another scheme) is a
// mistake on the command line, not a CDN that never answers.
bool IsHttpUrl(const std::string& url) {
  for (const char* scheme : {"http://", "https://"}) {
    const std::string_view s(scheme);
    if (url.size() > s.size() && engine::StartsWithIgnoreCase(url, s) && url[s.size()] != '/')
      return true;
  }
  return false;
}

}  // namespace

// Works in four stages: check the arguments, set the process-wide services, build the scene and
// run it until the predicate given to Engine::Run says stop, then print the summary. Nothing of
// the engine's world exists before the checks are over, so those early returns need no clean-up;
// once the first GameObject is created, a return has to call World::Reset first.
int RunLaunch(int argc, char** argv) {
  cli::Args args;
  std::string error;
  // The first list holds flags without a value, the second options that take one. A new option has
  // to be entered in the right list here as well as in its help text.
  if (!args.Parse(argc, argv,
                  {"help", "tablet", "offline", "quiet", "verbose", "window", "sound", "keep-open"},
                  {"package",   "data",     "cache",          "platform",   "language",
                   "fps",       "cdn",      "remote-config",  "public-key", "events",
                   "play",      "timeout",  "ads-config",     "installed",  "free-disk-mb",
                   "region",    "snapshot", "snapshot-every", "size",       "ads-sim",
                   "ad-script", "trace",    "ca-file",        "low-speed",  "trusted-root",
                   "audio-out"},
                  &error)) {
    std::fprintf(stderr, "sprout launch: %s\n(see sprout launch --help)\n", error.c_str());
    return 2;
  }
  // Tested before the required options, so --help works without --package and --data.
  if (args.Has("help")) {
    std::fputs(kHelp, stdout);
    std::printf("\npictures:\n%s%s", ViewOptions::kHelp, ViewOptions::kSizeHelp);
    std::printf("\nsound:\n%s", SoundOptions::kHelp);
    return 0;
  }
  ViewOptions viewOptions;
  if (!viewOptions.Read(args, &error)) {
    std::fprintf(stderr, "sprout launch: %s\n", error.c_str());
    return 2;
  }
  const bool keepOpen = args.Has("keep-open");
  // With --keep-open the loop condition below never ends the run by itself, so without a window to
  // close only a quit by the game could end it.
  if (keepOpen && !viewOptions.window) {
    std::fprintf(stderr, "sprout launch: --keep-open needs --window\n");
    return 2;
  }
  std::string region = args.Get("region", "");
  // An empty region means none was given and passes; otherwise exactly two ASCII letters are
  // needed.
  if (!region.empty() && (region.size() != 2 || !engine::IsAsciiAlpha(region[0]) ||
                          !engine::IsAsciiAlpha(region[1]))) {
    std::fprintf(stderr,
                 "sprout launch: --region must be a two-letter country code such as CN, not '%s'\n",
                 region.c_str());
    return 2;
  }
  // Makes "cn" and "CN" the same region for whatever compares it later.
  region = engine::Upper(region);
  auto package = args.Get("package");
  auto dataArg = args.Get("data");
  if (!package || !dataArg) {
    std::fprintf(stderr,
                 "sprout launch: --package and --data are required\n(see sprout launch --help)\n");
    return 2;
  }
  engine::RuntimePlatform platform = engine::RuntimePlatform::Android;
  // ParsePlatform also knows LinuxPlayer, which this command does not offer, so that result is
  // refused like an unknown name.
  if (auto p = args.Get("platform"); p && (!engine::ParsePlatform(*p, &platform) ||
                                           platform == engine::RuntimePlatform::LinuxPlayer)) {
    std::fprintf(stderr, "sprout launch: --platform must be android, ios or editor, not '%s'\n",
                 p->c_str());
    return 2;
  }
  engine::SystemLanguage language = engine::SystemLanguage::English;
  if (auto l = args.Get("language"); l && !engine::ParseLanguage(*l, &language)) {
    std::fprintf(stderr, "sprout launch: unknown language '%s'\n", l->c_str());
    return 2;
  }
  // The -1 stands for "not given". For free disk space this matters, since 0 is a real setting
  // that imitates a full disk.
  long long fps = -1, timeout = 300, play = 0, freeDiskMb = -1;
  if (!args.GetInt("fps", 0, 1000, &fps, &error) ||
      !args.GetInt("timeout", 1, 86400, &timeout, &error) ||
      !args.GetInt("play", 0, 86400, &play, &error) ||
      !args.GetInt("free-disk-mb", 0, std::int64_t(1) << 40, &freeDiskMb, &error)) {
    std::fprintf(stderr, "sprout launch: %s\n", error.c_str());
    return 2;
  }
  const std::vector<std::string> cdns = args.GetAll("cdn");
  for (const std::string& u : cdns) {
    if (!IsHttpUrl(u)) {
      std::fprintf(stderr, "sprout launch: --cdn must be an http:// or https:// URL, not '%s'\n",
                   u.c_str());
      return 2;
    }
  }
  std::optional<engine::detail::TransferLimits> limits;
  if (auto l = args.Get("low-speed")) {
    // Starts from the defaults because ParseLowSpeed sets only two fields; the others keep their
    // usual values.
    limits = engine::detail::DefaultTransferLimits();
    if (!ParseLowSpeed(*l, &limits->lowSpeedLimit, &limits->lowSpeedTime, &error)) {
      std::fprintf(stderr, "sprout launch: %s\n", error.c_str());
      return 2;
    }
  }
  // Made absolute at once, so the paths stored in the settings do not depend on the working
  // directory. The default cache folder sits beside the data folder: /tmp/x/data gives
  // /tmp/x/cache.
  fs::path pkg = fs::absolute(*package), data = fs::absolute(*dataArg);
  fs::path cache =
      args.Has("cache") ? fs::absolute(*args.Get("cache")) : data.parent_path() / "cache";
  // With an error code the queries return false on failure instead of throwing, so an unreadable
  // path ends in the message below.
  std::error_code ec;
  // The package must at least hold the main app's list; without it nothing can be extracted.
  if (!fs::is_directory(pkg, ec) || !fs::is_regular_file(pkg / "mainapp.txt", ec)) {
    std::fprintf(stderr, "sprout launch: cannot read the package %s (no mainapp.txt)\n",
                 pkg.string().c_str());
    return 1;
  }
  // The results of both calls are not looked at: whether the data directory exists is tested next,
  // and a cache directory that could not be made does not stop the launch.
  fs::create_directories(data, ec);
  fs::create_directories(cache, ec);
  if (!fs::is_directory(data)) {
    std::fprintf(stderr, "sprout launch: cannot create the data directory %s\n",
                 data.string().c_str());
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
  if (auto r = args.Get("trusted-root")) {
    auto root = engine::ReadFile(*r);
    if (!root) {
      std::fprintf(stderr, "sprout launch: cannot read the trusted root %s\n", r->c_str());
      return 1;
    }
    trust::ReleaseTrust::SetTrustedRoot(std::move(*root));
  }
  if (auto ca = args.Get("ca-file")) {
    if (auto st = engine::WebRequest::SetExtraCaFile(*ca); !st) {
      std::fprintf(stderr, "sprout launch: --ca-file: %s\n", st.message().c_str());
      return 1;
    }
  }
  // The simulated ads SDK and the ad script are read before anything starts: a mistake in
  // either is reported, not half-run.
  host::MobileAds::Settings adsSim;
  if (auto f = args.Get("ads-sim")) {
    auto text = engine::ReadFile(*f);
    if (!text || !host::MobileAds::ParseSettings(*text, &adsSim, &error)) {
      std::fprintf(stderr, "sprout launch: --ads-sim %s: %s\n", f->c_str(),
                   text ? error.c_str() : "cannot read it");
      return 2;
    }
  }
  std::optional<AdScript> adScript;
  if (auto f = args.Get("ad-script")) {
    auto text = engine::ReadFile(*f);
    // Parse returns an empty optional for a faulty script, so the assignment doubles as the test.
    // The message uses the parser's error only when the file could be read.
    if (!text || !(adScript = AdScript::Parse(*text, &error))) {
      std::fprintf(stderr, "sprout launch: --ad-script %s: %s\n", f->c_str(),
                   text ? error.c_str() : "cannot read it");
      return 2;
    }
  }

  const bool quiet = args.Has("quiet"), verbose = args.Has("verbose");
  // When both flags are given, --quiet wins over --verbose.
  engine::Log::SetConsole(quiet     ? engine::Log::Console::Errors
                          : verbose ? engine::Log::Console::All
                                    : engine::Log::Console::Warnings);
  engine::Log::SetMainThread();

  // From here on process-wide settings are made. They all have to be in place before the first
  // GameObject is created further down, since the objects of the scene read them.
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
  // Both a missing --fps and --fps 0 end up as -1, which means uncapped.
  engine::Application::setTargetFrameRate(fps > 0 ? int(fps) : -1);
  engine::Engine::UseClock(std::make_unique<engine::RealClock>());
  // Every request the launch and the game make starts with these.
  if (limits) engine::detail::SetDefaultTransferLimits(*limits);

  host::DesktopActivity::Settings activity;
  activity.tablet = args.Has("tablet");
  activity.region = region;
  if (auto list = args.Get("installed")) activity.installedPackages = SplitList(*list);
  // Left unset without --free-disk-mb, so that the space is measured instead.
  if (freeDiskMb >= 0) activity.freeDiskSpaceMB = freeDiskMb;
  host::AndroidActivity::SetCurrent(std::make_shared<host::DesktopActivity>(activity));
  fs::path events = args.Has("events") ? fs::absolute(*args.Get("events"))
                                       : data / host::AnalyticsClient::kFileName;
  host::AnalyticsClient::Settings analytics;
  analytics.logPath = events.string();
  host::AnalyticsClient::Configure(analytics);
  if (auto rc = args.Get("remote-config")) {
    host::RemoteConfigClient::Settings r;
    r.source = *rc;
    host::RemoteConfigClient::Configure(r);
  }
  if (!cdns.empty()) {
    std::vector<ConfigUrls> urls;
    for (auto& u : cdns) urls.emplace_back(u.ends_with("/") ? u : u + "/", "/", "");
    HotUpdateAndDownload::SetBuiltInUrls(urls, urls);
    // The ads configuration lives on the same CDN, below config/ (as sprout demo publishes it).
    const std::string base = urls.front().url + "config/";
    SDKManager::configUrls() = {base, base, base, ""};
  }
  LoadDll::SetPublicKey(publicKey);
  // Has to follow the --cdn block: the assignment there replaces the whole configUrls() value and
  // would drop an address set earlier.
  if (auto url = args.Get("ads-config")) SDKManager::configUrls().document = *url;
  // Declared before the trace, the reports and the scene view, so it is destroyed after them and
  // the offline transport stays in place during their clean-up and World::Reset.
  const OfflineGuard offline(args.Has("offline"));
  if (args.Has("offline"))
    engine::Log::Info("--offline: every http and https request is refused as offline");
  // The device's ads SDK: the simulator, with its defaults unless --ads-sim set them.
  host::MobileAds::Configure(adsSim);
  // A recorded session repeats: its seed also draws among equal self-promotions.
  if (args.Has("ads-sim")) engine::Random::InitState(adsSim.seed);
  SDKManager::adNetworkFactory() = [] { return std::make_unique<ApplovinManager>(); };
  // Empty when there is no --ad-script. The local copy is still needed at the end, where it
  // decides whether the ad session is printed.
  AdScript::Current() = adScript;
  LaunchTrace trace;  // before the ad session's report: that one chains onto its frame hook
  AdSessionReport adSession;
  AdsReport ads;
  ads.Watch(data);
  SubAppReport subApps;
  subApps.Watch();

  // The events file may hold lines from earlier runs, so the summary shows the difference to this
  // count. It is taken before AnalyticsManager exists and can send anything.
  const long eventsBefore = CountLines(events);
  // Files the update replaced: the local list as extraction left it against the list at the end.
  std::map<std::string, std::string> listBefore;
  bool updateStarted = false;
  const bool tty = !quiet && cli::IsTerminal();

  // The program, not the system, sets up analytics.
  engine::GameObject::Create("AnalyticsManager")->AddComponent<AnalyticsManager>();
  // The screen (and any window or snapshot folder) exists before the page lays itself out.
  SceneView sceneView;
  if (!sceneView.Start(viewOptions, "Sprout launch", &error)) {
    std::fprintf(stderr, "sprout launch: %s\n", error.c_str());
    // The AnalyticsManager object has already been created, so this early return has to clear the
    // world.
    engine::World::Reset();
    return 1;
  }
  SoundOptions soundOptions;
  soundOptions.Read(args);
  SoundOutput sound;  // before the page: the loading music plays from the first frame
  sound.Start(soundOptions);
  // The scene owns the page; the raw pointer is good only until World::Reset, so everything the
  // summary needs from it is read before that.
  LaunchPageManager* page = BuildLaunchScene();
  // On a terminal: one bar, with log lines printed above it. Otherwise one line per step.
  engine::Ref<ProgressView> view;
  ConsoleSinkGuard sinkGuard;
  if (tty) {
    // Shared between the progress view and the console sink, so the bar lives as long as either of
    // them can still draw on it.
    auto bar = std::make_shared<ProgressBar>();
    view = engine::GameObject::Create("ProgressView")->AddComponent<ProgressView>();
    view->fill = page->progress;
    view->bar = bar;
    // Log lines on the same terminal move the bar; sent elsewhere they leave it alone.
    if (isatty(STDERR_FILENO) == 1)
      engine::Log::SetConsoleSink(
          [bar](engine::LogType, const std::string& line) { bar->PrintLine(line); });
  }

  // The zero point of all times in the steps, the trace and the summary. Building the scene is not
  // included in them.
  const auto t0 = std::chrono::steady_clock::now();
  if (auto path = args.Get("trace"); path && !trace.Open(*path, t0, &error)) {
    std::fprintf(stderr, "sprout launch: %s\n", error.c_str());
    engine::World::Reset();
    return 1;
  }
  std::map<std::string, double> stepAt;
  bool done = false;
  // The callback refers to local variables of this function, so the page must not report a step
  // after RunLaunch has returned.
  page->onStep = [&](const std::string& step) {
    // emplace keeps the first time if a step is reported twice.
    stepAt.emplace(step, Since(t0));
    trace.Step(step);
    if (step == "updating") {
      // Has to be read at this moment: once the update has changed the list, comparing it with the
      // list at the end would show no replaced files.
      listBefore = ReadList(data / "mainapp.txt");
      updateStarted = true;
    }
    if (view) view->SetStep(step);
    sceneView.Mark(step);
    if (!tty && !quiet) std::printf("[%6.2f s] %s\n", Since(t0), step.c_str());
    // Either step ends the launch phase. From then on the time-out no longer applies and the rules
    // for --play and the window take over.
    if (step == "done" || step == "stopped") done = true;
    if (step == "hand-over") adSession.Listen();
    if (step == "done") adSession.Start();
  };
  std::optional<std::chrono::steady_clock::time_point> playUntil;
  // Returning true ends the run. While the launch is under way, only a stopped page or the
  // time-out ends it here; afterwards a run without --play and without a window ends at the next
  // check.
  engine::Engine::Run([&] {
    if (keepOpen) return false;  // the person's close (or the game's quit) ends it
    // The time-out is for the launch; --play time after the hand-over is the caller's to choose.
    if (!done) return page->stopped() || Since(t0) > double(timeout);
    // A window stays until the person closes it.
    if (play == 0) return sceneView.window() == nullptr;
    // The deadline is set at the first check after the launch, so launch time does not use up play
    // time: done at 12.3 s with --play 10 runs until about 22.3 s.
    if (!playUntil) playUntil = std::chrono::steady_clock::now() + std::chrono::seconds(play);
    return std::chrono::steady_clock::now() >= *playUntil;
  });
  // Closes the bar before the summary is printed to the same terminal.
  if (view) view->Finish();
  engine::PlayerPrefs::Flush();

  const bool loaded = !host::ModuleLoader::modules().empty();
  // Another process owns the data folder: this run changed nothing there (or stopped).
  const std::string guest = update_journal::GuestReason(data.string());
  // Gives -1 for a step that was never reached, which the summary tests with >= 0. count is asked
  // first because stepAt[k] would insert a missing step.
  auto at = [&](const std::string& k) { return stepAt.count(k) ? stepAt[k] : -1.0; };
  auto listAfter = ReadList(data / "mainapp.txt");
  int replaced = 0;
  // Counts paths that are new or have a different value; removed paths are not counted. With a|1,
  // b|2 before and a|1, b|3, c|4 after, the result is 2. If no update started, listBefore is empty
  // and the count stays 0, although extraction may have written a list.
  for (auto& [path, digest] : updateStarted ? listAfter : listBefore) {
    auto it = listBefore.find(path);
    replaced += it == listBefore.end() || it->second != digest;
  }
  std::string status = "none";
  for (auto& [k, v] : page->finishParams())
    if (k == "update_status") status = v;
  // Instance() is asked for only if the service was set up during the run. Otherwise both statuses
  // below stay Ok, as nothing was extracted or updated through it.
  auto* hot = HotUpdateAndDownload::IsInited() ? HotUpdateAndDownload::Instance() : nullptr;
  const engine::Status extraction = hot ? hot->mainAppExtraction() : engine::Status::Ok();
  engine::Status update = hot ? hot->updateResult() : engine::Status::Ok();
  // The page saw the update fail, or needed one that never said it succeeded: that is a failed
  // update, with the service's cause when it recorded one. A guest changes nothing on purpose.
  const bool pageSawFailure =
      page->update_status_v417 == "failed" ||
      (page->need_update_v417 == "yes" && status == "none" && !page->isTimeUp_v417);
  // Applies only when the service itself reports no failure, so a recorded cause is never replaced
  // by this general text.
  if (update && pageSawFailure && guest.empty())
    update =
        engine::Status::Error(engine::Status::Kind::NotFound,
                              "the update did not succeed and recorded no cause (see the log)");
  // A failure takes precedence over the time budget; with neither, the status is the one the page
  // sent with its finish parameters, or "none".
  if (!update)
    status = "failed: " + update.message();
  else if (page->isTimeUp_v417)
    status = "timeout (stopped at the time budget)";
  std::printf("launch summary\n");
  if (at("hand-over") >= 0)
    std::printf("  hand-over after     %.2f s\n", at("hand-over"));
  else
    std::printf("  hand-over after     none\n");
  // The main app's extraction ends where that of the sub-apps starts, or at the hand-over when
  // that step did not occur. Started at 0.4 s with the sub-apps at 2.9 s, it prints 2.50 s.
  double extractEnd = at("extracting sub-apps") >= 0 ? at("extracting sub-apps") : at("hand-over");
  if (!extraction)
    std::printf("  extraction          failed: %s\n", extraction.message().c_str());
  else if (at("extracting") >= 0 && extractEnd >= 0)
    std::printf("  extraction          %.2f s (main app), budget check after %lld s\n",
                extractEnd - at("extracting"), static_cast<long long>(page->unzipTime_v417));
  std::printf("  update needed       %s\n", page->need_update_v417.c_str());
  std::printf("  update status       %s\n", status.c_str());
  std::printf("  files replaced      %d\n", replaced);
  std::printf("  events sent         %ld (in %s)\n", CountLines(events) - eventsBefore,
              events.string().c_str());
  std::printf("  game-logic module   %s\n", loaded ? "loaded" : "NOT loaded (see the log)");
  if (trust::ReleaseTrust::Configured()) {
    // Stays null if no check was ever begun; the line then reads "not checked" with 0 requests and
    // 0 bytes. An empty outcome() also reads "not checked".
    const auto* rt = trust::ReleaseTrust::IsInited() ? trust::ReleaseTrust::Instance() : nullptr;
    const std::optional<engine::Status> checked = rt ? rt->outcome() : std::nullopt;
    const std::string state = !checked   ? "not checked"
                              : *checked ? "verified"
                                         : "failed: " + checked->message();
    std::printf("  release metadata    %s (%lld requests, %lld bytes)\n", state.c_str(),
                static_cast<long long>(rt ? rt->requests() : 0),
                static_cast<long long>(rt ? rt->bytes() : 0));
  }
  if (auto* w = sceneView.window())
    std::printf("  window              %ld frames shown, %ld input steps%s\n", w->framesShown(),
                w->inputSteps(), sceneView.closed() ? ", closed" : "");
  if (!guest.empty())
    std::printf("  data folder         %s: %s\n", guest.c_str(),
                page->stopped() ? "stopped" : "ran without changing it");
  ads.Print();
  subApps.Print();
  if (adScript) adSession.Print();
  // Finished before the result is worked out, because a file that was not written whole can still
  // change the exit code.
  const bool soundWritten = sound.Finish("  sound               ");
  sceneView.Finish("end");
  const bool handedOver = page->handedOver();
  // Another owner of the data folder counts as a failure only if the page also stopped. A run that
  // started the installed version beside that owner goes through the ordinary tests.
  LaunchResult result =
      ResultOf(handedOver, loaded, update_journal::HeldByAnother(data.string()) && page->stopped(),
               extraction, update);
  // Replaces a success only, so a problem with the sound file does not hide a failed launch.
  if (result.code == 0 && !soundWritten) result = {5, "the sound file was not written whole"};
  std::printf("  result              %s\n", result.text.c_str());
  // Comes after the last use of page, hot and the reports, which read objects that live in the
  // world.
  engine::World::Reset();
  // A person who closes the window has ended the run; that is no failure.
  if (sceneView.closed()) return 0;
  // Tested first because such a run has not handed over either and would otherwise be reported as
  // timed out. A failed extraction gets no extra line here, since the result line already names
  // it.
  if (result.code == kExitDataFolderInUse)
    std::fprintf(stderr, "sprout launch: %s\n", result.text.c_str());
  else if (!handedOver && extraction)
    std::fprintf(stderr, "sprout launch: the hand-over did not happen within %lld s\n", timeout);
  return result.code;
}

}  // namespace sprout::tools
