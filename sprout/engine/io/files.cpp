#include "sprout/engine/io/files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "sprout/engine/core/object.h"

namespace sprout::engine {

namespace fs = std::filesystem;

namespace {

std::string ErrnoText(const char* what, const fs::path& p, int err) {
  return std::string(what) + " " + p.string() + ": " + std::strerror(err);
}

Status IoError(std::string text) { return Status::Error(Status::Kind::IoError, std::move(text)); }

std::mutex& FaultMutex() {
  static std::mutex mu;
  return mu;
}
using PathFault = std::function<bool(const fs::path&)>;
PathFault& Fault() {  // writes
  static PathFault f;
  return f;
}
PathFault& SyncFault() {  // flushes
  static PathFault f;
  return f;
}
using RenameFault = std::function<bool(const fs::path&, const fs::path&)>;
RenameFault& RenameFaultSlot() {  // renames
  static RenameFault f;
  return f;
}
std::atomic<bool> g_exchangeUnsupported{false};  // the exchange seam
using FreeSpace = std::function<std::uint64_t(const fs::path&)>;
FreeSpace& FreeSpaceAnswer() {  // free-space queries
  static FreeSpace f;
  return f;
}
// Called outside the lock: a fault may take its time or set another.
bool Hits(const PathFault& slot, const fs::path& p) {
  PathFault f;
  {
    std::lock_guard<std::mutex> lock(FaultMutex());
    f = slot;
  }
  return f && f(p);
}
bool FaultHits(const fs::path& target) { return Hits(Fault(), target); }
// Every test seam is cleared by World::Reset, so each test starts from the real file system.
void ClearSeamsOnReset() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    World::OnReset([] {
      std::lock_guard<std::mutex> lock(FaultMutex());
      Fault() = nullptr;
      SyncFault() = nullptr;
      FreeSpaceAnswer() = nullptr;
      RenameFaultSlot() = nullptr;
      g_exchangeUnsupported = false;
    });
  });
}
void SetFault(PathFault& slot, PathFault fault) {
  ClearSeamsOnReset();
  std::lock_guard<std::mutex> lock(FaultMutex());
  slot = std::move(fault);
}

// Strips the empty last element "a/b/" normalises to, so element-wise comparison works.
fs::path Normal(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}

fs::path AbsoluteNormal(const fs::path& p) {
  if (p.is_absolute()) return Normal(p);
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return Normal(ec ? p : a);
}

bool HasPrefix(const fs::path& root, const fs::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

}  // namespace

namespace {
// The open directory `dir` for a flush, or the injected failure.
Status OpenForSync(const fs::path& dir, int* fd) {
  const fs::path d = dir.empty() ? fs::path(".") : dir;
  if (Hits(SyncFault(), d)) return IoError("cannot sync " + d.string() + ": injected I/O error");
  *fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (*fd < 0) return IoError(ErrnoText("cannot open", d, errno));
  return Status::Ok();
}
}  // namespace

Status SyncDirectory(const fs::path& dir) {
  int fd = -1;
  if (Status st = OpenForSync(dir, &fd); !st) return st;
  Status st;
  // Some file systems do not sync directories at all; their renames are as durable as they get.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP)
    st = IoError(ErrnoText("cannot sync", dir, errno));
  ::close(fd);
  return st;
}

std::uint64_t FreeDiskBytes(const fs::path& path) {
  FreeSpace answer;
  {
    std::lock_guard<std::mutex> lock(FaultMutex());
    answer = FreeSpaceAnswer();
  }
  if (answer) return answer(path);
  fs::path dir = path;
  std::error_code ec;
  while (!dir.empty() && !fs::exists(dir, ec)) {
    if (dir == dir.parent_path()) break;
    dir = dir.parent_path();
  }
  struct statvfs v;
  if (dir.empty() || ::statvfs(dir.c_str(), &v) != 0) return UINT64_MAX;
  return std::uint64_t(v.f_bavail) * std::uint64_t(v.f_frsize);
}

Status SyncFileSystem(const fs::path& dir) {
  int fd = -1;
  if (Status st = OpenForSync(dir, &fd); !st) return st;
  Status st;
  if (::syncfs(fd) != 0) st = IoError(ErrnoText("cannot flush the file system of", dir, errno));
  ::close(fd);
  return st;
}

Status SyncFileSystems(const std::vector<fs::path>& dirs) {
  std::vector<dev_t> done;
  Status first;
  for (const fs::path& dir : dirs) {
    struct stat st {};
    if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) continue;
    if (std::find(done.begin(), done.end(), st.st_dev) != done.end()) continue;
    done.push_back(st.st_dev);
    Status synced = SyncFileSystem(dir);
    if (first && !synced) first = synced;
  }
  return first;
}

void SetSyncFaultForTest(std::function<bool(const fs::path& dir)> fault) {
  SetFault(SyncFault(), std::move(fault));
}

Status RenamePath(const fs::path& from, const fs::path& to) {
  RenameFault fault;
  {
    std::lock_guard<std::mutex> lock(FaultMutex());
    fault = RenameFaultSlot();
  }
  if (fault && fault(from, to))
    return IoError("cannot rename " + from.string() + " to " + to.string() +
                   ": Input/output error (test fault)");
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec)
    return IoError("cannot rename " + from.string() + " to " + to.string() + ": " + ec.message());
  return Status::Ok();
}

Status ExchangePaths(const fs::path& a, const fs::path& b, bool* unsupported) {
  if (unsupported) *unsupported = false;
  RenameFault fault;
  {
    std::lock_guard<std::mutex> lock(FaultMutex());
    fault = RenameFaultSlot();
  }
  const std::string what = "cannot exchange " + a.string() + " and " + b.string();
  int err = 0;
  if (g_exchangeUnsupported)
    err = EINVAL;
  else if (fault && fault(a, b))
    return IoError(what + ": Input/output error (test fault)");
  else if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
    err = errno;
  if (err == 0) return Status::Ok();
  if (unsupported) *unsupported = err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
  return IoError(what + ": " + std::strerror(err));
}

void SetExchangeUnsupportedForTest(bool on) {
  ClearSeamsOnReset();
  g_exchangeUnsupported = on;
}

void SetRenameFaultForTest(std::function<bool(const fs::path& from, const fs::path& to)> fault) {
  ClearSeamsOnReset();
  std::lock_guard<std::mutex> lock(FaultMutex());
  RenameFaultSlot() = std::move(fault);
}

void SetFreeDiskBytesForTest(std::function<std::uint64_t(const fs::path& path)> answer) {
  ClearSeamsOnReset();
  std::lock_guard<std::mutex> lock(FaultMutex());
  FreeSpaceAnswer() = std::move(answer);
}

bool ReadFileChunks(const fs::path& path, const std::function<void(std::uint64_t)>& onSize,
                    const std::function<void(const char*, std::size_t)>& onChunk) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  if (onSize) onSize(static_cast<std::uint64_t>(st.st_size));
  // Small files (most of a file list) get a buffer of their own size, left uninitialised: zeroing
  // a large one for each of thousands of files cost more than reading them.
  constexpr std::size_t kMaxChunk = 256 * 1024;
  const std::size_t chunk =
      std::clamp<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 4096, kMaxChunk);
  auto buf = std::make_unique_for_overwrite<char[]>(chunk);
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    onChunk(buf.get(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

std::optional<std::string> ReadFile(const fs::path& path) {
  std::string out;
  bool ok = ReadFileChunks(
      path, [&out](std::uint64_t size) { out.reserve(static_cast<std::size_t>(size)); },
      [&out](const char* data, std::size_t n) { out.append(data, n); });
  if (!ok) return std::nullopt;
  return out;
}

AtomicFileWriter::~AtomicFileWriter() { Abort(); }

Status AtomicFileWriter::Open(const fs::path& target, bool createParents) {
  Abort();
  if (!target.has_filename()) {
    return IoError("not a file path: " + target.string());
  }
  fs::path dir = target.parent_path();
  if (createParents && !dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      return IoError("cannot create directory " + dir.string() + ": " + ec.message());
    }
  }
  // pid + counter keeps concurrent writers (threads or processes) off each other's temp files;
  // O_EXCL steps over a stale one left by a crash.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path temp = target;
    temp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      fd_ = fd;
      target_ = target;
      temp_ = std::move(temp);
      written_ = 0;
      return Status::Ok();
    }
    if (errno != EEXIST) {
      return IoError(ErrnoText("cannot create", temp, errno));
    }
  }
  return IoError("cannot create a temporary file next to " + target.string());
}

Status AtomicFileWriter::OpenAt(const fs::path& target, const fs::path& temp, std::uint64_t keep) {
  Abort();
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return IoError(ErrnoText("cannot create", temp, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || std::uint64_t(st.st_size) < keep) {
    ::close(fd);
    return IoError("cannot keep " + std::to_string(keep) + " bytes of " + temp.string() +
                   ": it holds fewer");
  }
  if (::ftruncate(fd, off_t(keep)) != 0 || ::lseek(fd, off_t(keep), SEEK_SET) < 0) {
    Status st = IoError(ErrnoText("cannot resize", temp, errno));
    ::close(fd);
    return st;
  }
  fd_ = fd;
  target_ = target;
  temp_ = temp;
  written_ = std::size_t(keep);
  return Status::Ok();
}

void AtomicFileWriter::Release() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  temp_.clear();
}

Status AtomicFileWriter::Write(std::string_view bytes) {
  if (fd_ < 0) {
    return IoError("write to a writer that is not open");
  }
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      Status st = IoError(ErrnoText("cannot write", temp_, errno));
      Abort();
      return st;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    written_ += static_cast<std::size_t>(n);
  }
  return Status::Ok();
}

Status AtomicFileWriter::Commit(bool durable) {
  if (fd_ < 0) {
    return IoError("commit of a writer that is not open");
  }
  if (FaultHits(target_)) {
    // Leave what a crash half-way through the write would leave.
    if (::ftruncate(fd_, static_cast<off_t>(written_ / 2)) != 0) {
      // The injected failure is reported either way.
    }
    ::close(fd_);
    fd_ = -1;
    temp_.clear();
    return IoError("injected write failure for " + target_.string());
  }
  if (durable && ::fsync(fd_) != 0) {
    Status st = IoError(ErrnoText("cannot sync", temp_, errno));
    Abort();
    return st;
  }
  if (::close(fd_) != 0) {
    fd_ = -1;
    Status st = IoError(ErrnoText("cannot close", temp_, errno));
    Abort();
    return st;
  }
  fd_ = -1;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    Status st = IoError(ErrnoText("cannot rename into place", target_, errno));
    Abort();
    return st;
  }
  temp_.clear();
  // The new content is in place either way; a directory that did not sync may lose the rename
  // in a power cut, which the caller hears about.
  if (durable) return SyncDirectory(target_.parent_path());
  return Status::Ok();
}

void AtomicFileWriter::Abort() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

Status WriteFileAtomic(const fs::path& path, std::string_view bytes) {
  AtomicFileWriter w;
  if (auto st = w.Open(path); !st) return st;
  if (auto st = w.Write(bytes); !st) return st;
  return w.Commit(true);
}

namespace {

// How much one kernel copy or read moves before the stop flag is looked at again.
constexpr std::size_t kCopySlice = std::size_t(16) << 20;
constexpr std::size_t kCopyBuffer = std::size_t(1) << 20;

// Errors that say "this way of copying does not apply to these files": the next way is tried.
// A full disk, an I/O error or a read-only target are real failures and end the copy.
bool NotApplicable(int err) {
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTTY ||
         err == EBADF;
}

class SourceFile {
 public:
  explicit SourceFile(const fs::path& p) : fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~SourceFile() {
    if (fd >= 0) ::close(fd);
  }
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  int fd;
};

struct Copying {
  const fs::path& from;
  const fs::path& temp;
  const CopyOptions& options;
  std::uint64_t written = 0;

  bool Stopped() const { return options.progress && options.progress->stop.load(); }
  void Moved(std::uint64_t n) {
    written += n;
    if (options.progress) options.progress->copied.fetch_add(n);
  }
  Status StopStatus() const { return IoError("the copy of " + from.string() + " was stopped"); }

  // True when the kernel moved the file (it may have moved part of it and left the rest);
  // false with `st` ok when the rest is for read and write.
  bool Kernel(int in, int out, Status& st) {
    for (;;) {
      if (Stopped()) return st = StopStatus(), true;
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kCopySlice, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (NotApplicable(errno)) return false;
        st = IoError(ErrnoText("cannot copy", from, errno));
        return true;
      }
      // A pseudo-file announces a size and gives the kernel nothing: read it instead.
      if (n == 0) return written > 0;
      Moved(std::uint64_t(n));
    }
  }

  Status ReadWrite(int in, int out) {
    std::vector<char> buffer(kCopyBuffer);
    for (;;) {
      if (Stopped()) return StopStatus();
      ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return IoError(ErrnoText("cannot read", from, errno));
      if (n == 0) return Status::Ok();
      for (ssize_t done = 0; done < n;) {
        ssize_t w = ::write(out, buffer.data() + done, std::size_t(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return IoError(ErrnoText("cannot write", temp, errno));
        done += w;
      }
      Moved(std::uint64_t(n));
    }
  }
};

}  // namespace

Status CopyFileWhole(const fs::path& from, const fs::path& to, const CopyOptions& options) {
  SourceFile in(from);
  if (in.fd < 0)
    return Status::Error(Status::Kind::NotFound, ErrnoText("cannot read", from, errno));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return IoError(ErrnoText("cannot read", from, errno));
  if (S_ISDIR(st.st_mode))
    return Status::Error(Status::Kind::NotFound, "cannot read " + from.string() + ": a folder");
  AtomicFileWriter w;
  if (Status opened = w.Open(to); !opened) return opened;
  Copying c{from, w.tempPath(), options};
  Status result;
  // Only a regular file with a size is worth the kernel's ways: a pipe, a device or a
  // pseudo-file of size 0 is read.
  bool done = false;
  const bool sized = S_ISREG(st.st_mode) && st.st_size > 0;
  if (sized && options.best == CopyMethod::Clone && ::ioctl(w.fd_, FICLONE, in.fd) == 0) {
    // The clone shares all blocks; the offsets did not move, so the file offset is set for a
    // tail the source may have grown meanwhile.
    c.Moved(std::uint64_t(st.st_size));
    if (::lseek(in.fd, st.st_size, SEEK_SET) < 0 || ::lseek(w.fd_, st.st_size, SEEK_SET) < 0)
      result = IoError(ErrnoText("cannot copy", from, errno));
  } else if (sized && options.best == CopyMethod::Clone && !NotApplicable(errno)) {
    result = IoError(ErrnoText("cannot copy", from, errno));
    done = true;
  }
  if (!done && result && sized && options.best != CopyMethod::ReadWrite)
    done = c.Kernel(in.fd, w.fd_, result);
  if (!done && result) result = c.ReadWrite(in.fd, w.fd_);
  if (result && options.emptyIsError && c.written == 0)
    result = Status::Error(Status::Kind::NotFound, "nothing read from " + from.string());
  if (!result) {
    w.Abort();
    return result;
  }
  w.written_ = std::size_t(c.written);
  return w.Commit(false);
}

void SetWriteFaultForTest(std::function<bool(const fs::path& target)> fault) {
  SetFault(Fault(), std::move(fault));
}

bool IsInside(const fs::path& root, const fs::path& path) {
  return HasPrefix(AbsoluteNormal(root), AbsoluteNormal(path));
}

std::optional<fs::path> SafeJoin(const fs::path& root, const fs::path& relative) {
  if (relative.empty() || relative.has_root_path()) return std::nullopt;
  if (relative.native().find('\0') != std::string::npos) return std::nullopt;
  for (const fs::path& part : relative)
    if (part == "..") return std::nullopt;
  fs::path rel = Normal(relative);
  if (rel.empty() || rel == ".") return std::nullopt;
  fs::path base = Normal(root);
  fs::path joined = Normal(base / rel);
  // With no ".." left this holds by construction; checked anyway as the last line of defence.
  if (!HasPrefix(AbsoluteNormal(base), AbsoluteNormal(joined)) ||
      AbsoluteNormal(base) == AbsoluteNormal(joined))
    return std::nullopt;
  return joined;
}

}  // namespace sprout::engine
