// sprout_soak: the kill -9 soak of the launcher's update path.
//
// Publishes two versions of a main app with `sprout publish` (v1 as the application package, v2
// on the CDN under the same version folder), serves v2 with `sprout serve`, and then, N times,
// starts `sprout launch` and kills it with SIGKILL at a random point of one phase: extraction
// (from an empty data directory), download or swap (from an installed v1). The swap is widened
// with SPROUT_TEST_SWAP_DELAY_MS. After every kill it checks the data directory file by file:
// with a journal left, the journal must allow both ways (every new copy there and matching, every
// old file still there or moved aside); without one, the tree must be v1 or v2 exactly, or not
// installed at all (a kill during extraction). Every other kill that leaves a journal is followed
// by damage to one of the copies still waiting to be swapped in (or to the staged list), as a bad
// disk block would do, so the next start has to roll back. Then an offline start must hand a
// whole version to the game (the signed module loads; v1 exactly after a damaged copy) and an
// online start must converge to v2 exactly, leaving no journal and no stale temporary file
// behind. The recoveries are counted from the lines the offline start logs.
//
// Prints the kills per phase and the faults found; exits 1 on any fault, 2 on a usage or setup
// error.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sprout/engine/io/files.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/io/signature.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The defaults quoted here are plain text and have to be changed together with the initial values
// in Options.
const char* kUsage = R"(usage: sprout_soak --sprout PATH --module PATH [options]

Kills `sprout launch` with SIGKILL at random points of extraction, download and swap
and checks after every kill and every completed run that the data directory holds one
published version, file for file. Every other kill inside the swap is followed by damage
to a copy still waiting to be swapped in, so the next start rolls back (to v1, whole).
Exits 1 when any check fails, or when no journal rolled forward or none rolled back.

options:
  --sprout PATH     the sprout program
  --module PATH     a game-logic module (an ELF shared object) to publish as the app's code
  --kills N         number of kills (default 200)
  --seed N          seed of the kill points (default 1)
  --delay-ms N      SPROUT_TEST_SWAP_DELAY_MS of the killed runs (default 15)
  --no-exchange     every run swaps with two renames per file, as on a file system without
                    the exchange (SPROUT_TEST_NO_EXCHANGE=1)
  --work DIR        working folder (default: a new one under the temporary directory)
  --keep            keep the working folder
  --help
)";

struct Options {
  std::string sprout, module, work;
  int kills = 200;
  unsigned long long seed = 1;
  int delayMs = 15;
  bool keep = false;
  bool noExchange = false;
};

double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// symlink_status does not follow links, so a dangling link counts as present. An error reads as
// absent instead of throwing, which lets the polling loops call this while the launcher moves
// files.
bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::string Digest(const fs::path& p) { return sprout::engine::Md5::OfFile(p).value_or(""); }

// ---------------------------------------------------------------- processes

struct Proc {
  pid_t pid = -1;
  int status = 0;
  bool exited = false;
  // Meaningful only once exited is set: status starts at 0, which would read as exit code 0. A
  // process ended by a signal gives -1.
  int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

Proc Spawn(const std::vector<std::string>& args, const fs::path& log,
           const std::vector<std::string>& env) {
  Proc p;
  p.pid = fork();
  if (p.pid == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return p;
}

// Reaps the process without blocking when it has ended, and remembers it: waiting again on a
// reaped pid would fail, and the number may belong to another process by then.
bool Poll(Proc& p) {
  if (p.exited) return true;
  if (waitpid(p.pid, &p.status, WNOHANG) == p.pid) p.exited = true;
  return p.exited;
}

void Kill(Proc& p) {
  if (Poll(p)) return;
  ::kill(p.pid, SIGKILL);
  // Blocks until the process is gone, so it can no longer change the tree the caller is about to
  // inspect.
  waitpid(p.pid, &p.status, 0);
  p.exited = true;
}

// Waits for the end of a run; a run past `limit` seconds is killed and reported as failed.
bool Finish(Proc& p, double limit) {
  auto t0 = Clock::now();
  while (!Poll(p)) {
    if (Since(t0) > limit) {
      Kill(p);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string Slurp(const fs::path& p) { return sprout::engine::ReadFile(p).value_or(""); }

// ---------------------------------------------------------------- the published versions

using FileList = std::map<std::string, std::string>;  // path relative to D -> md5

FileList ParseList(const std::string& text) {
  FileList m;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (auto bar = line.find('|'); bar != std::string::npos)
      m[line.substr(0, bar)] = line.substr(bar + 1);
    start = end + 1;
  }
  return m;
}

std::string WithoutTrailingNewlines(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

struct Version {
  std::string name;
  std::string listText;  // without trailing line feeds
  FileList files;
};

// What the data directory holds, judged against the two versions.
struct TreeState {
  // Mixed is the starting value, so Judge can return early at any mismatch and only its end grants
  // V1 or V2.
  enum Kind { NotInstalled, V1, V2, Mixed } kind = Mixed;
  std::string why;
};

TreeState Judge(const fs::path& D, const Version& v1, const Version& v2) {
  TreeState s;
  if (!Exists(D / "mainapp.txt")) {
    s.kind = TreeState::NotInstalled;
    return s;
  }
  const std::string list = WithoutTrailingNewlines(Slurp(D / "mainapp.txt"));
  const Version* v = list == v1.listText ? &v1 : list == v2.listText ? &v2 : nullptr;
  if (!v) {
    s.why = "mainapp.txt is neither version's list";
    return s;
  }
  for (const auto& [rel, md5] : v->files)
    if (Digest(D / rel) != md5) {
      s.why = "list at " + v->name + " but " + rel + " is not";
      return s;
    }
  // A v1 tree holds nothing that only v2 adds (old files v2 dropped may stay in a v2 tree).
  if (v == &v1)
    for (const auto& [rel, md5] : v2.files)
      if (!v1.files.count(rel) && Exists(D / rel)) {
        s.why = "v1 tree holding v2's " + rel;
        return s;
      }
  s.kind = v == &v1 ? TreeState::V1 : TreeState::V2;
  return s;
}

// The journal's fields this check knows the meaning of. A field it does not know changes what
// a layout means (an "exchange" journal keeps old files at the copies' names): judged by the
// rules of a journal without it, a whole layout looks broken, so such a journal is a fault of
// its own, named as one (a soak built before the program it runs).
std::optional<std::string> UnknownJournalField(const nlohmann::json& doc) {
  static const std::set<std::string> kTop = {"version", "app", "exchange", "list", "files"};
  static const std::set<std::string> kFile = {"target", "md5", "replaces", "aside", "ino"};
  for (const auto& [key, value] : doc.items())
    if (!kTop.count(key)) return key;
  if (doc.value("version", 0) != 1) return std::string("version");
  for (const auto& f : doc["files"])
    for (const auto& [key, value] : f.items())
      if (!kFile.count(key)) return "files[]." + key;
  return std::nullopt;
}

// Every entry of a journal left by a kill can go either way: its new copy is there and matches,
// and its old file is still at the target or moved aside (moved into update.swap/, or, where the
// swap exchanges a file with its copy, at the copy's name). An exchange leaves both names holding
// a file at every moment, the new copy at one of them, so either name may hold it. Once the new
// list is in place the journal only goes forward, and an exchanging swap moves each old file
// from the copy's name into update.swap/<its index in the journal>: the old file is then at one
// of those two names, never deleted while the journal is there.
std::optional<std::string> BrokenJournalRule(const fs::path& D, const Version& v1,
                                             bool renamesOnly) {
  auto doc = nlohmann::json::parse(Slurp(D / "update.journal"), nullptr, false);
  if (!doc.is_object() || !doc.contains("files") || !doc["files"].is_array())
    return "the journal cannot be read";
  try {
    if (auto field = UnknownJournalField(doc))
      return "the journal has a field this soak does not know (" + *field +
             "): rebuild sprout_soak with the program";
    const bool exchange = doc.value("exchange", false);
    if (exchange && renamesOnly) return "the swap exchanged although the exchange was refused";
    const bool listPlaced = !Exists(D / "update.swap/list");
    std::size_t index = 0;
    for (const auto& f : doc["files"]) {
      const std::string rel = f.at("target"), md5 = f.at("md5"), aside = f.at("aside");
      const bool replaces = f.at("replaces");
      const fs::path target = D / rel, temp = D / (rel + "_");
      const fs::path dropped = D / "update.swap" / std::to_string(index++);
      if (exchange && replaces && aside != rel + "_")
        return "the old copy of " + rel + " goes elsewhere than its copy's name: " + aside;
      const bool newThere = exchange && replaces ? Digest(target) == md5 || Digest(temp) == md5
                            : Exists(temp)
                                ? Digest(temp) == md5
                                : Digest(target) == md5 && (!replaces || Exists(D / aside));
      if (!newThere) return "the new copy of " + rel + " is gone";
      auto old = v1.files.find(rel);
      if (exchange && replaces && listPlaced && Digest(target) == md5) {
        if (old != v1.files.end() && Digest(temp) != old->second && Digest(dropped) != old->second)
          return "the old copy of " + rel + " is gone before the journal";
        continue;
      }
      if (replaces && old != v1.files.end() && Digest(target) != old->second &&
          Digest(D / aside) != old->second)
        return "the old copy of " + rel + " is gone";
    }
  } catch (const std::exception& e) {
    return std::string("the journal cannot be read: ") + e.what();
  }
  return std::nullopt;
}

// Flips one byte in the middle of `p` where it lies, as a damaged disk block would.
bool FlipAByte(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  if (ec || size == 0) return false;
  const int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char b = 0;
  const off_t at = off_t(size / 2);
  bool ok = ::pread(fd, &b, 1, at) == 1;
  b ^= 0x5a;
  ok = ok && ::pwrite(fd, &b, 1, at) == 1;
  ::close(fd);
  return ok;
}

// Damages a copy the journal still waits to swap in: one of the "<target>_" copies, else the
// staged list. Returns what was damaged, nothing when the swap had moved everything already.
std::optional<std::string> DamageAStagedCopy(const fs::path& D, std::mt19937_64& rng) {
  auto doc = nlohmann::json::parse(Slurp(D / "update.journal"), nullptr, false);
  std::vector<std::string> waiting;
  // Where the swap exchanges, a copy's name holds the old file once its exchange happened: a
  // copy still waits while the target is not the new file yet.
  const bool exchange = doc.is_object() && doc.value("exchange", false);
  if (doc.is_object() && doc.contains("files") && doc["files"].is_array())
    for (const auto& f : doc["files"])
      if (f.is_object() && f.contains("target") && f["target"].is_string() &&
          Exists(D / (f["target"].get<std::string>() + "_")) &&
          (!exchange || !f.contains("md5") || !f["md5"].is_string() ||
           Digest(D / f["target"].get<std::string>()) != f["md5"].get<std::string>()))
        waiting.push_back(f["target"].get<std::string>() + "_");
  if (!waiting.empty()) {
    const std::string& pick = waiting[rng() % waiting.size()];
    if (FlipAByte(D / pick)) return pick;
  }
  if (Exists(D / "update.swap/list") && FlipAByte(D / "update.swap/list"))
    return std::string("update.swap/list");
  return std::nullopt;
}

// Temporary files our naming gives ("<name>.tmp.<pid>.<n>") and copies waiting to be swapped in.
struct Leftovers {
  int stale = 0, copies = 0;
};
Leftovers Scan(const fs::path& D) {
  Leftovers l;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(D, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find(".tmp.") != std::string::npos) ++l.stale;
    if (!name.empty() && name.back() == '_') ++l.copies;
  }
  return l;
}

void WriteContent(const fs::path& dir, int version, const std::string& module) {
  std::mt19937_64 rng(1234);  // the same bytes in both versions, except where v2 changes them
  auto blob = [&](std::size_t n, const std::string& tag) {
    std::string s(n, '\0');
    for (char& c : s) c = char(rng() & 0xff);
    return s + tag;
  };
  const std::string v = "v" + std::to_string(version);
  for (int i = 0; i < 80; ++i) {
    const std::size_t size = 1024 + rng() % (48 * 1024);
    std::string bytes = blob(size, i < 50 ? v : "same");  // v2 changes the first 50
    if (version == 2 && i >= 75) continue;                // and drops the last 5
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.bin", i);
    (void)sprout::engine::WriteFileAtomic(dir / "mainapp/mainapp" / name, bytes);
  }
  for (int i = 0; i < 5; ++i)
    (void)sprout::engine::WriteFileAtomic(
        dir / ("mainapp/mainappraw/r" + std::to_string(i) + ".png"), blob(8192, "same"));
  if (version == 2)  // and adds 10
    for (int i = 0; i < 10; ++i)
      (void)sprout::engine::WriteFileAtomic(
          dir / ("mainapp/mainapp/new/n" + std::to_string(i) + ".bin"), blob(4096, v));
  for (const char* m : {"corelib", "syslib", "syscore"})
    (void)sprout::engine::WriteFileAtomic(
        dir / "mainapp/bytes" / (std::string(m) + ".module.bytes"),
        "SPROUTMETA " + std::string(m) + " " + v + "\n");
  // Data after the end of an ELF file is ignored by the loader: v2's module differs from v1's.
  (void)sprout::engine::WriteFileAtomic(dir / "mainapp/bytes/GameLogic.module.bytes",
                                        module + std::string(8, '\0') + v);
}

// ---------------------------------------------------------------- the soak

struct Counts {
  std::map<std::string, int> phase;  // where each kill landed
  int journalsLeft = 0, rolledForward = 0, rolledBack = 0, uninstalled = 0, discarded = 0;
  int damaged = 0, wrongRecovery = 0;
  int mixedAfterKill = 0, mixedOffline = 0, mixedOnline = 0, brokenJournals = 0;
  int offlineFailed = 0, onlineFailed = 0, converged = 0, stale = 0, completedBeforeKill = 0;
  int faults() const {
    return mixedAfterKill + mixedOffline + mixedOnline + brokenJournals + offlineFailed +
           onlineFailed + stale + wrongRecovery;
  }
};

class Soak {
 public:
  explicit Soak(Options o) : o_(std::move(o)), rng_(o_.seed) {}

  int Run() {
    if (!Setup()) return 2;
    for (int i = 0; i < o_.kills; ++i) Iteration(i);
    Print();
    return Passed() ? 0 : 1;
  }

  ~Soak() {
    if (serve_.pid > 0) {
      ::kill(serve_.pid, SIGTERM);
      waitpid(serve_.pid, nullptr, 0);
    }
    std::error_code ec;
    if (!o_.keep && !failedSetup_ && c_.faults() == 0)
      fs::remove_all(work_, ec);
    else
      std::printf("working folder kept: %s\n", work_.string().c_str());
  }

 private:
  // Returns false so that Setup can report and leave in one statement; the flag makes the
  // destructor keep the logs.
  bool Fail(const std::string& what) {
    std::fprintf(stderr, "sprout_soak: %s\n", what.c_str());
    failedSetup_ = true;
    return false;
  }

  bool Setup() {
    if (o_.work.empty()) {
      std::string tmpl = (fs::temp_directory_path() / "sprout-soak-XXXXXX").string();
      if (!mkdtemp(tmpl.data())) return Fail("cannot create a working folder");
      work_ = tmpl;
    } else {
      work_ = fs::absolute(o_.work);
      fs::create_directories(work_);
    }
    data_ = work_ / "data";
    auto module = sprout::engine::ReadFile(o_.module);
    if (!module) return Fail("cannot read the module " + o_.module);
    auto keys = sprout::engine::signature::GenerateEd25519();
    if (!keys) return Fail("cannot make a signing key");
    (void)sprout::engine::WriteFileAtomic(work_ / "private.pem", keys->privatePem);
    (void)sprout::engine::WriteFileAtomic(work_ / "public.pem", keys->publicPem);
    for (int v : {1, 2}) {
      const fs::path content = work_ / ("content" + std::to_string(v));
      WriteContent(content, v, *module);
      std::vector<std::string> args = {
          o_.sprout,       "publish",
          "--content",     content.string(),
          "--out",         (work_ / ("pub" + std::to_string(v))).string(),
          "--version",     "1",
          "--update-mode", "--test-local-url",
          "--time-out",    "300",
          "--sign-key",    (work_ / "private.pem").string(),
          "--quiet"};
      if (v == 2) args.push_back("--no-package");
      Proc p = Spawn(args, work_ / "publish.log", {});
      if (!Finish(p, 120) || p.code() != 0)
        return Fail("sprout publish failed:\n" + Slurp(work_ / "publish.log"));
    }
    v1_ = LoadVersion("v1", work_ / "pub1/cdn/android/production/1/mainapp.txt");
    v2_ = LoadVersion("v2", work_ / "pub2/cdn/android/production/1/mainapp.txt");

    serve_ = Spawn({o_.sprout, "serve", "--root", (work_ / "pub2/cdn").string(), "--port", "0",
                    "--quiet", "--delay-ms", "20"},
                   work_ / "serve.log", {});
    for (auto t0 = Clock::now(); url_.empty() && Since(t0) < 20;) {
      std::string log = Slurp(work_ / "serve.log");
      if (auto at = log.find(" on http://");
          at != std::string::npos && log.find('\n', at) != std::string::npos)
        url_ = log.substr(at + 4, log.find('\n', at) - at - 4);
      if (Poll(serve_)) return Fail("sprout serve ended:\n" + log);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (url_.empty()) return Fail("sprout serve did not start");

    // v1 installed, as the first start leaves it; and when that extraction runs.
    Reset(false);
    auto t0 = Clock::now();
    Proc first = Launch(false, false, "first");
    while (!Poll(first) && !Exists(data_ / "mainapp.txt")) {
      if (extractFrom_ < 0 && Extracting()) extractFrom_ = Since(t0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    extractTo_ = Since(t0);
    if (extractFrom_ < 0) extractFrom_ = 0;
    if (!Finish(first, 120) || first.code() != 0)
      return Fail("the first start failed:\n" + Slurp(Log("first")));
    if (Judge(data_, v1_, v2_).kind != TreeState::V1)
      return Fail("the first start did not install v1");
    fs::copy(data_, work_ / "v1-installed", fs::copy_options::recursive);

    // One update, uninterrupted, to learn where its download and swap lie in time.
    Reset(true);
    t0 = Clock::now();
    Proc cal = Launch(true, true, "calibration");
    double firstCopy = -1, journal = -1, journalGone = -1;
    while (!Poll(cal) && Since(t0) < 120) {
      if (firstCopy < 0 && Scan(data_).copies > 0) firstCopy = Since(t0);
      const bool j = Exists(data_ / "update.journal");
      if (j && journal < 0) journal = Since(t0);
      if (!j && journal >= 0 && journalGone < 0) journalGone = Since(t0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!Finish(cal, 120) || cal.code() != 0 || Judge(data_, v1_, v2_).kind != TreeState::V2)
      return Fail("the calibration update failed:\n" + Slurp(Log("calibration")));
    if (journal < 0 || firstCopy < 0)
      return Fail("the calibration update showed no download or no journal");
    downloadFrom_ = firstCopy;
    downloadTo_ = journal;
    swapSeconds_ = (journalGone > journal ? journalGone : Since(t0)) - journal;
    std::printf(
        "soak: %d kills, seed %llu; %zu files per version, %d changed or added; "
        "extraction %.2f-%.2f s, download %.2f-%.2f s, swap %.2f s (delay %d ms per step%s)\n",
        o_.kills, o_.seed, v2_.files.size(), Changed(), extractFrom_, extractTo_, downloadFrom_,
        downloadTo_, swapSeconds_, o_.delayMs, o_.noExchange ? ", two renames per file" : "");
    std::fflush(stdout);
    return true;
  }

  // The first start has begun to write the tree: a package copied in, or files unpacked.
  bool Extracting() const {
    for (const char* p :
         {"bytes.zip", "mainapp.zip", "mainappraw.zip", "bytes", "mainapp", "mainappraw"})
      if (Exists(data_ / p)) return true;
    return false;
  }

  int Changed() const {
    int n = 0;
    for (const auto& [rel, md5] : v2_.files) {
      auto it = v1_.files.find(rel);
      n += it == v1_.files.end() || it->second != md5;
    }
    return n;
  }

  Version LoadVersion(const std::string& name, const fs::path& list) {
    Version v;
    v.name = name;
    v.listText = WithoutTrailingNewlines(Slurp(list));
    v.files = ParseList(v.listText);
    return v;
  }

  fs::path Log(const std::string& what) const { return work_ / ("launch-" + what + ".log"); }

  void Reset(bool installed) {
    std::error_code ec;
    fs::remove_all(data_, ec);
    fs::remove_all(work_ / "cache", ec);
    if (installed)
      fs::copy(work_ / "v1-installed", data_, fs::copy_options::recursive, ec);
    else
      fs::create_directories(data_);
  }

  Proc Launch(bool online, bool widenSwap, const std::string& what) {
    std::vector<std::string> args = {o_.sprout,      "launch",
                                     "--package",    (work_ / "pub1/package").string(),
                                     "--data",       data_.string(),
                                     "--cache",      (work_ / "cache").string(),
                                     "--cdn",        url_,
                                     "--ads-config", url_ + "no-ads.json",
                                     "--public-key", (work_ / "public.pem").string(),
                                     "--timeout",    "120",
                                     "--verbose"};
    if (!online) args.push_back("--offline");
    std::vector<std::string> env;
    if (widenSwap) env.push_back("SPROUT_TEST_SWAP_DELAY_MS=" + std::to_string(o_.delayMs));
    if (o_.noExchange) env.push_back("SPROUT_TEST_NO_EXCHANGE=1");
    return Spawn(args, Log(what), env);
  }

  double Uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng_);
  }

  void Fault(int& counter, const std::string& what) {
    ++counter;
    std::printf("  FAULT (kill %d): %s\n", current_, what.c_str());
    std::fflush(stdout);
  }

  void Iteration(int i) {
    current_ = i + 1;
    static const char* kPhases[] = {"extraction", "download", "swap"};
    const std::string aim = kPhases[i % 3];
    Reset(aim != "extraction");
    auto t0 = Clock::now();
    Proc p = Launch(true, true, "killed");
    // Where a phase starts moves with the machine's load: wait for its first sign (a package
    // copied in, a downloaded copy, the journal), then kill at a random point of its length.
    auto startOf = [&](const std::function<bool()>& begun, double length) {
      while (!Poll(p) && !begun() && Since(t0) < 120)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      return Since(t0) + Uniform(0, length);
    };
    double at = 0;
    if (aim == "extraction")
      at = startOf([&] { return Extracting(); }, extractTo_ - extractFrom_);
    else if (aim == "download")
      at = startOf([&] { return Scan(data_).copies > 0; }, downloadTo_ - downloadFrom_);
    else
      at = startOf([&] { return Exists(data_ / "update.journal"); }, swapSeconds_);
    while (!Poll(p) && Since(t0) < at) std::this_thread::sleep_for(std::chrono::microseconds(500));
    const bool finishedFirst = Poll(p);
    Kill(p);

    // Where the kill landed, from what it left.
    const bool journal = Exists(data_ / "update.journal");
    const TreeState after = Judge(data_, v1_, v2_);
    std::string phase;
    if (finishedFirst)
      phase = "completed before the kill";
    else if (journal)
      phase = "swap";
    else if (after.kind == TreeState::NotInstalled)
      phase = Extracting() ? "extraction" : "before the extraction";
    else if (after.kind == TreeState::V1 && Scan(data_).copies > 0)
      phase = "download";
    else if (after.kind == TreeState::V2)
      phase = "after the swap";
    else
      phase = "before the download";
    ++c_.phase[phase];
    if (finishedFirst) ++c_.completedBeforeKill;

    std::optional<std::string> damaged;
    if (journal) {
      ++c_.journalsLeft;
      if (auto broken = BrokenJournalRule(data_, v1_, o_.noExchange))
        Fault(c_.brokenJournals, "journal after a kill: " + *broken);
      // Every other journal, so that both ways of the recovery run about as often.
      else if (c_.journalsLeft % 2 == 0 && (damaged = DamageAStagedCopy(data_, rng_)))
        ++c_.damaged;
    } else if (after.kind == TreeState::Mixed) {
      Fault(c_.mixedAfterKill,
            "mixed tree after a kill in " + phase + " without a journal: " + after.why);
    }

    // The next start is offline: it finishes the journal and hands over what is there.
    Proc offline = Launch(false, false, "offline");
    const bool ended = Finish(offline, 120);
    const std::string offlineLog = Slurp(Log("offline"));
    auto logged = [&](const char* what) {
      return offlineLog.find(std::string("unfinished update of mainapp ") + what) !=
             std::string::npos;
    };
    std::string recovery = "none";
    if (journal) {
      if (logged("completed"))
        recovery = "rolled forward", ++c_.rolledForward;
      else if (logged("rolled back"))
        recovery = "rolled back", ++c_.rolledBack;
      else if (logged("uninstalled"))
        recovery = "uninstalled", ++c_.uninstalled;
      else if (offlineLog.find("unreadable update journal") != std::string::npos)
        recovery = "discarded", ++c_.discarded;
    }
    const TreeState handed = Judge(data_, v1_, v2_);
    // A damaged copy can only go back: every old file was still there, so v1 comes back whole.
    if (damaged && (recovery != "rolled back" || handed.kind != TreeState::V1))
      Fault(c_.wrongRecovery, "after damage to " + *damaged + " the next start " + recovery +
                                  " and left " +
                                  (handed.kind == TreeState::V1   ? "v1"
                                   : handed.kind == TreeState::V2 ? "v2"
                                                                  : "no whole v1"));
    if (handed.kind == TreeState::Mixed || handed.kind == TreeState::NotInstalled)
      Fault(c_.mixedOffline,
            "offline start after a kill in " + phase + " left " +
                (handed.kind == TreeState::Mixed ? "a mixed tree: " + handed.why : "no app"));
    if (!ended || offline.code() != 0 ||
        offlineLog.find("game-logic module   loaded") == std::string::npos)
      Fault(c_.offlineFailed, "offline start after a kill in " + phase +
                                  " did not hand over the module (log " + Log("offline").string() +
                                  ")");
    if (Exists(data_ / "update.journal"))
      Fault(c_.brokenJournals, "a journal survived the offline start");

    // Then an online start brings it to v2, whatever the kill left.
    Proc online = Launch(true, false, "online");
    const bool onlineEnded = Finish(online, 120);
    const TreeState done = Judge(data_, v1_, v2_);
    if (done.kind != TreeState::V2)
      Fault(c_.mixedOnline, "the completed run after a kill in " + phase + " is not v2: " +
                                (done.kind == TreeState::Mixed ? done.why : "v1 or not installed"));
    else
      ++c_.converged;
    if (!onlineEnded || online.code() != 0)
      Fault(c_.onlineFailed, "the completed run after a kill in " + phase + " failed (log " +
                                 Log("online").string() + ")");
    const Leftovers left = Scan(data_);
    if (left.stale > 0 || left.copies > 0 || Exists(data_ / "update.journal") ||
        Exists(data_ / "update.swap"))
      Fault(c_.stale, std::to_string(left.stale) + " temporary file(s) and " +
                          std::to_string(left.copies) + " copies left after the completed run");
    if ((i + 1) % 10 == 0 || i + 1 == o_.kills) {
      std::printf("  %d/%d kills, %d fault(s)\n", i + 1, o_.kills, c_.faults());
      std::fflush(stdout);
    }
  }

  // No fault, and both ways of the recovery ran (with two journals or more to damage one of).
  bool Passed() {
    return c_.faults() == 0 && c_.phase["swap"] > 0 &&
           (c_.journalsLeft < 2 || (c_.rolledBack > 0 && c_.rolledForward > 0));
  }

  void Print() {
    auto n = [&](const char* k) { return c_.phase.count(k) ? c_.phase[k] : 0; };
    std::printf("soak summary (%d kills, seed %llu)\n", o_.kills, o_.seed);
    std::printf(
        "  kills per phase     extraction %d, download %d, swap %d; elsewhere %d (before the "
        "extraction %d, between extraction and download %d, after the swap %d, run already over "
        "%d)\n",
        n("extraction"), n("download"), n("swap"),
        n("before the extraction") + n("before the download") + n("after the swap") +
            n("completed before the kill"),
        n("before the extraction"), n("before the download"), n("after the swap"),
        n("completed before the kill"));
    std::printf(
        "  journals left       %d: rolled forward at the next start %d, rolled back %d, "
        "uninstalled %d, discarded %d\n",
        c_.journalsLeft, c_.rolledForward, c_.rolledBack, c_.uninstalled, c_.discarded);
    std::printf(
        "  damaged copies      %d (a staged copy damaged after the kill): %d not rolled back to "
        "v1\n",
        c_.damaged, c_.wrongRecovery);
    std::printf(
        "  mixed trees         %d (after a kill without a journal %d, handed over offline %d, "
        "after a completed run %d)\n",
        c_.mixedAfterKill + c_.mixedOffline + c_.mixedOnline, c_.mixedAfterKill, c_.mixedOffline,
        c_.mixedOnline);
    std::printf("  journal rules       %d broken\n", c_.brokenJournals);
    std::printf("  offline starts      %d handed over the module, %d failed\n",
                o_.kills - c_.offlineFailed, c_.offlineFailed);
    std::printf("  completed runs      %d converged to v2 exactly, %d failed\n", c_.converged,
                c_.onlineFailed);
    std::printf("  leftovers           %d run(s) left temporary files\n", c_.stale);
    std::printf("%s\n", Passed() ? "soak passed" : "SOAK FAILED");
  }

  Options o_;
  std::mt19937_64 rng_;
  fs::path work_, data_;
  std::string url_;
  Proc serve_;
  Version v1_, v2_;
  double extractFrom_ = -1, extractTo_ = 0, downloadFrom_ = 0, downloadTo_ = 0, swapSeconds_ = 0;
  Counts c_;
  int current_ = 0;
  bool failedSetup_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* what) -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "sprout_soak: %s needs a value\n%s", what, kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    auto number = [&](const char* what, long long lo, long long hi) {
      std::string v = value(what);
      long long n = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < lo || n > hi) {
        std::fprintf(stderr, "sprout_soak: %s must be a number from %lld to %lld, not '%s'\n", what,
                     lo, hi, v.c_str());
        std::exit(2);
      }
      return n;
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--sprout") {
      o.sprout = fs::absolute(value("--sprout")).string();
    } else if (a == "--module") {
      o.module = value("--module");
    } else if (a == "--kills") {
      o.kills = int(number("--kills", 1, 100000));
    } else if (a == "--seed") {
      o.seed = static_cast<unsigned long long>(number("--seed", 0, (1LL << 62)));
    } else if (a == "--delay-ms") {
      o.delayMs = int(number("--delay-ms", 1, 10000));
    } else if (a == "--work") {
      o.work = value("--work");
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--no-exchange") {
      o.noExchange = true;
    } else {
      std::fprintf(stderr, "sprout_soak: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (o.sprout.empty() || o.module.empty()) {
    std::fprintf(stderr, "sprout_soak: --sprout and --module are required\n%s", kUsage);
    return 2;
  }
  Soak soak(o);
  return soak.Run();
}
