// The journaled swap and its recovery. See update_journal.h for the rules; the comments here
// say why each step sits where it does.

#include "sprout/update/update_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "sprout/engine/core/log.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/host/analytics_client.h"
#include "sprout/host/remote_config_client.h"
#include "sprout/update/folder_work_internal.h"
#include "sprout/update/install_keep_internal.h"

namespace fs = std::filesystem;
using sprout::engine::Status;

namespace sprout::update_journal {

namespace {

constexpr int kJournalVersion = 1;
constexpr const char* kStagedList = "list";
const std::string kLog = "AppUpdateAndDownload>> ";

// One replaced (or added) file. Paths are relative to D, so a journal survives the data directory
// moving, and every path read back is checked to stay inside D.
struct Entry {
  std::string rel;
  std::string md5;
  bool replaces = false;  // a file was at the target when the journal was written
  // Where the old file goes: D/update.swap/<n>, or, when the journal exchanges, the copy's own
  // name (target + "_"), which the exchange gives it.
  std::string aside;
  std::uint64_t ino = 0;  // exchanging: the copy's inode number (see NewAtTarget)
};

struct Journal {
  std::string app;
  std::string listRel;  // D/app.txt
  std::string listMd5;  // of the staged list
  // Each replaced file changes places with its copy in one exchange, instead of going aside into
  // D/update.swap/ first (a file system without the exchange).
  bool exchange = false;
  std::vector<Entry> files;
  // Not kept: every file and the list are in place, so the old copies at the copies' names go.
  mutable bool placed = false;
};

Status Refused(std::string text) { return Status::Error(Status::Kind::Refused, std::move(text)); }
Status IoError(std::string text) { return Status::Error(Status::Kind::IoError, std::move(text)); }

bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

bool IsFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

std::string Digest(const fs::path& p) {
  return IsFile(p) ? engine::Md5::OfFile(p).value_or("") : "";
}

Status Rename(const fs::path& from, const fs::path& to) { return engine::RenamePath(from, to); }

void Remove(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
  if (ec) engine::Log::Error(kLog + "cannot delete " + p.string() + ": " + ec.message());
}

// A rename is durable only once its directory is synced. The downloaded copies are written
// without fsync (each is checked by digest before use); one flush of each file system they live
// on makes all of them durable before the journal names them. A flush that fails (an I/O error)
// fails the swap there, with nothing replaced: a journal naming copies that never reached the
// disk would roll "forward" onto files that a power cut leaves empty.
Status FlushBeforeJournal(const fs::path& D, std::vector<fs::path> dirs) {
  dirs.insert(dirs.begin(), D);
  Status st = engine::SyncFileSystems(dirs);
  return st.Prefixed("the new files did not reach the disk, nothing was replaced: ");
}

// Writes the journal; one that failed to become durable (its folder did not sync) is taken out
// again, so nothing names copies that are not swapped.
Status WriteJournal(const fs::path& path, const std::string& text) {
  Status st = engine::WriteFileAtomic(path, text);
  if (!st) {
    std::error_code ec;
    fs::remove(path, ec);
  }
  return st;
}

// Syncs the folders the renames touched. False (logged) when one did not sync: its renames may
// not survive a power cut, so the journal that can redo them stays for the next start.
bool SyncTouched(const std::set<fs::path>& dirs) {
  bool ok = true;
  for (const fs::path& d : dirs)
    if (Status st = engine::SyncDirectory(d); !st) {
      engine::Log::Error(kLog + st.message() + "; the journal stays for the next start");
      ok = false;
    }
  return ok;
}

std::string Temp(const fs::path& D, const Entry& e) { return (D / e.rel).string() + "_"; }

std::uint64_t InodeOf(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? std::uint64_t(st.st_ino) : 0;
}

// An exchanging journal's replaced file: whether the exchange happened, i.e. the new copy is at
// the target and the old file at the copy's name. Both names hold a file before and after, so
// the names alone cannot tell. The journal records the copy's inode number, which an exchange
// keeps with the file: one lstat answers, with no step records to write per file and no file to
// read. Only when neither name has that inode (a file system that renumbers) does the content
// decide: the target matching the new digest is the new copy (when old and new are alike,
// either answer leaves the same bytes in place).
bool NewAtTarget(const Entry& e, const fs::path& D) {
  const fs::path target = D / e.rel;
  if (const std::uint64_t ino = InodeOf(target); ino != 0 && ino == e.ino) return true;
  if (const std::uint64_t ino = InodeOf(Temp(D, e)); ino != 0 && ino == e.ino) return false;
  return Digest(target) == e.md5;
}

// The journal's files by folder, in order of first appearance: the unit of the swap's workers.
struct Folder {
  fs::path dir;
  std::vector<std::size_t> entries;
};
std::vector<Folder> Folders(const Journal& j, const fs::path& D) {
  std::vector<Folder> folders;
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < j.files.size(); ++i) {
    fs::path dir = (D / j.files[i].rel).parent_path();
    auto [it, added] = index.try_emplace(dir.string(), folders.size());
    if (added) folders.push_back({std::move(dir), {}});
    folders[it->second].entries.push_back(i);
  }
  return folders;
}

// The swap's and installs' own entries in D.
bool InSwapArea(const std::string& top) {
  return top == kJournalName || top == kInstallJournalName || top == kSwapDirName ||
         top.starts_with(std::string(kSwapDirName) + ".tmp.") ||
         top.starts_with(kInstallStagingPrefix);
}

}  // namespace

bool IsStateName(const std::string& rel) {
  std::string top = fs::path(rel).lexically_normal().generic_string();
  top = top.substr(0, top.find('/'));
  // The advertising layer keeps its downloads below D/sdk/; update/ never includes ads/. The
  // signed release metadata the client trusts lives in D/trust/ (trust/release_trust.h).
  if (top == "sdk" || top == "trust" || InSwapArea(top)) return true;
  const std::string files[] = {engine::PlayerPrefs::kFileName,
                               "data.db",
                               "data.db-journal",
                               "data.db-wal",
                               "data.db-shm",
                               host::AnalyticsClient::kFileName,
                               host::RemoteConfigClient::kFileName,
                               kJournalName,
                               kInstallJournalName,
                               kLockName};
  for (const std::string& f : files)
    if (top == f || top.starts_with(f + ".tmp.")) return true;
  return false;
}

namespace {

// `abs` relative to D, when it lies strictly below it.
std::optional<std::string> RelativeTo(const fs::path& D, const std::string& abs) {
  const std::string root = D.string();
  if (abs.size() <= root.size() + 1 || abs.compare(0, root.size(), root) != 0 ||
      abs[root.size()] != '/')
    return std::nullopt;
  std::string rel = abs.substr(root.size() + 1);
  if (!engine::SafeJoin(D, rel)) return std::nullopt;
  return rel;
}

std::string ToJson(const Journal& j) {
  nlohmann::json doc;
  doc["version"] = kJournalVersion;
  doc["app"] = j.app;
  if (j.exchange) doc["exchange"] = true;
  doc["list"] = {{"target", j.listRel},
                 {"staged", std::string(kSwapDirName) + "/" + kStagedList},
                 {"md5", j.listMd5}};
  nlohmann::json files = nlohmann::json::array();
  for (const Entry& e : j.files) {
    files.push_back(
        {{"target", e.rel}, {"md5", e.md5}, {"replaces", e.replaces}, {"aside", e.aside}});
    if (j.exchange && e.replaces) files.back()["ino"] = e.ino;
  }
  doc["files"] = std::move(files);
  return doc.dump(1);
}

// A journal whose shape or paths are not what Swap writes is not acted on.
std::optional<Journal> FromJson(const std::string& text, const fs::path& D, std::string* why) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  auto relOk = [&](const std::string& rel) { return engine::SafeJoin(D, rel).has_value(); };
  try {
    if (!doc.is_object() || doc.value("version", 0) != kJournalVersion) {
      *why = "not a journal of this version";
      return std::nullopt;
    }
    Journal j;
    j.app = doc.at("app").get<std::string>();
    j.exchange = doc.value("exchange", false);
    j.listRel = doc.at("list").at("target").get<std::string>();
    j.listMd5 = doc.at("list").at("md5").get<std::string>();
    if (!relOk(j.listRel) || IsStateName(j.listRel)) {
      *why = "list path outside the data directory";
      return std::nullopt;
    }
    for (const auto& f : doc.at("files")) {
      Entry e;
      e.rel = f.at("target").get<std::string>();
      e.md5 = f.at("md5").get<std::string>();
      e.replaces = f.at("replaces").get<bool>();
      e.aside = f.at("aside").get<std::string>();
      e.ino = f.value("ino", std::uint64_t(0));
      const bool asideOk = j.exchange && e.replaces
                               ? e.aside == e.rel + "_"
                               : e.aside.starts_with(std::string(kSwapDirName) + "/");
      if (!relOk(e.rel) || IsStateName(e.rel) || !relOk(e.aside) || !asideOk) {
        *why = "file path outside the data directory: " + e.rel;
        return std::nullopt;
      }
      j.files.push_back(std::move(e));
    }
    return j;
  } catch (const std::exception& e) {
    *why = e.what();
    return std::nullopt;
  }
}

std::mutex& HookMutex() {
  static std::mutex m;
  return m;
}
std::function<void(std::size_t)>& Hook() {
  static std::function<void(std::size_t)> h;
  return h;
}

bool HookSet() {
  std::lock_guard<std::mutex> lock(HookMutex());
  return bool(Hook());
}

// Whether the file system of `area` (D's) exchanges two names in one step: asked once a swap, of
// an empty file and the staged list, which the exchange and its undo leave as they were.
bool CanExchange(const fs::path& area) {
  // The soak's runs of the two-rename way on a file system that has the exchange.
  static const bool refused = [] {
    const char* v = std::getenv("SPROUT_TEST_NO_EXCHANGE");
    return v && std::strcmp(v, "1") == 0;
  }();
  if (refused) return false;
  const fs::path probe = area / "exchange.probe", list = area / kStagedList;
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  bool unsupported = false;
  bool ok = engine::ExchangePaths(probe, list, &unsupported).ok();
  if (ok && !engine::ExchangePaths(probe, list)) {
    // Cannot happen short of a failing disk; the staged list is the probe's name now.
    ::rename(probe.c_str(), list.c_str());
    ok = false;
  }
  ::unlink(probe.c_str());
  if (!ok && !unsupported) engine::Log::Warning(kLog + "the exchange probe failed; renaming");
  return ok;
}

// After each file put in place: the test seam, else the soak's delay from the environment.
void AfterStep(std::size_t done) {
  std::function<void(std::size_t)> hook;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    hook = Hook();
  }
  if (hook) {
    hook(done);
    return;
  }
  static const long delayMs = [] {
    const char* v = std::getenv("SPROUT_TEST_SWAP_DELAY_MS");
    long ms = 0;
    if (v) std::from_chars(v, v + std::strlen(v), ms);
    return ms;
  }();
  if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
}

std::string TrashName(const fs::path& D) {
  static std::atomic<unsigned> counter{0};
  return (D / (std::string(kSwapDirName) + ".tmp." + std::to_string(::getpid()) + "." +
               std::to_string(counter++)))
      .string();
}

// The new state is on disk: sync what the renames touched, then drop the journal. The old copies
// are moved out of the way in one rename, so the next swap starts clean and their deletion (slow
// for large files) can happen later.
void Settle(const Journal& j, const fs::path& D, std::string* trash) {
  // The files' folders are synced by the workers, folder by folder; once a folder is synced, the
  // old files that an exchange left at its copies' names move into the swap's area (the new
  // version is durable there, and a leftover would pass for a copy to reuse), which goes to the
  // trash with them. A rename costs far less than freeing a file's blocks, which the trash's
  // deletion does later. Until the journal is gone a kill still rolls forward: the new copies are
  // at their targets.
  const std::vector<Folder> folders = Folders(j, D);
  const bool dropOld = j.exchange && j.placed;
  std::atomic<bool> synced{true};
  (void)ForEachGroup(
      folders.size(),
      [&](std::size_t g) {
        if (!SyncTouched({folders[g].dir})) {
          synced = false;
          return Status::Ok();
        }
        if (dropOld)
          for (std::size_t i : folders[g].entries)
            if (j.files[i].replaces)  // gone already when a recovery redoes this
              (void)::rename(Temp(D, j.files[i]).c_str(),
                             (D / kSwapDirName / std::to_string(i)).c_str());
        return Status::Ok();
      },
      /*serial=*/false);
  if (!synced || !SyncTouched({(D / j.listRel).parent_path(), D / kSwapDirName})) return;
  Remove(D / kJournalName);
  if (Status st = engine::SyncDirectory(D); !st) engine::Log::Error(kLog + st.message());
  if (!Exists(D / kSwapDirName)) return;
  std::string bin = TrashName(D);
  if (Rename(D / kSwapDirName, bin)) {
    if (trash)
      *trash = bin;
    else {
      std::error_code ec;
      fs::remove_all(bin, ec);
    }
  } else {
    std::error_code ec;
    fs::remove_all(D / kSwapDirName, ec);
  }
}

// Whether every new copy and the new list are there as the journal names them.
bool CanRollForward(const Journal& j, const fs::path& D) {
  for (const Entry& e : j.files) {
    const fs::path temp = Temp(D, e), target = D / e.rel;
    bool ok =
        j.exchange && e.replaces ? Digest(NewAtTarget(e, D) ? target : fs::path(temp)) == e.md5
        : IsFile(temp)
            ? Digest(temp) == e.md5
            : (IsFile(target) && (!e.replaces || Exists(D / e.aside)) && Digest(target) == e.md5);
    if (!ok) {
      engine::Log::Warning(kLog + "unfinished update: the copy of " + target.string() +
                           " is missing or does not match");
      return false;
    }
  }
  const fs::path staged = D / kSwapDirName / kStagedList;
  return IsFile(staged) ? Digest(staged) == j.listMd5 : Digest(D / j.listRel) == j.listMd5;
}

Status RollForward(const Journal& j, const fs::path& D) {
  for (const Entry& e : j.files) {
    const fs::path temp = Temp(D, e), target = D / e.rel;
    if (j.exchange && e.replaces) {
      if (!NewAtTarget(e, D))
        if (Status st = engine::ExchangePaths(temp, target); !st) return st;
      continue;
    }
    if (!IsFile(temp)) continue;  // already in place
    if (e.replaces && Exists(target) && !Exists(D / e.aside))
      if (Status st = Rename(target, D / e.aside); !st) return st;
    if (Status st = Rename(temp, target); !st) return st;
  }
  const fs::path staged = D / kSwapDirName / kStagedList;
  if (IsFile(staged))
    if (Status st = Rename(staged, D / j.listRel); !st) return st;
  j.placed = true;
  return Status::Ok();
}

// Puts every moved-aside file back and takes added ones out again; a new copy that is already
// in place goes back to its temporary name, where the next update finds and reuses it. False
// when some old file cannot be restored.
bool RollBack(const Journal& j, const fs::path& D) {
  bool intact = true;
  for (auto it = j.files.rbegin(); it != j.files.rend(); ++it) {
    const Entry& e = *it;
    const fs::path temp = Temp(D, e), target = D / e.rel, aside = D / e.aside;
    auto keepNewCopy = [&] {
      if (!Exists(temp) && Digest(target) == e.md5 && Rename(target, temp)) return;
      Remove(target);
    };
    if (j.exchange && e.replaces) {
      // A second exchange puts the old file back and the new copy at its name for reuse.
      if (!NewAtTarget(e, D)) continue;
      if (!IsFile(temp) || !engine::ExchangePaths(target, temp)) {
        engine::Log::Error(kLog + "unfinished update: the old copy of " + target.string() +
                           " is lost");
        intact = false;
      }
    } else if (Exists(aside)) {
      if (Exists(target)) keepNewCopy();
      if (!Rename(aside, target)) intact = false;
    } else if (!e.replaces) {
      if (Exists(target) && !Exists(temp)) keepNewCopy();
    } else if (!Exists(target) || (!Exists(temp) && Digest(target) == e.md5)) {
      // The old file was moved and is gone: this file cannot go back.
      engine::Log::Error(kLog + "unfinished update: the old copy of " + target.string() +
                         " is lost");
      intact = false;
    }
  }
  return intact;
}

}  // namespace

const char* RecoveryName(Recovery r) {
  switch (r) {
    case Recovery::Nothing:
      return "nothing";
    case Recovery::RolledForward:
      return "rolled forward";
    case Recovery::RolledBack:
      return "rolled back";
    case Recovery::Uninstalled:
      return "uninstalled";
    case Recovery::Discarded:
      return "discarded";
  }
  return "?";
}

void SetSwapStepHookForTest(std::function<void(std::size_t)> hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  Hook() = std::move(hook);
}

namespace {
// After the rollback of a journal, at start or after a failed rename: the list stays as it was,
// or, when the old tree could not be restored, goes, so the app is not taken as installed.
Recovery AfterRollBack(bool intact, const std::string& what, const std::string& app,
                       const std::string& listRel, const fs::path& D) {
  if (!intact) {
    engine::Log::Error(kLog + "the " + what + " of " + app + " cannot be put back; " + listRel +
                       " is removed so the app is installed again");
    Remove(D / listRel);
  }
  return intact ? Recovery::RolledBack : Recovery::Uninstalled;
}

Recovery FinishBackwards(const Journal& j, const fs::path& D, std::string* trash) {
  const Recovery r = AfterRollBack(RollBack(j, D), "files", j.app, j.listRel, D);
  Settle(j, D, trash);
  return r;
}

// The start of a swap or an install: a journal left here is finished first, as it would be
// overwritten with its old copies' places lost.
fs::path Begin(const std::string& dataDir, std::string* trash) {
  trash->clear();
  const fs::path D = dataDir;
  if (Exists(D / kJournalName) || Exists(D / kInstallJournalName)) Recover(dataDir);
  return D;
}
}  // namespace

namespace {
Recovery RecoverInstall(const std::string& dataDir);  // below, with the whole installs

// How a start finishes one kind of journal J (a swap's, an install's): forward when everything
// new is there, otherwise back; one it cannot read is removed unacted on, with `area`.
template <class J>
struct JournalKind {
  const char* what;  // "update", "install": for the log lines
  std::optional<J> (*parse)(const std::string& text, const fs::path& D, std::string* why);
  bool (*canForward)(const J&, const fs::path& D);
  Status (*forward)(const J&, const fs::path& D);
  void (*settle)(const J&, const fs::path& D, std::string* trash);
  Recovery (*backwards)(const J&, const fs::path& D, std::string* trash);
};

template <class J>
Recovery FinishJournal(const fs::path& D, const fs::path& journalPath, const fs::path& area,
                       const JournalKind<J>& kind) {
  const std::string what = kind.what;
  std::string why;
  std::optional<J> j;
  if (auto text = engine::ReadFile(journalPath))
    j = kind.parse(*text, D, &why);
  else
    why = "cannot read it";
  if (!j) {
    engine::Log::Error(kLog + "unreadable " + what + " journal " + journalPath.string() + " (" +
                       why + "), removed");
    Remove(journalPath);
    if (!area.empty()) {
      std::error_code ec;
      fs::remove_all(area, ec);
    }
    return Recovery::Discarded;
  }
  if (kind.canForward(*j, D)) {
    Status st = kind.forward(*j, D);
    if (st) {
      kind.settle(*j, D, nullptr);
      engine::Log::Info(kLog + "unfinished " + what + " of " + j->app + " completed");
      return Recovery::RolledForward;
    }
    engine::Log::Error(kLog + "unfinished " + what + " of " + j->app + ": " + st.message());
  }
  Recovery r = kind.backwards(*j, D, nullptr);
  engine::Log::Warning(kLog + "unfinished " + what + " of " + j->app + " " + RecoveryName(r));
  return r;
}

// Puts each entry in place (what was there goes aside first), then runs `between` (when given),
// then the staged list; a failure half-way is rolled back. The test seam runs after each step.
template <class J, class E>
Status PutInPlace(const J& j, const std::vector<E>& entries, const fs::path& D,
                  fs::path (*staged)(const fs::path& D, const J& j, const E& e),
                  const fs::path& stagedList, const JournalKind<J>& kind, std::string* trash,
                  Status (*between)(const J&, const fs::path& D, std::size_t* done) = nullptr) {
  Status st;
  std::size_t done = 0;
  AfterStep(done);
  for (const E& e : entries) {
    if (e.replaces) st = Rename(D / e.rel, D / e.aside);
    if (st) st = Rename(staged(D, j, e), D / e.rel);
    if (!st) break;
    AfterStep(++done);
  }
  if (st && between) st = between(j, D, &done);
  if (st) st = Rename(stagedList, D / j.listRel);
  if (st) AfterStep(++done);
  if (!st) {
    engine::Log::Error(kLog + st.message());
    kind.backwards(j, D, trash);
    return st;
  }
  kind.settle(j, D, trash);
  return Status::Ok();
}

const JournalKind<Journal> kSwapKind = {"update",    FromJson, CanRollForward,
                                        RollForward, Settle,   FinishBackwards};

Recovery RecoverSwap(const std::string& dataDir) {
  const fs::path D = dataDir;
  const fs::path journalPath = D / kJournalName;
  if (!Exists(journalPath)) {
    // A swap that died before its journal was written has replaced nothing.
    if (Exists(D / kSwapDirName)) {
      std::error_code ec;
      fs::remove_all(D / kSwapDirName, ec);
    }
    return Recovery::Nothing;
  }
  return FinishJournal(D, journalPath, D / kSwapDirName, kSwapKind);
}
}  // namespace

Recovery Recover(const std::string& dataDir) {
  // At most one of the two is there (both run on the one serial swap lane), but a start finishes
  // whichever it finds.
  const Recovery installed = RecoverInstall(dataDir);
  const Recovery swapped = RecoverSwap(dataDir);
  return swapped != Recovery::Nothing ? swapped : installed;
}

Status Swap(const SwapRequest& r, std::string* trash) {
  const fs::path D = Begin(r.dataDir, trash);

  // Everything that can be checked is checked before anything is touched: a swap that cannot
  // complete fails here with nothing replaced.
  Journal j;
  j.app = r.app;
  std::set<std::string> seen;
  for (const SwapFile& f : r.files) {
    auto rel = RelativeTo(D, f.target);
    if (!rel || IsStateName(*rel))
      return Refused("cannot replace " + f.target + ": not a content path");
    if (!seen.insert(*rel).second) continue;  // a list naming a file twice: one copy serves both
    // One lstat of each name: all the swap needs to know, the copy's inode number included.
    struct stat copySt {
    }, targetSt{};
    const std::string copy = f.target + "_";
    if (::lstat(copy.c_str(), &copySt) != 0 || !S_ISREG(copySt.st_mode))
      return Refused("the copy of " + f.target + " is missing");
    const bool present = ::lstat(f.target.c_str(), &targetSt) == 0;
    if (present && S_ISDIR(targetSt.st_mode))
      return Refused("cannot replace " + f.target + ": a directory is in the way");
    if (present && !S_ISREG(targetSt.st_mode) && !S_ISLNK(targetSt.st_mode))
      return Refused("cannot replace " + f.target + ": not a file");
    Entry e;
    e.rel = *rel;
    e.md5 = f.md5;
    e.replaces = present;
    e.ino = std::uint64_t(copySt.st_ino);
    e.aside = std::string(kSwapDirName) + "/" + std::to_string(j.files.size());
    j.files.push_back(std::move(e));
  }
  auto listRel = RelativeTo(D, r.listPath);
  if (!listRel || IsStateName(*listRel))
    return Refused("cannot write " + r.listPath + ": not a list path");
  {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(r.listPath, ec)))
      return Refused("cannot write " + r.listPath + ": a directory is in the way");
  }
  j.listRel = *listRel;
  // The list is never held in memory: it is a file already (a list names up to a million files).
  auto listFileRel = RelativeTo(D, r.listFile);
  if (!listFileRel || InSwapArea(*listFileRel) || !IsFile(r.listFile))
    return Refused("the new list " + r.listFile + " is missing");
  if (auto md5 = engine::Md5::OfFile(r.listFile))
    j.listMd5 = *md5;
  else
    return Refused("cannot read the new list " + r.listFile);

  const fs::path area = D / kSwapDirName;
  auto abandon = [&](Status st) {
    std::error_code ec;
    fs::remove_all(area, ec);
    return st;
  };
  {
    std::error_code ec;
    fs::remove_all(area, ec);
    fs::create_directories(area, ec);
    if (ec) return IoError("cannot create " + area.string() + ": " + ec.message());
  }
  {
    std::error_code ec;
    fs::rename(r.listFile, area / kStagedList, ec);
    if (ec) return abandon(IoError("cannot stage " + r.listFile + ": " + ec.message()));
  }
  const std::vector<Folder> folders = Folders(j, D);
  std::vector<fs::path> copyDirs;
  for (const Folder& f : folders) copyDirs.push_back(f.dir);
  Status st = FlushBeforeJournal(D, std::move(copyDirs));
  if (!st) return abandon(st);
  const bool anyReplaced =
      std::any_of(j.files.begin(), j.files.end(), [](const Entry& e) { return e.replaces; });
  if (anyReplaced && CanExchange(area)) {
    j.exchange = true;
    for (Entry& e : j.files)
      if (e.replaces) e.aside = e.rel + "_";
  }
  if (st = WriteJournal(D / kJournalName, ToJson(j)); !st) return abandon(st);

  // From here on a kill leaves a journal that the next start finishes. Each folder's files go in
  // place on one worker, folders side by side; a kill leaves any mix of files done, which the
  // journal covers as it covers one file at a time. A test's step hook runs them in list order,
  // one at a time, so its steps name fixed files.
  std::atomic<std::size_t> done{0};
  AfterStep(0);
  st = ForEachGroup(
      folders.size(),
      [&](std::size_t g) {
        for (std::size_t i : folders[g].entries) {
          const Entry& e = j.files[i];
          const fs::path target = D / e.rel;
          Status placed;
          if (j.exchange && e.replaces)
            placed = engine::ExchangePaths(Temp(D, e), target);
          else {
            if (e.replaces) placed = Rename(target, D / e.aside);
            if (placed) placed = Rename(Temp(D, e), target);
          }
          if (!placed) return placed;
          AfterStep(++done);
        }
        return Status::Ok();
      },
      /*serial=*/HookSet());
  if (st) st = Rename(area / kStagedList, D / j.listRel);
  if (!st) {
    engine::Log::Error(kLog + st.message());
    FinishBackwards(j, D, trash);
    return st;
  }
  j.placed = true;
  AfterStep(++done);
  Settle(j, D, trash);
  return Status::Ok();
}

// ---------------------------------------------------------------- whole installs

namespace {

constexpr const char* kStagedTree = "tree";
constexpr const char* kStagedOld = "old";

struct Placed {
  std::string rel;        // target, relative to D
  bool replaces = false;  // something was at the target when the journal was written
  std::string aside;      // where that goes: <staging>/old/<n>, relative to D
};

struct InstallJournal {
  std::string app;
  std::string stagingRel;
  std::string listRel;
  std::string listMd5;
  std::vector<Placed> entries;
  std::vector<Kept> kept;  // the game's own entries in the old folders, moved into the new ones
};

bool IsStagingName(const std::string& rel) {
  return rel.starts_with(kInstallStagingPrefix) && rel.find('/') == std::string::npos;
}

void RemoveAll(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  if (ec) engine::Log::Error(kLog + "cannot delete " + p.string() + ": " + ec.message());
}

// The entries of a staged tree, in name order: a folder named after the app is one entry, any
// other folder is descended, a file is one entry. Links are never followed (unpacking makes none).
void CollectStaged(const fs::path& tree, const fs::path& rel, const std::string& app,
                   std::vector<std::string>* out) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(tree / rel, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const fs::path r = rel / name;
    const auto st = fs::symlink_status(tree / r, ec);
    if (fs::is_directory(st) && name != app && name != app + "raw")
      CollectStaged(tree, r, app, out);
    else if (fs::is_directory(st) || fs::is_regular_file(st))
      out->push_back(r.string());
  }
}

std::string InstallToJson(const InstallJournal& j) {
  nlohmann::json doc;
  doc["version"] = kJournalVersion;
  doc["app"] = j.app;
  doc["staging"] = j.stagingRel;
  doc["list"] = {{"target", j.listRel}, {"md5", j.listMd5}};
  nlohmann::json entries = nlohmann::json::array();
  for (const Placed& e : j.entries)
    entries.push_back({{"target", e.rel}, {"replaces", e.replaces}, {"aside", e.aside}});
  doc["entries"] = std::move(entries);
  nlohmann::json kept = nlohmann::json::array();
  for (const Kept& k : j.kept) kept.push_back({{"entry", k.entry}, {"path", k.sub}});
  doc["kept"] = std::move(kept);
  return doc.dump(1);
}

std::optional<InstallJournal> InstallFromJson(const std::string& text, const fs::path& D,
                                              std::string* why) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  auto contentOk = [&](const std::string& rel) {
    return engine::SafeJoin(D, rel).has_value() && !IsStateName(rel);
  };
  try {
    if (!doc.is_object() || doc.value("version", 0) != kJournalVersion) {
      *why = "not a journal of this version";
      return std::nullopt;
    }
    InstallJournal j;
    j.app = doc.at("app").get<std::string>();
    j.stagingRel = doc.at("staging").get<std::string>();
    j.listRel = doc.at("list").at("target").get<std::string>();
    j.listMd5 = doc.at("list").at("md5").get<std::string>();
    if (!IsStagingName(j.stagingRel) || !engine::SafeJoin(D, j.stagingRel) ||
        !contentOk(j.listRel)) {
      *why = "staging or list path outside the data directory";
      return std::nullopt;
    }
    const std::string oldDir = j.stagingRel + "/" + kStagedOld + "/";
    for (const auto& f : doc.at("entries")) {
      Placed e;
      e.rel = f.at("target").get<std::string>();
      e.replaces = f.at("replaces").get<bool>();
      e.aside = f.at("aside").get<std::string>();
      if (!contentOk(e.rel) || !e.aside.starts_with(oldDir) || !engine::SafeJoin(D, e.aside)) {
        *why = "entry path outside the data directory: " + e.rel;
        return std::nullopt;
      }
      j.entries.push_back(std::move(e));
    }
    // A kept path stays inside its entry's folder, old and new.
    for (const auto& k : doc.value("kept", nlohmann::json::array())) {
      Kept kept{k.at("entry").get<std::size_t>(), k.at("path").get<std::string>()};
      if (kept.entry >= j.entries.size() || !j.entries[kept.entry].replaces ||
          !engine::SafeJoin(D / j.entries[kept.entry].rel, kept.sub) ||
          !engine::SafeJoin(D / j.entries[kept.entry].aside, kept.sub)) {
        *why = "kept path outside its folder: " + kept.sub;
        return std::nullopt;
      }
      j.kept.push_back(std::move(kept));
    }
    return j;
  } catch (const std::exception& e) {
    *why = e.what();
    return std::nullopt;
  }
}

fs::path Staged(const fs::path& D, const InstallJournal& j, const Placed& e) {
  return D / j.stagingRel / kStagedTree / e.rel;
}
fs::path StagedList(const fs::path& D, const InstallJournal& j) {
  return D / j.stagingRel / kStagedList;
}

bool IsDir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

// Once every entry is in place, the game's own entries go from the old folders (aside) into the
// new ones, a step each; one already moved (before a kill) is passed over.
Status KeepForward(const InstallJournal& j, const fs::path& D, std::size_t* done) {
  for (const Kept& k : j.kept) {
    const Placed& e = j.entries[k.entry];
    if (!IsDir(D / e.aside) || !IsDir(D / e.rel)) continue;
    if (Status st = MoveKept(D, e.aside + "/" + k.sub, e.rel + "/" + k.sub); !st) return st;
    if (done) AfterStep(++*done);
  }
  return Status::Ok();
}

// Before the old folders go back: the game's entries return into them, where an old folder was
// moved aside. False when one cannot: the new folder holding it must not be deleted.
bool KeepBack(const InstallJournal& j, const fs::path& D) {
  bool ok = true;
  for (auto it = j.kept.rbegin(); it != j.kept.rend(); ++it) {
    const Placed& e = j.entries[it->entry];
    if (!IsDir(D / e.aside)) continue;  // never moved: the old folder holds it still
    if (Status st = MoveKept(D, e.rel + "/" + it->sub, e.aside + "/" + it->sub); !st) {
      engine::Log::Error(kLog + "unfinished install: " + st.message());
      ok = false;
    }
  }
  return ok;
}

// Staged entries leave the staging folder as they are put in place; what is still staged has
// not been touched.
bool CanInstallForward(const InstallJournal& j, const fs::path& D) {
  for (const Placed& e : j.entries) {
    if (Exists(Staged(D, j, e))) continue;
    if (!Exists(D / e.rel) || (e.replaces && !Exists(D / e.aside))) {
      engine::Log::Warning(kLog + "unfinished install: the new copy of " + (D / e.rel).string() +
                           " is missing");
      return false;
    }
  }
  return IsFile(StagedList(D, j)) ? Digest(StagedList(D, j)) == j.listMd5
                                  : Digest(D / j.listRel) == j.listMd5;
}

Status InstallForward(const InstallJournal& j, const fs::path& D) {
  for (const Placed& e : j.entries) {
    const fs::path staged = Staged(D, j, e), target = D / e.rel;
    if (!Exists(staged)) continue;  // already in place
    if (e.replaces && Exists(target) && !Exists(D / e.aside))
      if (Status st = Rename(target, D / e.aside); !st) return st;
    if (Status st = Rename(staged, target); !st) return st;
  }
  if (Status st = KeepForward(j, D, nullptr); !st) return st;
  if (IsFile(StagedList(D, j)))
    if (Status st = Rename(StagedList(D, j), D / j.listRel); !st) return st;
  return Status::Ok();
}

// Puts every moved-aside entry back and takes new ones out; false when an old one is lost.
bool InstallBack(const InstallJournal& j, const fs::path& D) {
  bool intact = true;
  for (auto it = j.entries.rbegin(); it != j.entries.rend(); ++it) {
    const Placed& e = *it;
    const fs::path staged = Staged(D, j, e), target = D / e.rel, aside = D / e.aside;
    if (Exists(aside)) {
      if (Exists(target)) RemoveAll(target);
      if (!Rename(aside, target)) intact = false;
    } else if (!e.replaces) {
      if (!Exists(staged) && Exists(target)) RemoveAll(target);  // added by the install
    } else if (!Exists(target)) {
      // Moved aside (never before its journal), and gone from there.
      engine::Log::Error(kLog + "unfinished install: the old copy of " + target.string() +
                         " is lost");
      intact = false;
    }
    // Otherwise the old entry was never moved and is still in place.
  }
  return intact;
}

void SettleInstall(const InstallJournal& j, const fs::path& D, std::string* trash) {
  std::set<fs::path> dirs;
  for (const Placed& e : j.entries) dirs.insert((D / e.rel).parent_path());
  dirs.insert((D / j.listRel).parent_path());
  if (!SyncTouched(dirs)) return;
  Remove(D / kInstallJournalName);
  if (Status st = engine::SyncDirectory(D); !st) engine::Log::Error(kLog + st.message());
  if (trash)
    *trash = (D / j.stagingRel).string();
  else
    RemoveAll(D / j.stagingRel);
}

Recovery InstallBackwards(const InstallJournal& j, const fs::path& D, std::string* trash) {
  if (!KeepBack(j, D)) {
    // Taking the new folders out now would delete the game's files they hold; the journal
    // stays, and the next start finishes it instead (forward when everything new is there).
    engine::Log::Error(kLog + "the install of " + j.app + " stays journaled for the next start");
    return Recovery::RolledBack;
  }
  const Recovery r = AfterRollBack(InstallBack(j, D), "folders", j.app, j.listRel, D);
  SettleInstall(j, D, trash);
  return r;
}

const JournalKind<InstallJournal> kInstallKind = {
    "install", InstallFromJson, CanInstallForward, InstallForward, SettleInstall, InstallBackwards};

Recovery RecoverInstall(const std::string& dataDir) {
  const fs::path D = dataDir;
  const fs::path journalPath = D / kInstallJournalName;
  if (!Exists(journalPath)) return Recovery::Nothing;  // staging folders alone: housekeeping
  // An unreadable journal names no staging folder to trust; the housekeeping removes it.
  return FinishJournal(D, journalPath, fs::path(), kInstallKind);
}

}  // namespace

std::string NewInstallStaging(const std::string& dataDir) {
  static std::atomic<unsigned> counter{0};
  return (fs::path(dataDir) / (std::string(kInstallStagingPrefix) + std::to_string(::getpid()) +
                               "." + std::to_string(counter++)))
      .string();
}

Status Install(const InstallRequest& r, std::string* trash) {
  const fs::path D = Begin(r.dataDir, trash);

  // Everything that can be checked is checked before anything is touched.
  InstallJournal j;
  j.app = r.app;
  auto stagingRel = RelativeTo(D, r.staging);
  if (!stagingRel || !IsStagingName(*stagingRel))
    return Refused("cannot install " + r.app + ": " + r.staging + " is not a staging folder");
  j.stagingRel = *stagingRel;
  // Until the journal names it, nothing needs the staging folder: a refusal hands it back.
  *trash = r.staging;
  const fs::path S = r.staging, tree = S / kStagedTree;
  std::vector<std::string> rels;
  CollectStaged(tree, {}, r.app, &rels);
  if (rels.empty()) return Refused("cannot install " + r.app + ": nothing was unpacked");
  // What this install puts in place is recorded beside the list, so the next one can tell the
  // game's own files from this version's.
  const std::string recordRel = r.app + kRecordSuffix;
  if (Exists(tree / recordRel))
    return Refused("cannot install " + (D / recordRel).string() + ": not a content path");
  if (Status st = WriteRecord(tree, tree / recordRel); !st) return st;
  rels.push_back(recordRel);
  auto listRel = RelativeTo(D, r.listPath);
  if (!listRel || IsStateName(*listRel))
    return Refused("cannot write " + r.listPath + ": not a list path");
  j.listRel = *listRel;
  j.listMd5 = engine::Md5::OfBytes(r.listText);
  for (const std::string& rel : rels) {
    if (IsStateName(rel) || rel == j.listRel)
      return Refused("cannot install " + (D / rel).string() + ": not a content path");
    std::error_code ec;
    fs::create_directories((D / rel).parent_path(), ec);
    if (ec) return IoError("cannot install " + (D / rel).string() + ": " + ec.message());
    Placed e;
    e.rel = rel;
    e.replaces = Exists(D / rel);
    e.aside = j.stagingRel + "/" + kStagedOld + "/" + std::to_string(j.entries.size());
    j.entries.push_back(std::move(e));
  }
  const OldNames old = OldNames::Read(D, recordRel, j.listRel);
  for (std::size_t i = 0; i < j.entries.size(); ++i)
    if (j.entries[i].replaces)
      if (Status st = FindKept(D, j.entries[i].rel, Staged(D, j, j.entries[i]), old, i, &j.kept);
          !st)
        return st;
  {
    std::error_code ec;
    fs::create_directories(S / kStagedOld, ec);
    if (ec) return IoError("cannot create " + (S / kStagedOld).string() + ": " + ec.message());
  }
  engine::AtomicFileWriter staged;
  Status st = staged.Open(StagedList(D, j), false);
  if (st) st = staged.Write(r.listText);
  if (st) st = staged.Commit(false);
  if (!st) return st;
  // The unpacked files were written without fsync: flushed before the journal names them.
  if (st = FlushBeforeJournal(D, {S}); !st) return st;
  if (st = WriteJournal(D / kInstallJournalName, InstallToJson(j)); !st) return st;
  // From here on a kill leaves a journal that the next start finishes, from the staging folder.
  trash->clear();
  return PutInPlace<InstallJournal, Placed>(j, j.entries, D, Staged, StagedList(D, j), kInstallKind,
                                            trash, KeepForward);
}

}  // namespace sprout::update_journal
