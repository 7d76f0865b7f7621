// sprout demo: the whole launch, end to end, on this machine. It builds a sample application
// package (main app version 1 with a built-in sub-app) and a CDN (version 2: changed, added and
// unchanged files, a second sub-app, remote configuration), serves the CDN on 127.0.0.1 and runs
// `sprout launch` three times: the first run extracts and updates, the second finds nothing to
// update.
// The CDN's ads folder feeds the advertising layer: configuration document and promotion media.
// A third run plays an ad session on the simulated ads SDK, following a script of show requests.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "sprout/authoring/asset_bundle_builder.h"
#include "sprout/engine/core/program_dir.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/io/signature.h"
#include "sprout/engine/media/texture.h"
#include "tools/sprout/cli.h"
#include "tools/sprout/commands.h"
#include "tools/sprout/demo_sounds.h"
#include "tools/sprout/publish.h"
#include "tools/sprout/serve.h"

// RunChild passes this to posix_spawn, so each launch inherits the demo's environment. POSIX
// leaves its declaration to the program.
extern char** environ;

namespace fs = std::filesystem;

namespace sprout::tools {

namespace {

// Printed as it stands by --help. The step times, the folder names and the three runs repeat what
// MakeAdSession and RunDemo do, so a change there needs one here.
const char* kHelp = R"(usage: sprout demo [--workspace DIR] [--fps N] [--module FILE]

Builds a sample application package and a CDN in a workspace folder, serves the
CDN on 127.0.0.1 and runs `sprout launch` three times against it: the first run unpacks
the built-in packages and updates the main app from version 1 to 2, the second
finds nothing to update. Each run hands over to a sample game-logic module that
reads the key-value store, plays a sound and downloads a sub-app. The CDN also
serves the advertising layer's configuration document and promotion media
(cdn/config/, cdn/ads/): the first run caches the document and fetches the
files into data/sdk/, the second finds the document unchanged and fetches none.
A third run plays an ad session on the simulated ads SDK (ads_sim.json) that the
game module follows from a script (ad_script.json): a rewarded ad shown by the
network, an interstitial whose first load failed and was reloaded, a rewarded
request with no fill served by the self-promotion view (tapped at +2 s, closed
at +4 s) and a BANNER request; the summary lists each request and its answer.
Meanwhile the more-games button cycles the icons the first run fetched; after two
icons it is tapped, and the summary names the store link it opened. A DynamicLoad
group preloads three pictures of the package (two share one url).

options:
  --workspace DIR   folder for everything the demo makes (default ./demo-workspace)
  --fps N           cap the launch's frame rate (default uncapped)
  --module FILE     the game-logic module to ship (default: the sample module of this build)

afterwards, in the workspace:
  package/          the application package (version 1)      cdn/     the CDN (version 2)
  data/             the data directory the launch filled     keys/    the signing key pair
                                                              and trust.pem (signed releases)
  cdn/trust/        the signed release metadata (root, targets, snapshot, timestamp); the
                    package ships its root as package/trusted_root.json
  events.jsonl      analytics events                          run1.log .. run3.log, cdn.log
  ads_sim.json      the simulated ads SDK's settings          ad_script.json  the ad session
  snapshots/runN/   PNG pictures of each run's screen (start, every launch step, every 5 s, end)
  sound/runN.wav    what each run played (the loading music, the game's click; --audio-out)
)";

// Deterministic sample bytes: a few hundred small files whose content depends on their name
// and the version they belong to.
std::string Bytes(const std::string& name, int version, size_t size) {
  std::string s;
  s.reserve(size);
  // The version goes into the seed and then every character of the name is folded in. The same
  // name, version and size give the same bytes on every call, which is what makes a file count as
  // unchanged between the two versions.
  std::uint32_t x = 2166136261u ^ std::uint32_t(version * 7919);
  for (char c : name) x = (x ^ std::uint8_t(c)) * 16777619u;
  while (s.size() < size) {
    // One xorshift step per output byte, reduced to a letter from a to z. The result is plain text
    // whatever extension the file gets, so the sample .png and .wav files made from it hold no
    // real picture or sound.
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    s.push_back(char('a' + x % 26));
  }
  return s;
}

// Writes one file and turns a failed status into the bool and message convention of the helpers
// below. A null error is accepted, and on success the caller's message stays untouched.
bool Put(const fs::path& p, const std::string& bytes, std::string* error) {
  engine::Status st = engine::WriteFileAtomic(p, bytes);
  if (!st && error) *error = st.message();
  return st.ok();
}

// Lays out the source tree of one version under root, ready for Publish. Both versions go through
// the same code and differ only where version is tested, so everything else comes out byte for
// byte equal. The first failed write ends it and leaves a partial tree behind.
bool MakeContent(const fs::path& root, int version, const std::string& module, std::string* error) {
  fs::remove_all(root);
  // The sound sources are built in a sibling of root (content/sounds1 or content/sounds2), so only
  // the finished bundles end up in the content that gets published.
  if (!demo::MakeSoundBundles(root.parent_path() / ("sounds" + std::to_string(version)),
                              root / "mainapp/mainapp", error))
    return false;
  const int files = 300;
  // Version 1 gets items 0 to 299, version 2 items 0 to 319. The 30 changed ones are 0, 10, up to
  // 290.
  for (int i = 0; i < files + (version == 2 ? 20 : 0); ++i) {
    // Version 2 changes every tenth file and adds twenty.
    int v = (version == 2 && (i % 10 == 0 || i >= files)) ? 2 : 1;
    // Fifty items share a level folder: version 1 fills level0 to level5, and the twenty added
    // items (300 to 319) all land in level6.
    std::string name =
        "mainapp/mainapp/level" + std::to_string(i / 50) + "/item" + std::to_string(i) + ".assetpk";
    // The size depends on the index alone, so a changed file keeps its length. Item 10 has 512 + 3
    // * 300 = 1412 bytes in both versions, and only its content tells them apart.
    if (!Put(root / name, Bytes(name, v, 512 + size_t(i % 7) * 300), error)) return false;
  }
  // Written with version 1 in both trees, like the puzzle pieces further down, so these files are
  // the same in both versions.
  for (int i = 0; i < 5; ++i) {
    std::string name = "mainapp/mainappraw/image" + std::to_string(i) + ".png";
    if (!Put(root / name, Bytes(name, 1, 2048), error)) return false;
  }
  for (const char* meta : {"corelib", "syslib", "syscore"})
    if (!Put(root / "mainapp/bytes" / (std::string(meta) + ".module.bytes"),
             std::string("SPROUTMETA ") + meta + ".module\n", error))
      return false;
  // Both versions carry the same module bytes, so replacing the main app does not change the game
  // logic.
  if (!Put(root / "mainapp/bytes/GameLogic.module.bytes", module, error)) return false;
  for (int i = 0; i < 20; ++i) {
    std::string name = "puzzle/puzzle/piece" + std::to_string(i) + ".assetpk";
    if (!Put(root / name, Bytes(name, 1, 1024), error)) return false;
  }
  // The racer sub-app exists in the version 2 tree only. The package is built from version 1 and
  // therefore cannot contain it.
  if (version == 2) {
    for (int i = 0; i < 15; ++i) {
      std::string name = "racer/racer/track" + std::to_string(i) + ".assetpk";
      if (!Put(root / name, Bytes(name, 2, 4096), error)) return false;
    }
    if (!Put(root / "racer/racerraw/engine.wav", Bytes("engine", 2, 8192), error)) return false;
  }
  return true;
}

// A PNG of `w` x `h` pixels: diagonal stripes of two colours.
std::string Picture(int w, int h, engine::Color32 a, engine::Color32 b) {
  engine::Texture2D t(w, h, engine::TextureFormat::RGBA32, false);
  // Stripes are 8 pixels wide, measured along x + y. Pixel (0, 0) gives 0 / 8 = 0, even, so b;
  // pixel (5, 5) gives 10 / 8 = 1, odd, so a.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) t.SetPixel32(x, y, ((x + y) / 8) % 2 ? a : b);
  return engine::EncodeToPNG(t);
}

// The CDN's ads folder: the advertising/promotion configuration document of this application
// (identifier com.sprout.game, version 1.0) with two self-promotions (a short video and an end
// picture each), three more-games icons and the network ad identifiers. Returns the document's
// address.
bool MakeAds(const fs::path& cdn, const std::string& base, std::string* url, std::string* error) {
  // The videos are real media shipped with the program, unlike the pictures, which are drawn here.
  // Without them the demo stops before any launch.
  const auto found = engine::FindProgramData("ads");
  if (!found) {
    *error = "cannot find the sample ads media (ads/ next to the program or ../share/sprout/ads)";
    return false;
  }
  const fs::path media = *found;
  for (const char* video : {"promo_garden.mp4", "promo_rocket.mp4"}) {
    auto bytes = engine::ReadFile(media / video);
    if (!bytes) {
      *error = "cannot read " + (media / video).string();
      return false;
    }
    if (!Put(cdn / "ads" / video, *bytes, error)) return false;
  }
  const engine::Color32 green{76, 175, 80, 255}, navy{26, 35, 126, 255}, yellow{255, 235, 59, 255},
      white{255, 255, 255, 255}, teal{0, 150, 136, 255}, orange{255, 152, 0, 255};
  if (!Put(cdn / "ads/promo_garden.png", Picture(128, 96, green, yellow), error) ||
      !Put(cdn / "ads/promo_rocket.png", Picture(128, 96, navy, white), error) ||
      !Put(cdn / "ads/moregame_farm.png", Picture(64, 64, yellow, orange), error) ||
      !Put(cdn / "ads/moregame_space.png", Picture(64, 64, navy, yellow), error) ||
      !Put(cdn / "ads/moregame_ocean.png", Picture(64, 64, teal, white), error))
    return false;
  // One self-promotion entry as JSON. The name doubles as the stem of the media files, so it has
  // to match those written above: garden becomes ads/promo_garden.mp4 and ads/promo_garden.png.
  // The base address must end in a slash, and as nothing is escaped, neither argument may contain
  // a quote or a backslash.
  auto promo = [&](const std::string& name, const std::string& store, int rank, int frequency) {
    return "{\"store_id\": \"" + store + "\", \"app_name\": \"" + name +
           "\", \"rank\": " + std::to_string(rank) +
           ", \"frequency\": " + std::to_string(frequency) +
           ", \"format\": \"video\", \"video_download_url\": \"" + base + "ads/promo_" + name +
           ".mp4\", \"image_download_url\": \"" + base + "ads/promo_" + name +
           ".png\", \"video_click_url\": \"market://details?id=" + store +
           "\", \"image_click_url\": \"market://details?id=" + store + "\"}";
  };
  // One more-games entry. As in promo, the name has to match a file written above, here
  // ads/moregame_ and the name.
  auto icon = [&](const std::string& name, const std::string& store) {
    return "{\"store_id\": \"" + store + "\", \"icon_name\": \"moregame_" + name +
           ".png\", \"icon\": \"" + base + "ads/moregame_" + name + ".png\"}";
  };
  // Phones and tablets get the same two promotions, so this text is inserted twice in the
  // document.
  const std::string promos = "{\"apps\": [" + promo("garden", "com.sprout.garden", 1, 3) + ", " +
                             promo("rocket", "com.sprout.rocket", 2, 9999) + "]}";
  // The two PHONE unit identifiers appear again as keys under units in the ads_sim.json that
  // MakeAdSession writes. Change them in both places, or the scripted failures and fills no longer
  // apply to the units this document names.
  const std::string doc =
      "{\n  \"remote_config\": {\"ADMOB_APP_ID\": \"ca-app-pub-4172093856203114~5061728394\", "
      "\"PHONE_INTERSTITIAL_CROSS_IDS\": \"ADMOB-ca-app-pub-4172093856203114/8172635490\", "
      "\"PHONE_REWARDED_IDS\": \"ADMOB-ca-app-pub-4172093856203114/1928374650\", "
      "\"PAD_INTERSTITIAL_CROSS_IDS\": \"ADMOB-ca-app-pub-4172093856203114/3748291056\", "
      "\"PAD_REWARDED_IDS\": \"ADMOB-ca-app-pub-4172093856203114/5647382910\", "
      "\"INTERSTITIAL_REWARDED_TIMER\": 5},\n"
      "  \"more_games\": {\"apps\": [" +
      icon("farm", "com.sprout.farm") + ", " + icon("space", "com.sprout.space") + ", " +
      icon("ocean", "com.sprout.ocean") + "]},\n  \"vitial_phone\": " + promos +
      ",\n  \"vitial_tablet\": " + promos +
      ",\n  \"common_key\": {\"CloseBtns\": [{\"closeBtnColor\": \"#FFFFFF\", \"closeBtnScale\": "
      "1.0}]},\n"
      "  \"newest_version\": {\"newest_version\": true}\n}\n";
  // One relative path serves both the returned address and the file on disk, so the two cannot
  // drift apart.
  const std::string path = "config/com.sprout.game/1.0.json";
  *url = base + path;
  return Put(cdn / path, doc, error);
}

// The third run's ad session: the simulated SDK (the interstitial unit's first load finds no fill,
// the rewarded unit fills once and then has none) and the script the game module follows.
bool MakeAdSession(const fs::path& ws, std::string* error) {
  // The loads lists are what the script below plays against: the rewarded unit has its one fill
  // for the request at 4, and the request at 12 meets the failure that brings up the
  // self-promotion view.
  const std::string sim = R"({
  "seed": 4,
  "callbacks": "thread",
  "initLatency": 0.3,
  "adapters": {"com.google.android.gms.ads.MobileAds": "ready",
               "com.google.ads.mediation.fyber.FyberMediationAdapter": "ready",
               "com.google.ads.mediation.vungle.VungleMediationAdapter": "not ready"},
  "defaults": {"loads": "fill", "loadLatency": 0.5, "onScreen": 3},
  "units": {
    "ca-app-pub-4172093856203114/8172635490": {"loads": ["error:No fill.", "fill"], "click": true},
    "ca-app-pub-4172093856203114/1928374650": {"loads": ["fill", "error:No fill."]}
  }
}
)";
  // Steps with "at" carry a time in the session, steps with "after" a delay from the step before.
  // The rewarded request at 12 is thus tapped at 14 and closed at 16, which leaves the screen free
  // before the BANNER request at 18. The repeated badge_sun.png is the pair that shares one url;
  // RunDemo puts both pictures into the package.
  const std::string script = R"({"steps": [
  {"at": 1, "call": "ShowMoreGameBtn"},
  {"at": 1, "pictures": ["ui/badge_sun.png", "ui/badge_moon.png", "ui/badge_sun.png"]},
  {"at": 4, "show": "REWARDED", "reason": "unlock_subapp"},
  {"at": 8, "show": "INTERSTITIAL", "reason": "level_end"},
  {"at": 12, "show": "REWARDED", "reason": "bonus"},
  {"after": 2, "tap": "promotion"},
  {"after": 2, "tap": "close"},
  {"at": 18, "show": "BANNER", "reason": "menu"},
  {"after": 5.5, "tap": "left"},
  {"after": 0.5, "wait": "moregame_icons", "count": 2, "within": 30},
  {"after": 0.5, "tap": "moregame"}
]}
)";
  return Put(ws / "ads_sim.json", sim, error) && Put(ws / "ad_script.json", script, error);
}

// Runs this program with `args`, stdout shared, stderr into `log`. Returns the exit code.
int RunChild(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<char*> argv;
  // Resolves the running program through /proc, so the launches use this same binary whatever the
  // working directory or PATH. It throws if the link cannot be read.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  argv.push_back(self.data());
  // The spawn call wants mutable char pointers while args is const. The pointers in argv refer
  // into self and copy, so both must stay alive and unmodified until posix_spawn has returned.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Applied in the child only: its stderr becomes the log, emptied first, so the text RunDemo
  // later searches comes from this run alone. The demo's own stderr is unaffected.
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  // The child writes to the same stdout. Without the flush, lines still buffered here would show
  // up after the child's output when stdout is a file or a pipe.
  std::fflush(stdout);
  int rc = posix_spawn(&pid, self.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns its error number instead of setting errno. 127 is the shell's code for a
  // command that could not be started.
  if (rc != 0) return 127;
  int status = 0;
  // A signal handled by this process can interrupt the wait, so it is repeated until the child is
  // reaped.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and is reported as plain 128, without the signal
  // number added.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

// Returns 0 when all three launches succeeded, 1 when the preparation or a launch failed, and 2
// for bad arguments. A failed preparation step returns at once, whereas a failed launch is counted
// and the remaining ones still run.
int RunDemo(int argc, char** argv) {
  cli::Args args;
  std::string error;
  if (!args.Parse(argc, argv, {"help"}, {"workspace", "fps", "module"}, &error)) {
    std::fprintf(stderr, "sprout demo: %s\n(see sprout demo --help)\n", error.c_str());
    return 2;
  }
  if (args.Has("help")) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  // Zero stands for no cap. It cannot be typed, since the accepted range starts at 1, so it only
  // means that the option was absent.
  long long fps = 0;
  if (!args.GetInt("fps", 1, 1000, &fps, &error)) {
    std::fprintf(stderr, "sprout demo: %s\n", error.c_str());
    return 2;
  }
  // The sample module ships with the program (engine/program_dir.h has where it looks).
  const auto sample = engine::FindProgramModule("libsprout_game_module.so");
  // When no sample module is found, the bare file name is tried relative to the working directory,
  // and it also gives the error message below a name to show.
  std::string modulePath =
      args.Get("module", sample ? sample->string() : "libsprout_game_module.so");
  // Read before the workspace is cleared, so a missing module leaves the results of an earlier
  // demo in place.
  auto module = engine::ReadFile(modulePath);
  if (!module) {
    std::fprintf(stderr,
                 "sprout demo: cannot read the game-logic module %s (build it, or pass --module)\n",
                 modulePath.c_str());
    return 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  fs::path ws = fs::absolute(args.Get("workspace", "demo-workspace"));
  std::error_code ec;
  // The data and cache folders have to go, or the first launch would not be a first start. The
  // keys folder is not in the list, so a reused workspace keeps its keys.
  for (const char* d : {"package", "cdn", "data", "cache", "content", "build"})
    fs::remove_all(ws / d, ec);
  fs::create_directories(ws / "keys", ec);

  // A fresh signing key pair per workspace; the private key never leaves it.
  fs::path priv = ws / "keys/private.pem", pub = ws / "keys/public.pem";
  // The two halves belong together: if either file is missing, both are made anew, as a new
  // private key would not match an old public one.
  if (!fs::exists(priv) || !fs::exists(pub)) {
    auto keys = engine::signature::GenerateEd25519(&error);
    if (!keys || !Put(priv, keys->privatePem, &error) || !Put(pub, keys->publicPem, &error)) {
      std::fprintf(stderr, "sprout demo: cannot make the signing keys: %s\n", error.c_str());
      return 1;
    }
    fs::permissions(priv, fs::perms::owner_read | fs::perms::owner_write, ec);
  }
  // The key of the signed release metadata (every role, as a small studio would keep it).
  fs::path trustKey = ws / "keys/trust.pem";
  // Only the private half is written; the signing calls below are given nothing else.
  if (!fs::exists(trustKey)) {
    auto keys = engine::signature::GenerateEd25519(&error);
    if (!keys || !Put(trustKey, keys->privatePem, &error)) {
      std::fprintf(stderr, "sprout demo: cannot make the trust key: %s\n", error.c_str());
      return 1;
    }
    fs::permissions(trustKey, fs::perms::owner_read | fs::perms::owner_write, ec);
  }
  std::printf("sprout demo in %s\n", ws.string().c_str());
  std::printf(
      "  building content: main app v1 (300 files) with built-in sub-app puzzle; v2 with 30 "
      "changed,\n"
      "  20 added files and a second sub-app racer\n");
  if (!MakeContent(ws / "content/v1", 1, *module, &error) ||
      !MakeContent(ws / "content/v2", 2, *module, &error)) {
    std::fprintf(stderr, "sprout demo: cannot write the sample content: %s\n", error.c_str());
    return 1;
  }
  // The same options object serves both publications. What is set here holds for both; only
  // content, out, apps and package are changed in between.
  PublishOptions o;
  o.signKeyPem = *engine::ReadFile(priv);
  // One key signs for all four roles. SignTree is later given the same keys through o.trust.
  o.trust.root = o.trust.targets = o.trust.snapshot =
      o.trust.timestamp = {*engine::ReadFile(trustKey)};
  o.version = 2;  // the CDN folder the package's config points at (wrapVersion)
  o.builtIn = {"puzzle"};
  o.updateMode = true;
  o.timeOut = 30;
  o.resVersion = 1;
  o.quiet = true;
  PublishReport report;
  o.content = ws / "content/v1";
  o.out = ws / "build/v1";
  o.apps = {"mainapp", "puzzle"};
  if (!Publish(o, &report, &error)) {
    std::fprintf(stderr, "sprout demo: publishing version 1 failed: %s\n", error.c_str());
    return 1;
  }
  // Moved out because the build folder is deleted once version 2 is published. The pictures and
  // the music below are added after Publish has run, straight into the package.
  fs::rename(ws / "build/v1/package", ws / "package", ec);
  // The loading music plays before anything is unpacked: the application carries it among its
  // built-in resources.
  // Pictures the game shows through DynamicLoad, read from the package.
  if (!ec && (!Put(ws / "package/ui/badge_sun.png",
                   Picture(48, 48, {255, 193, 7, 255}, {255, 87, 34, 255}), &error) ||
              !Put(ws / "package/ui/badge_moon.png",
                   Picture(48, 48, {63, 81, 181, 255}, {224, 224, 224, 255}), &error))) {
    std::fprintf(stderr, "sprout demo: %s\n", error.c_str());
    return 1;
  }
  // The same tone that MakeSoundBundles puts into the main app's music bundle, here as a loose
  // file.
  if (!ec && !Put(ws / "package/Resources/loading.wav", demo::LoadingMusic(), &error)) {
    std::fprintf(stderr, "sprout demo: %s\n", error.c_str());
    return 1;
  }
  // Version 2 extends the same signed repository, so the root the package ships stays its root.
  fs::create_directories(ws / "build/v2/cdn", ec);
  // Has to happen before version 2 is published, which then finds the existing metadata in its
  // output folder. Without a recursive option, fs::copy takes the files directly inside trust but
  // does not descend into subfolders.
  if (!ec) fs::copy(ws / "build/v1/cdn/trust", ws / "build/v2/cdn/trust", ec);
  o.content = ws / "content/v2";
  o.out = ws / "build/v2";
  o.apps = {};
  // Version 2 goes to the CDN only. The package stays at version 1, which gives the first launch
  // something to update.
  o.package = false;
  if (ec || !Publish(o, &report, &error)) {
    std::fprintf(stderr, "sprout demo: publishing version 2 failed: %s\n",
                 ec ? ec.message().c_str() : error.c_str());
    return 1;
  }
  fs::rename(ws / "build/v2/cdn", ws / "cdn", ec);
  // Both results have been moved out by now. What goes with the folder includes version 1's own
  // CDN tree, which is not served.
  fs::remove_all(ws / "build", ec);

  ServeOptions so;
  so.root = ws / "cdn";
  so.logRequests = false;
  so.keepAliveSeconds = 1;
  CdnServer server;
  // The server has to run before the next files are written: the remote configuration and the ads
  // document both contain its address, which is read from server.url() after the start.
  if (!server.Start(so, &error)) {
    std::fprintf(stderr, "sprout demo: cannot serve the CDN: %s\n", error.c_str());
    return 1;
  }
  FILE* cdnLog = std::fopen((ws / "cdn.log").c_str(), "w");
  // Without an open log file, requests are served but not recorded. Each line is flushed, so
  // cdn.log can be followed while a launch runs.
  server.SetLogger([cdnLog](const std::string& line) {
    if (cdnLog) std::fprintf(cdnLog, "%s\n", line.c_str()), std::fflush(cdnLog);
  });
  // Remote configuration names the CDN entries to use ("main_app_urls").
  std::string urls = R"({"urls":[{"url":")" + server.url() +
                     R"(","slash":"/","suffix":""}],"test_urls":[{"url":")" + server.url() +
                     R"(","slash":"/","suffix":""}]})";
  // The address list is JSON stored as a string inside another JSON document, so its quotes need a
  // backslash: {"urls" becomes {\"urls\". Escaping quotes alone is enough because the text has no
  // backslashes or line breaks.
  std::string escaped;
  for (char c : urls) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
  if (!Put(ws / "cdn/remote_config.json", "{\"main_app_urls\": \"" + escaped + "\"}\n", &error)) {
    std::fprintf(stderr, "sprout demo: %s\n", error.c_str());
    return 1;
  }
  std::string adsConfig;
  if (!MakeAds(ws / "cdn", server.url(), &adsConfig, &error)) {
    std::fprintf(stderr, "sprout demo: cannot write the ads folder: %s\n", error.c_str());
    return 1;
  }
  // The ads document is a target too: sign the tree again now that it is there.
  TrustState signedState;
  // Runs after the last write to the CDN folder; a file changed later would no longer match the
  // signed metadata. The versions and target count it reports are printed below.
  if (!SignTree(ws / "cdn", o.trust, &signedState, &error)) {
    std::fprintf(stderr, "sprout demo: cannot sign the CDN: %s\n", error.c_str());
    return 1;
  }
  std::printf("  CDN served on %s (requests logged in cdn.log)\n", server.url().c_str());
  std::printf(
      "  signed releases: cdn/trust/ (root %lld, targets %lld with %d targets), "
      "package/trusted_root.json\n",
      (long long)signedState.root, (long long)signedState.targets, signedState.targetCount);
  std::printf("  ads: %s with 2 self-promotions (video + picture) and 3 more-games icons\n\n",
              adsConfig.c_str());
  // These two files sit beside the CDN folder, not in it, so they are neither served nor signed
  // and can be written after the signing.
  if (!MakeAdSession(ws, &error)) {
    std::fprintf(stderr, "sprout demo: cannot write the ad session: %s\n", error.c_str());
    return 1;
  }

  int failures = 0;
  // The launches share the package, data and cache folders, and that makes their order matter: the
  // second and third start from what the first one installed.
  for (int run = 1; run <= 3; ++run) {
    std::printf(
        "== launch %d: %s\n", run,
        run == 1   ? "first start: unpack the package, update the main app to version 2"
        : run == 2 ? "second start: nothing to unpack or update"
                   : "third start: an ad session (network ads, a reload, the self-promotion view)");
    std::vector<std::string> a = {"launch",
                                  "--package",
                                  (ws / "package").string(),
                                  "--data",
                                  (ws / "data").string(),
                                  "--cache",
                                  (ws / "cache").string(),
                                  "--cdn",
                                  server.url(),
                                  "--remote-config",
                                  server.url() + "remote_config.json",
                                  "--public-key",
                                  pub.string(),
                                  "--events",
                                  (ws / "events.jsonl").string(),
                                  "--ads-config",
                                  adsConfig,
                                  "--play",
                                  "20",
                                  "--verbose"};
    if (fps > 0) a.insert(a.end(), {"--fps", std::to_string(fps)});
    // Pictures of the run: at its start, at each launch step, every 5 s and at its end.
    const fs::path shots = ws / "snapshots" / ("run" + std::to_string(run));
    // Clears pictures left by an earlier demo in this workspace, so the listing below shows those
    // of this run.
    fs::remove_all(shots, ec);
    a.insert(a.end(), {"--snapshot", shots.string(), "--snapshot-every", "5"});
    const fs::path sound = ws / "sound" / ("run" + std::to_string(run) + ".wav");
    fs::create_directories(sound.parent_path(), ec);
    a.insert(a.end(), {"--audio-out", sound.string()});
    if (run == 3) {
      a.insert(a.end(), {"--ads-sim", (ws / "ads_sim.json").string(), "--ad-script",
                         (ws / "ad_script.json").string()});
      // The session outlasts the usual play time; the module ends the run when it is done.
      for (std::size_t i = 0; i + 1 < a.size(); ++i)
        if (a[i] == "--play") a[i + 1] = "90";
    }
    fs::path log = ws / ("run" + std::to_string(run) + ".log");
    // Blocks until the launch has ended. The server in this process has to keep answering
    // meanwhile, as the launch downloads from it.
    int rc = RunChild(a, log);
    std::vector<fs::path> pictures;
    for (const auto& e : fs::directory_iterator(shots, ec))
      if (e.path().extension() == ".png") pictures.push_back(e.path());
    // Directory iteration has no defined order. If the launch made no folder, the iterator is
    // empty and nothing is listed.
    std::sort(pictures.begin(), pictures.end());
    for (const fs::path& p : pictures) std::printf("  picture: %s\n", p.string().c_str());
    if (fs::exists(sound, ec)) std::printf("  sound: %s\n", sound.string().c_str());
    // What the game-logic module did after the hand-over, from the run's log.
    if (auto text = engine::ReadFile(log)) {
      std::size_t pos = 0;
      // Prints the rest of each line after the 11 characters of the prefix. For "GameLogic: ready"
      // at position 0 the line ends at 16, so 5 characters remain. If the last line has no line
      // break, end is npos: substr stops at the end of the text and the next search finds nothing.
      while ((pos = text->find("GameLogic: ", pos)) != std::string::npos) {
        std::size_t end = text->find('\n', pos);
        std::printf("  game: %s\n", text->substr(pos + 11, end - pos - 11).c_str());
        pos = end;
      }
      // The promotion steps of the ad session: the pictures, the button's icons, the store page.
      for (const char* what :
           {"AdScript: pictures shown", "AdScript: saw ", "openApplicationMarket:"}) {
        // The log is searched once per phrase, so the output is grouped by phrase and does not
        // follow the order of events.
        for (pos = text->find(what); pos != std::string::npos; pos = text->find(what, pos + 1)) {
          if (pos > 0 && (*text)[pos - 1] != '\n') continue;  // a line of its own, not the host's
          std::string line = text->substr(pos, text->find('\n', pos) - pos);
          // 22 is the length of this prefix and 10 that of "AdScript: ", so a line beginning
          // "AdScript: saw " is printed from "saw" on.
          if (line.starts_with("openApplicationMarket:"))
            std::printf("  store link opened: %s\n", line.substr(22).c_str());
          else
            std::printf("  promotion: %s\n", line.substr(10).c_str());
        }
      }
    }
    // The ads layer's files after the run, with the digests the CDN serves.
    int present = 0, matching = 0;
    // These names must match the files MakeAds writes, and their number is repeated as the 7 in
    // the message below.
    for (const char* f :
         {"vitial/promo_garden.mp4", "vitial/promo_garden.png", "vitial/promo_rocket.mp4",
          "vitial/promo_rocket.png", "moregame/moregame_farm.png", "moregame/moregame_space.png",
          "moregame/moregame_ocean.png"}) {
      fs::path local = ws / "data/sdk" / f;
      if (!fs::exists(local)) continue;
      ++present;
      // The launch sorts the files into vitial and moregame, while the CDN keeps them in one
      // folder, hence the bare file name: vitial/promo_garden.mp4 is compared with
      // cdn/ads/promo_garden.mp4. A match adds 1. The counts are only reported and do not affect
      // the exit code.
      matching += engine::Md5::OfFile(local) ==
                  engine::Md5::OfFile(ws / "cdn/ads" / fs::path(f).filename());
    }
    std::printf(
        "  ads: data/sdk holds the configuration %s and %d of 7 promotion files (%d as served)\n",
        fs::exists(ws / "data/sdk/sdkconfig.json") ? "document" : "(none)", present, matching);
    if (rc != 0) {
      ++failures;
      std::printf("   launch %d failed (exit code %d); see %s\n", run, rc, log.string().c_str());
    }
    std::printf("\n");
  }
  // The server goes first because its logger writes to cdnLog, which must stay open for as long as
  // requests can arrive.
  server.Stop();
  if (cdnLog) std::fclose(cdnLog);
  double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("demo finished in %.1f s: %llu CDN requests\n", total,
              static_cast<unsigned long long>(server.requests()));
  std::printf("  events:  %s\n  logs:    %s, %s, %s, %s\n  data:    %s\n",
              (ws / "events.jsonl").string().c_str(), (ws / "run1.log").string().c_str(),
              (ws / "run2.log").string().c_str(), (ws / "run3.log").string().c_str(),
              (ws / "cdn.log").string().c_str(), (ws / "data").string().c_str());
  return failures == 0 ? 0 : 1;
}

}  // namespace sprout::tools
