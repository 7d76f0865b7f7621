// FileLock: an exclusive lock on a file, held for as long as the object lives (flock), so a
// second process (or a second open of the same file in this one) cannot take it meanwhile.
//
//   std::unique_ptr<engine::FileLock> lock;
//   switch (engine::FileLock::TryAcquire(dir / "sprout.lock", &lock, &why)) { ... }
//
// The lock is advisory: it excludes only those who ask for it. It goes with the open file
// description, so it ends when the holder's process dies, however it dies; the file itself stays
// (removing a lock file races with the next one who opens it). The holder writes its pid into the
// file, so a process that is refused can name who holds it.
//
// Thread-safe: each call works on its own descriptor. The descriptor is close-on-exec, so a
// program started by the holder does not inherit the lock.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class FileLock {
 public:
  enum class Outcome {
    Acquired,     // *lock holds it
    Busy,         // another holder has it now
    Unavailable,  // the file cannot be created or locked (read-only or full disk...); see `why`
  };

  // Tries once and never waits. Creates the file (and its folder) when missing; a file that
  // exists but cannot be written (a read-only disk) is locked through a read-only descriptor.
  static Outcome TryAcquire(const std::filesystem::path& path, std::unique_ptr<FileLock>* lock,
                            std::string* why);
  // The pid the last holder wrote into the file; 0 when it cannot be read.
  static long Holder(const std::filesystem::path& path);

  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  FileLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
};

}  // namespace sprout::engine

SPROUT_API_END
