// Small file helpers: whole-file reads, atomic whole-file writes and path containment.
//
// Every file the engine or the system writes as a whole goes through AtomicFileWriter (or
// WriteFileAtomic): bytes go to a temporary name in the target's directory and are renamed into
// place, so a reader (or a restart after a crash) sees either the old file or the new one, never
// a torn mix. A crash may leave a "<name>.tmp.*" file behind; readers never look at those.
//
// IsInside and SafeJoin are lexical: they do not follow links on disk. Callers that write below
// a root they do not fully control (zip extraction) check existing links themselves.
//
// All functions are thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/status.h"

SPROUT_API_BEGIN

namespace sprout::engine {

// Reads a regular file in chunks: `onSize` (when given) learns its size first, then `onChunk`
// receives the bytes in order. False when it is missing, not a regular file or unreadable.
bool ReadFileChunks(const std::filesystem::path& path,
                    const std::function<void(std::uint64_t)>& onSize,
                    const std::function<void(const char*, std::size_t)>& onChunk);

// The whole content of a regular file, or nullopt when it is missing or cannot be read.
std::optional<std::string> ReadFile(const std::filesystem::path& path);

// Writes `bytes` to `path` atomically: temporary file in the same directory, fsync, rename,
// fsync of the directory. Missing parent directories are created. On failure leaves any
// previous file untouched and says why.
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes);

// Makes the renames and creations in `dir` durable (fsync of the directory). A file system that
// does not sync directories (EINVAL) counts as done; any other failure (EIO) is reported, as the
// renames may then not survive a power loss.
Status SyncDirectory(const std::filesystem::path& dir);

// Flushes everything written to the file system that holds `dir` to the disk (syncfs): one
// flush for many files written without fsync. Blocks until the disk has it; not for a frame.
// An error means some of it may never reach the disk (an I/O error on the way).
Status SyncFileSystem(const std::filesystem::path& dir);

// SyncFileSystem once for each file system among `dirs` (a folder below another may be a mount
// of its own). Missing folders are skipped; the first failure is returned after all were tried.
Status SyncFileSystems(const std::vector<std::filesystem::path>& dirs);

// Bytes an unprivileged writer may still write on the file system that holds `path` (or its
// nearest existing parent); UINT64_MAX when that cannot be read (unknown counts as unlimited).
std::uint64_t FreeDiskBytes(const std::filesystem::path& path);

struct CopyOptions;  // below

// Streams one file into place atomically. Open, Write as often as needed, Commit. Destroying an
// uncommitted writer removes its temporary file and leaves the target as it was.
// Not thread-safe: one writer is used by one thread at a time.
class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Creates the temporary file next to `target` (creating parent directories when asked).
  Status Open(const std::filesystem::path& target, bool createParents = true);
  // Writes to the caller's `temp` instead (a resumable partial copy): its first `keep` bytes
  // stay, anything past them is cut, and writing goes on after them. The parent must exist.
  Status OpenAt(const std::filesystem::path& target, const std::filesystem::path& temp,
                std::uint64_t keep);
  // A failed write drops the temporary file; the writer is then closed.
  Status Write(std::string_view bytes);
  // Renames the temporary file over the target. With `durable`, the data and the directory
  // entry are fsynced first (slower; whole documents want it, bulk unpacking does not).
  Status Commit(bool durable = true);
  // Drops the temporary file; the target stays as it was.
  void Abort();
  // Closes the temporary file and leaves it where it is (a partial copy to resume later).
  void Release();

  const std::filesystem::path& tempPath() const { return temp_; }

 private:
  friend Status CopyFileWhole(const std::filesystem::path& from, const std::filesystem::path& to,
                              const CopyOptions& options);
  int fd_ = -1;
  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::size_t written_ = 0;
};

// How CopyFileWhole may move the bytes, best first: a reflink (FICLONE, the file system shares
// the blocks), the kernel's copy_file_range, then plain read and write. Each falls back to the
// next where the file systems or the source do not support it.
enum class CopyMethod { Clone, Kernel, ReadWrite };

// Progress and stop of a copy that runs on a worker while another thread watches it.
struct CopyProgress {
  std::atomic<std::uint64_t> copied{0};
  std::atomic<bool> stop{false};  // set by the watcher: the copy ends, the target stays as it was
};

struct CopyOptions {
  CopyMethod best = CopyMethod::Clone;  // the first method tried
  bool emptyIsError = false;            // a source that yields no bytes is NotFound
  CopyProgress* progress = nullptr;     // optional; outlives the call
};

// Copies `from` to `to` atomically (a temporary file next to `to`, renamed into place, not
// fsynced: bulk copies flush once later). Missing parent directories are created. On any failure
// (unreadable source, full disk, read-only target, a stop) the target stays as it was, no
// temporary file is left behind and the status says why. Blocks: for a worker. Thread-safe.
Status CopyFileWhole(const std::filesystem::path& from, const std::filesystem::path& to,
                     const CopyOptions& options = {});

// Test seam: when set and it returns true for a target, writes to that target stop half-way
// through, as if the process had died there: the temporary file stays behind, the target is not
// replaced and the write reports failure. Cleared by World::Reset.
void SetWriteFaultForTest(std::function<bool(const std::filesystem::path& target)> fault);

// Test seam: when set and it returns true for a folder, SyncDirectory and SyncFileSystem of it
// report an I/O error instead of flushing, as a failing disk would. Cleared by World::Reset.
void SetSyncFaultForTest(std::function<bool(const std::filesystem::path& dir)> fault);

// Renames `from` to `to` (same file system), with the cause on failure.
Status RenamePath(const std::filesystem::path& from, const std::filesystem::path& to);
// Swaps the names of `a` and `b` in one step (renameat2 RENAME_EXCHANGE; same file system,
// both present). `unsupported` (when given) is set when the file system has no such exchange
// (EINVAL, ENOSYS, EOPNOTSUPP): nothing changed, and two renames must do instead. The rename
// fault seam below applies to it as well.
Status ExchangePaths(const std::filesystem::path& a, const std::filesystem::path& b,
                     bool* unsupported = nullptr);
// Test seam: while on, ExchangePaths answers as a file system without the exchange would.
// Cleared by World::Reset.
void SetExchangeUnsupportedForTest(bool on);
// Test seam: when set and it returns true for a rename, RenamePath fails with an I/O error and
// changes nothing, as a real failed rename would (a device gone, a busy mount point). Cleared by
// World::Reset.
void SetRenameFaultForTest(
    std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)> fault);

// Test seam: when set, FreeDiskBytes answers with it instead of asking the file system, so a
// full disk can be shown without mounting one. Cleared by World::Reset.
void SetFreeDiskBytesForTest(
    std::function<std::uint64_t(const std::filesystem::path& path)> answer);

// True when `path`, lexically normalised, is `root` or lies below it. A relative path is taken
// relative to the current directory, like the file system would.
bool IsInside(const std::filesystem::path& root, const std::filesystem::path& path);

// `root / relative` when `relative` is a plain relative path that stays below root: refuses an
// empty path, an absolute path, any ".." segment, an embedded NUL, and anything that would not
// lie strictly below root after lexical normalisation ("." segments are dropped).
std::optional<std::filesystem::path> SafeJoin(const std::filesystem::path& root,
                                              const std::filesystem::path& relative);

}  // namespace sprout::engine

SPROUT_API_END
