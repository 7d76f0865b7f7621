// Zip archives (libzip): unpacking packages and reading entries of an archive held in memory
// (asset bundles). Building archives is for tools: authoring/zip_writer.h.
//
// Extract refuses the whole archive, before anything is written, when any entry would land
// outside the target directory: an absolute name, a ".." segment, a link entry (or another
// special file), an entry that is both a file and a directory, or a path that would go through a
// link or a non-directory already on disk. Encrypted entries and unsupported compression are
// refused the same way. Otherwise directories are created, entry paths are kept, and each file is
// written to a temporary name next to its target and renamed over it, so every file is either its
// old or its new content. A failure half-way (corrupt data, full disk) leaves the files already
// written in place and reports the error; the file system is synced once at the end.
//
// Every function is safe to call from any thread; each call works on its own archive. Failures
// come back as a Status (the in-memory readers give their reason as text); nothing here throws
// for bad input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/status.h"

SPROUT_API_BEGIN

struct zip;  // libzip's zip_t, kept out of this header

namespace sprout::engine {

class Zip {
 public:
  // Limits of Extract, each failing the whole archive (Kind::TooLarge) before anything is
  // written when the archive's own directory says so, and while writing when an entry lies:
  // at most kMaxEntries entries, and an unpacked total of at most kMaxExpansion times the
  // archive's size (kMinUnpackBudget for small archives) and of what the disk has free.
  static constexpr std::uint64_t kMaxEntries = 200'000;
  static constexpr std::uint64_t kMaxExpansion = 100;
  static constexpr std::uint64_t kMinUnpackBudget = 64ull << 20;
  // Entries are inflated by up to this many threads, each with its own archive handle: the
  // calling thread and helpers from the shared pool's unpack lane (at most this many, or the
  // pool's size, at once over all archives). The caller does its share and never waits for a
  // helper that has not started, so an extraction run from a pool job cannot starve the pool.
  static constexpr std::size_t kMaxWorkers = 8;

  // Called on one of the extracting threads, one call at a time: (done, total) first, then
  // after each entry.
  using Progress = std::function<void(int done, int total)>;
  using Entries = std::vector<std::pair<std::string /*entry name*/, std::string /*bytes*/>>;

  // Refused: an unsafe entry (nothing written); NotFound: no archive; Corrupt: not a readable
  // archive or a damaged entry; IoError: the disk refused a write.
  // Now: what was unpacked is on the disk when Extract returns (one syncfs of the file system).
  // Later: the caller flushes (engine::SyncFileSystem) before it marks the unpack as done; one
  // flush after several archives, and after the archives' own copies are deleted, writes only
  // what stays.
  enum class Flush { Now, Later };
  // Names below `dir` (relative, normalised, '/'-separated) that the caller keeps for itself:
  // an entry for which it returns true is refused like an escaping one (Refused, nothing
  // written).
  using Reserved = std::function<bool(const std::string& rel)>;
  static Status Extract(const std::filesystem::path& zip, const std::filesystem::path& dir,
                        Progress progress = {}, Flush flush = Flush::Now, Reserved reserved = {});
  // The same from bytes in memory; `bytes` is only read during the call.
  static Status ExtractFromMemory(std::string_view bytes, const std::filesystem::path& dir,
                                  Progress progress = {});
};

// Reads entries of an archive held in memory. Open copies nothing: the reader owns the bytes it
// is given. Corrupt archives fail Open or Read with an error, never crash. Read is thread-safe.
class ZipReader {
 public:
  static std::unique_ptr<ZipReader> Open(std::string bytes, std::string* error = nullptr);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Entry names as stored (directories end in '/'), in archive order.
  const std::vector<std::string>& names() const { return names_; }
  bool Contains(const std::string& name) const { return index_.count(name) > 0; }
  // The entry's uncompressed bytes; nullopt when missing or unreadable (corrupt, CRC mismatch).
  std::optional<std::string> Read(const std::string& name, std::string* error = nullptr) const;

 private:
  ZipReader() = default;

  std::string bytes_;
  ::zip* za_ = nullptr;
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::uint64_t> index_;
  mutable std::mutex mu_;  // libzip archives are not thread-safe
};

}  // namespace sprout::engine

SPROUT_API_END
