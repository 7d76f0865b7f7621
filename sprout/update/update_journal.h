// The journaled swap that puts an update's verified copies in place, its recovery at start, and
// the start-up housekeeping of the data and cache directories.
//
// A swap replaces many files and then the app's list. Killed half-way, one rename per file would
// leave some files new and the rest (and the list) old, and the next offline start would hand
// that mix to the game. So, before the first rename, the swap durably writes a journal,
// D/update.journal, naming every copy (target + "_"), its target and digest, and the list to
// write (staged in D/update.swap/). Each replaced file changes places with its copy in one
// exchange (renameat2 RENAME_EXCHANGE), so the old file waits at the copy's name; on a file
// system without the exchange it is moved aside into D/update.swap/ first. Files are put in place
// folder by folder on the pool's workers. Once the new list is in place and the folders are
// synced, the old files move into D/update.swap/, and they go only once the journal is gone. A
// start that finds a journal finishes it: forward when every copy (and the staged list) is there
// and matches its digest, otherwise back (the old files return, by a second exchange or from
// D/update.swap/, and new copies go back to their temporary names for the next update to reuse).
// Either way the tree is one version, file for file; when not even that is possible (an old copy is
// gone) the app's list is removed, so the app counts as not installed (the main app is unpacked
// again) instead of being handed over mixed.
//
// Readers of the tree (extraction, an update, a sub-app download, the hand-over, the module
// loader) wait while TreeBusy(): a swap or the start-up recovery runs on a worker and cannot be
// stopped, so cancelling the task that waits on it does not end it.
//
// Test hook: the environment variable SPROUT_TEST_SWAP_DELAY_MS (off unless set to a positive
// number of milliseconds) makes the swap sleep after each of its steps (see
// SetSwapStepHookForTest), so a test can kill the process inside the swap. Tests in-process use
// SetSwapStepHookForTest instead. SPROUT_TEST_NO_EXCHANGE=1 makes the swap put files in place as
// on a file system without the exchange (two renames each), so the soak covers that way too.
//
// Threads: StartUp, TreeBusy, WaitForTree and RunSwap are main-thread calls; the jobs they start
// touch only the file system. Swap, Recover and RemoveStaleTemporaries are blocking and meant
// for workers.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/status.h"
#include "sprout/engine/core/task.h"

SPROUT_API_BEGIN

namespace sprout::update_journal {

inline constexpr const char* kJournalName = "update.journal";  // in D
inline constexpr const char* kSwapDirName = "update.swap";     // in D: the staged list, old copies
inline constexpr const char* kInstallJournalName = "install.journal";  // in D
// In D: "<prefix><pid>.<n>", one folder per whole install (see Install).
inline constexpr const char* kInstallStagingPrefix = "update.install.tmp.";

// Whether `rel` (relative to D) names one of the app's own state files rather than content:
// the preferences, the key-value database and its side files, the analytics log, the remote
// configuration, the advertising layer's D/sdk/, the trusted release metadata in D/trust/, the
// journals, the swap's and installs' areas, the lock file, and the temporaries of each. A list line
// or package entry naming one is refused like one that leaves D.
bool IsStateName(const std::string& rel);

struct SwapFile {
  std::string target;  // absolute path below D; the verified copy is target + "_"
  std::string md5;     // the copy's digest, as the list gives it
};

struct SwapRequest {
  std::string dataDir;  // D
  std::string app;
  std::vector<SwapFile> files;  // in list order
  std::string listPath;         // D/app.txt
  std::string listFile;  // the new list as a file in D (outside the swap's area), moved in as
                         // the list once every file is in place
};

// Puts the copies and the list in place (blocking). Refused with nothing replaced when a copy is
// missing or not a regular file, or a target cannot be replaced (a directory in the way, a path
// in the swap's own area). A rename that fails half-way puts the old files back and is reported;
// the list is not changed then. On success the moved-aside old copies are left in a trash
// folder whose path is returned in `trash` (empty when none), for the caller to delete later.
engine::Status Swap(const SwapRequest& request, std::string* trash);

enum class Recovery { Nothing, RolledForward, RolledBack, Uninstalled, Discarded };
const char* RecoveryName(Recovery r);

// Finishes a journal left in D (blocking): see the header comment, and Install's for
// D/install.journal. Leftovers of a swap that had not written its journal yet (D/update.swap/)
// are removed.
Recovery Recover(const std::string& dataDir);

// Removes temporary files of our own naming below each directory (blocking): "<name>.tmp.<pid>.<n>"
// from the atomic writer (which covers a download's "<file>_.tmp.<pid>.<n>") and a swap's old
// copies, whose process is gone. Never the files of this process or of another live process, and
// never the "<file>_" copies an update reuses. Returns how many entries were removed.
int RemoveStaleTemporaries(const std::vector<std::string>& dirs);

// ---- whole installs (a sub-app fetched as packages)
//
// The packages are unpacked into a fresh staging folder, `staging` + "/tree" mirroring D, while
// the installed app stays as it was. Install then switches the staged tree in under its own
// journal, D/install.journal: every folder named after the app (app, app + "raw", at any depth)
// replaces the installed one whole, every other file replaces its target singly; the old ones
// are moved aside into the staging folder, then the game's own files in the old folders (those
// neither version names, install_keep_internal.h) move into the new ones, and the app's list is
// written last. What the packages put in place is recorded as D/<app>.files, an entry like the
// others. A kill half-way is finished by the next start (Recover), forward when every staged
// entry is still there, otherwise back to the old folders with the game's files returned to
// them (the list goes when an old one is lost). So the app's folders are wholly old or wholly
// new, and the game's files are in exactly one of them.
struct InstallRequest {
  std::string dataDir;  // D
  std::string app;
  std::string staging;   // NewInstallStaging(D), the packages unpacked below staging + "/tree"
  std::string listPath;  // D/app.txt
  std::string listText;  // written as given once everything is in place
};

// A staging folder name of this process not used before: D/update.install.tmp.<pid>.<n>. The
// start-up housekeeping removes those of processes that are gone.
std::string NewInstallStaging(const std::string& dataDir);
// Switches the staged tree in (blocking). Refused with nothing replaced when the staged tree is
// missing or empty, an entry would land in the journal's own area or a target's folder cannot be
// made. When it returns, the staging folder (with the old copies, on success) is in `trash` for
// the caller to delete, unless a journal still needs it (it threw half-way, as a kill would).
engine::Status Install(const InstallRequest& request, std::string* trash);
// Runs Install on the swap lane under the guard, like RunSwap.
engine::Task<engine::Status> RunInstall(InstallRequest request);

// ---- the process-wide guard (main thread)
//
// One process owns a data directory at a time: the first call of StartUp for D takes an
// exclusive lock on D/sprout.lock (engine::FileLock), held until the process ends (or
// World::Reset). Only the owner recovers journals, cleans up, extracts, updates, installs or
// deletes. A process that finds the lock taken waits for it up to kOwnershipWaitSeconds (polled
// by AwaitOwnership, frame by frame), then goes on as a guest: it changes nothing in the tree and
// may only read an installed version that is whole (no journal in D says a swap is under way).
inline constexpr const char* kLockName = "sprout.lock";  // in D
inline constexpr float kOwnershipWaitSeconds = 5.0f;
inline constexpr float kOwnershipPollSeconds = 0.1f;

enum class Ownership {
  Unclaimed,  // StartUp has not been called for D
  Waiting,    // another process holds the lock; AwaitOwnership polls it until the time is up
  Owner,      // this process holds the lock
  Guest,      // the lock is another's (or cannot be taken at all): change nothing
};
Ownership OwnershipOf(const std::string& dataDir);
// Why this process is a guest in D, for log lines and summaries: "the data folder D is in use by
// another process (pid N)". Empty unless Guest.
std::string GuestReason(const std::string& dataDir);
// A guest because another process holds the lock (not because the lock file cannot be made, as
// on a read-only or full disk: then no one else need be there).
bool HeldByAnother(const std::string& dataDir);
// Whether a guest may run the app's installed version: its list and folder are there and no
// journal says that a swap or an install is changing them.
bool InstalledWhole(const std::string& dataDir, const std::string& app);
// Resumes once OwnershipOf(dataDir) is no longer Waiting (at once when it is not). StartUp first.
engine::Task<> AwaitOwnership(std::string dataDir);

// Called before anything reads the tree; the first call for a data directory takes its lock and,
// when it has it, finishes a journal left there (on a worker, TreeBusy() meanwhile) and then
// starts the housekeeping of the data and cache directories (on a worker, not waited for); a
// process that gets the lock later (AwaitOwnership) does the same then. Later calls do nothing.
void StartUp(const std::string& dataDir, const std::string& cacheDir);
// A swap or the start-up recovery is running.
bool TreeBusy();
// co_await WaitForTree(): resumes in the first frame after TreeBusy() turned false. Suspends for
// at least one frame, so callers test TreeBusy() first.
engine::detail::WaitAwaiter WaitForTree();
// Runs Swap on a worker under the guard and yields its status; the old copies are deleted by
// another worker job afterwards. The swap runs to its end even when the awaiting task is stopped.
engine::Task<engine::Status> RunSwap(SwapRequest request);

// Test seam: called on the swap's worker after each step, with the number of steps done: 0 once
// the journal is written, 1..N as each of the N files (for Install: entries) is put in place,
// (for Install: N + 1..N + K as each of the K kept entries of the game moves) then one more once
// the list is; the journal is removed after that. A hook that throws leaves the tree
// as a kill at that point would (Swap and Install do not catch). Cleared by World::Reset.
void SetSwapStepHookForTest(std::function<void(std::size_t done)> hook);

}  // namespace sprout::update_journal

SPROUT_API_END
