#include "sprout/engine/io/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "sprout/engine/io/files.h"

namespace sprout::engine {

namespace fs = std::filesystem;

FileLock::Outcome FileLock::TryAcquire(const fs::path& path, std::unique_ptr<FileLock>* lock,
                                       std::string* why) {
  lock->reset();
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  bool writable = true;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int err = errno;
    // A read-only (or full) disk still lets an existing lock file be locked for reading.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    writable = false;
    if (fd < 0) {
      if (why) *why = "cannot open " + path.string() + ": " + std::strerror(err);
      return Outcome::Unavailable;
    }
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      if (why) *why = path.string() + " is locked by another process";
      return Outcome::Busy;
    }
    if (why) *why = "cannot lock " + path.string() + ": " + std::strerror(err);
    return Outcome::Unavailable;
  }
  // The pid is only for the messages of those refused: a full disk that keeps it out changes
  // nothing.
  if (writable && ::ftruncate(fd, 0) == 0) {
    const std::string pid = std::to_string(::getpid()) + "\n";
    const ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
    (void)written;
  }
  lock->reset(new FileLock(fd, path));
  return Outcome::Acquired;
}

long FileLock::Holder(const fs::path& path) {
  auto text = ReadFile(path);
  if (!text || text->size() > 32) return 0;
  long pid = 0;
  auto res = std::from_chars(text->data(), text->data() + text->size(), pid);
  return res.ec == std::errc() && pid > 0 ? pid : 0;
}

FileLock::~FileLock() {
  // Closing the last descriptor of the open file description releases the lock.
  ::close(fd_);
}

}  // namespace sprout::engine
