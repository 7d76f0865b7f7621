// The process-wide guard around the tree (start-up recovery, swaps in flight) and the start-up
// housekeeping of temporary files.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/file_lock.h"
#include "sprout/update/update_journal.h"

namespace fs = std::filesystem;

namespace sprout::update_journal {

namespace {

std::atomic<int> g_busy{0};

// The swap, the install and the start-up recovery and housekeeping run on a serial lane of the
// shared pool: one at a time and in order (a swap never overlaps the recovery, and a swap's
// trash is deleted before the next swap starts), and never among the jobs a frame-synchronous
// test waits for each frame (a test holds a swap at one of its steps while frames run). No job of
// this lane waits for another job. The shared pool runs what is queued when it is destroyed at
// exit, so a program that ends normally finishes its swap.
engine::ThreadPool::Lane& SwapLane() {
  static engine::ThreadPool::Lane lane(engine::ThreadPool::Shared(), 1,
                                       engine::ThreadPool::Lane::Sync::Never);
  return lane;
}

// What this process knows of each data directory it has started up (main thread only).
struct Claim {
  Ownership state = Ownership::Unclaimed;
  std::unique_ptr<engine::FileLock> lock;  // while Owner
  std::string cacheDir;
  double deadline = 0;      // unscaled time at which a Waiting claim gives up
  std::string reason;       // why the lock is not ours
  bool unlockable = false;  // the lock file cannot be made or locked at all (no other owner)
};
std::map<std::string, Claim>& Claims() {
  static std::map<std::string, Claim> c;
  return c;
}

void RegisterReset() {
  static bool done = false;
  if (done) return;
  done = true;
  engine::World::OnReset([] {
    Claims().clear();  // releases the locks: each test starts from nothing
    SetSwapStepHookForTest(nullptr);
  });
}

bool ParseNumber(std::string_view text, long long* out) {
  if (text.empty()) return false;
  auto res = std::from_chars(text.data(), text.data() + text.size(), *out);
  return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

// The pid of a "<name>.tmp.<pid>.<n>" entry, or 0 when the name is not of that form.
long long TemporaryOwner(const std::string& name) {
  const std::size_t at = name.rfind(".tmp.");
  if (at == std::string::npos || at == 0) return 0;
  const std::string_view rest = std::string_view(name).substr(at + 5);
  const std::size_t dot = rest.find('.');
  long long pid = 0, n = 0;
  if (dot == std::string_view::npos || !ParseNumber(rest.substr(0, dot), &pid) ||
      !ParseNumber(rest.substr(dot + 1), &n) || pid <= 0)
    return 0;
  return pid;
}

bool ProcessAlive(long long pid) {
  if (pid == static_cast<long long>(::getpid())) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Counted by the job itself: the task waiting on a job may be stopped, the job never is.
struct BusyScope {
  BusyScope() = default;
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
  ~BusyScope() {
    g_busy.fetch_sub(1, std::memory_order_acq_rel);
    engine::Engine::Wake();
  }
};

// A directory shared with other programs (the default cache directory of a desktop build is
// /tmp) is never walked: names of our pattern there need not be ours.
bool SharedDirectory(const std::string& dir) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(dir, ec);
  if (ec) return true;
  for (const char* shared : {"/", "/tmp", "/var/tmp", "/dev/shm"})
    if (p == fs::path(shared)) return true;
  fs::path sys = fs::temp_directory_path(ec);
  return !ec && p == fs::weakly_canonical(sys, ec);
}

}  // namespace

int RemoveStaleTemporaries(const std::vector<std::string>& dirs) {
  std::vector<fs::path> stale;
  for (const std::string& dir : dirs) {
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec) || SharedDirectory(dir)) continue;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec),
        end;
    while (!ec && it != end) {
      const long long pid = TemporaryOwner(it->path().filename().string());
      if (pid != 0 && !ProcessAlive(pid)) {
        stale.push_back(it->path());
        std::error_code e2;
        if (it->is_directory(e2)) it.disable_recursion_pending();
      }
      it.increment(ec);
    }
  }
  int removed = 0;
  for (const fs::path& p : stale) {
    std::error_code ec;
    if (fs::remove_all(p, ec) > 0 && !ec) ++removed;
    if (ec) engine::Log::Warning("cannot delete " + p.string() + ": " + ec.message());
  }
  if (removed > 0)
    engine::Log::Info("removed " + std::to_string(removed) + " stale temporary file(s)");
  return removed;
}

namespace {

const std::string kLog = "AppUpdateAndDownload>> ";

// The owner's start: a journal left in D is finished before anything reads the tree, then the
// temporaries of processes that are gone are removed.
void BeginOwned(const std::string& dataDir, const std::string& cacheDir) {
  std::error_code ec;
  const bool pending = fs::exists(fs::symlink_status(fs::path(dataDir) / kJournalName, ec)) ||
                       fs::exists(fs::symlink_status(fs::path(dataDir) / kSwapDirName, ec)) ||
                       fs::exists(fs::symlink_status(fs::path(dataDir) / kInstallJournalName, ec));
  if (pending) {
    g_busy.fetch_add(1, std::memory_order_acq_rel);
    SwapLane().Submit([dataDir] {
      BusyScope busy;
      try {
        Recover(dataDir);
      } catch (const std::exception& e) {
        engine::Log::Error(std::string("AppUpdateAndDownload>> recovery failed: ") + e.what());
      } catch (...) {
        engine::Log::Error("AppUpdateAndDownload>> recovery failed");
      }
    });
  }
  // Not waited for: it touches only temporary files of processes that are gone.
  SwapLane().Submit([dataDir, cacheDir] { RemoveStaleTemporaries({dataDir, cacheDir}); });
}

std::string InUse(const std::string& dataDir) {
  const long pid = engine::FileLock::Holder(fs::path(dataDir) / kLockName);
  return "the data folder " + dataDir + " is in use by another process" +
         (pid > 0 ? " (pid " + std::to_string(pid) + ")" : std::string());
}

// Tries the lock once; true when the claim is settled (owned, or a guest for good).
bool TryClaim(const std::string& dataDir, Claim& c) {
  std::string why;
  switch (engine::FileLock::TryAcquire(fs::path(dataDir) / kLockName, &c.lock, &why)) {
    case engine::FileLock::Outcome::Acquired:
      if (c.state == Ownership::Waiting)
        engine::Log::Info(kLog + "the data folder " + dataDir + " is free now");
      c.state = Ownership::Owner;
      c.reason.clear();
      BeginOwned(dataDir, c.cacheDir);
      return true;
    case engine::FileLock::Outcome::Busy:
      c.reason = InUse(dataDir);
      return false;
    case engine::FileLock::Outcome::Unavailable:
      // Without a lock nothing keeps another process out, so nothing is changed.
      c.state = Ownership::Guest;
      c.unlockable = true;
      c.reason = "the data folder " + dataDir + " cannot be locked (" + why + ")";
      engine::Log::Warning(kLog + c.reason +
                           ": this process runs without changing it (no extraction, update, "
                           "recovery or install)");
      return true;
  }
  return true;
}

}  // namespace

void StartUp(const std::string& dataDir, const std::string& cacheDir) {
  RegisterReset();
  if (dataDir.empty()) return;
  Claim& c = Claims()[dataDir];
  if (c.state != Ownership::Unclaimed) return;
  c.cacheDir = cacheDir;
  if (TryClaim(dataDir, c)) return;
  c.state = Ownership::Waiting;
  c.deadline = engine::Time::unscaledTimeD() + kOwnershipWaitSeconds;
  engine::Log::Warning(kLog + c.reason + ": waiting up to " +
                       std::to_string(static_cast<int>(kOwnershipWaitSeconds)) + " s for it");
}

Ownership OwnershipOf(const std::string& dataDir) {
  auto it = Claims().find(dataDir);
  return it == Claims().end() ? Ownership::Unclaimed : it->second.state;
}

std::string GuestReason(const std::string& dataDir) {
  auto it = Claims().find(dataDir);
  return it != Claims().end() && it->second.state == Ownership::Guest ? it->second.reason : "";
}

bool HeldByAnother(const std::string& dataDir) {
  auto it = Claims().find(dataDir);
  return it != Claims().end() && it->second.state == Ownership::Guest && !it->second.unlockable;
}

bool InstalledWhole(const std::string& dataDir, const std::string& app) {
  const fs::path D = dataDir;
  std::error_code ec;
  auto exists = [&](const fs::path& p) { return fs::exists(fs::symlink_status(p, ec)); };
  return fs::is_regular_file(D / (app + ".txt"), ec) && fs::is_directory(D / app, ec) &&
         !exists(D / kJournalName) && !exists(D / kInstallJournalName);
}

engine::Task<> AwaitOwnership(std::string dataDir) {
  while (OwnershipOf(dataDir) == Ownership::Waiting) {
    co_await engine::SecondsRealtime(kOwnershipPollSeconds);
    // Looked up again: a World::Reset meanwhile forgets the claim.
    auto it = Claims().find(dataDir);
    if (it == Claims().end() || it->second.state != Ownership::Waiting) break;
    Claim& c = it->second;
    if (TryClaim(dataDir, c) || engine::Time::unscaledTimeD() < c.deadline) continue;
    c.state = Ownership::Guest;
    engine::Log::Warning(kLog + c.reason +
                         ": this process runs without changing it (no extraction, update, "
                         "recovery or install)");
  }
}

bool TreeBusy() { return g_busy.load(std::memory_order_acquire) > 0; }

engine::detail::WaitAwaiter WaitForTree() {
  return engine::UntilExternal([] { return !TreeBusy(); });
}

namespace {
// Runs `step` (a Swap or an Install) on the swap lane under the guard and yields its status; the
// trash it leaves is deleted by the same job afterwards.
engine::Task<engine::Status> RunGuarded(std::function<engine::Status(std::string* trash)> step) {
  struct Job {
    std::atomic<bool> done{false};
    engine::Status status;
  };
  auto job = std::make_shared<Job>();
  g_busy.fetch_add(1, std::memory_order_acq_rel);
  SwapLane().Submit([job, step = std::move(step)] {
    std::string trash;
    {
      BusyScope busy;
      try {
        job->status = step(&trash);
      } catch (const std::exception& e) {
        job->status = engine::Status::Error(engine::Status::Kind::IoError, e.what());
      } catch (...) {
        job->status = engine::Status::Error(engine::Status::Kind::IoError, "the swap failed");
      }
      job->done.store(true, std::memory_order_release);
    }
    // The swap is over and reported; freeing the old copies' blocks may take a while and holds
    // up no update that is waiting (only a later swap queued behind it starts after it).
    if (!trash.empty()) {
      std::error_code ec;
      fs::remove_all(trash, ec);
    }
  });
  auto finished = [job] { return job->done.load(std::memory_order_acquire); };
  co_await engine::UntilExternal(finished);
  co_return job->status;
}
}  // namespace

engine::Task<engine::Status> RunSwap(SwapRequest request) {
  return RunGuarded(
      [request = std::move(request)](std::string* trash) { return Swap(request, trash); });
}

engine::Task<engine::Status> RunInstall(InstallRequest request) {
  return RunGuarded(
      [request = std::move(request)](std::string* trash) { return Install(request, trash); });
}

}  // namespace sprout::update_journal
