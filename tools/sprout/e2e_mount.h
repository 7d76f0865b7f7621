// Test support for end-to-end runs on a file system of the test's own: a small tmpfs or a
// read-only view of a folder. Mounting needs the privilege to; the factories say why they could
// not, so a test can skip. Unmounted however the test ends.
#pragma once

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace sprout::tools::e2e {

class ScopedMount {
 public:
  // A tmpfs of `bytes` at `dir`; null with `error` set when it cannot be mounted.
  static std::unique_ptr<ScopedMount> Tmpfs(const std::filesystem::path& dir, std::uint64_t bytes,
                                            std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
      return (*error = std::strerror(errno), nullptr);
    return std::unique_ptr<ScopedMount>(new ScopedMount(dir));
  }
  // `source` seen read-only at `dir`.
  static std::unique_ptr<ScopedMount> ReadOnly(const std::filesystem::path& source,
                                               const std::filesystem::path& dir,
                                               std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (::mount(source.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return (*error = std::strerror(errno), nullptr);
    auto m = std::unique_ptr<ScopedMount>(new ScopedMount(dir));
    if (::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return (*error = std::strerror(errno), nullptr);
    return m;
  }
  ~ScopedMount() { ::umount2(dir_.c_str(), MNT_DETACH); }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;

  // What the mounted file system has free.
  std::uint64_t FreeBytes() const {
    struct statvfs v {};
    return ::statvfs(dir_.c_str(), &v) == 0 ? std::uint64_t(v.f_bavail) * v.f_frsize : 0;
  }

 private:
  explicit ScopedMount(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

}  // namespace sprout::tools::e2e
