// File lists ("path|md5" a line) held compactly: a list may name close to a million files, and a
// string per name, digest and local path cost about 400 bytes an entry.
//
// ListNames answers "did the old list name this file?" from 8 bytes a name (a hash), never from a
// copy of the list. A false "yes" (two names with one 64-bit hash) is harmless: a file counts as
// unchanged or reusable only when its digest matches the new list too.
//
// FileList keeps the entries of a list as fixed records of 32 bytes (the digest as 16 bytes, the
// folder part of the name shared by every entry of that folder) plus each name's last segment in
// an arena of blocks, so it grows by about 32 bytes and a name's last segment an entry and never
// moves what it holds (no growth copy of the whole).
//
// ForEachLine streams a file's lines through a small buffer, as Split(text, '\n') would give them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::update_support {

// An update streams the new list to D/<kStagedListPrefix><app>_ and parses it from there; the
// swap then moves that file in as the app's list. A list may name nothing starting so.
inline constexpr const char* kStagedListPrefix = "update.list.";
inline std::string StagedListPath(const std::string& D, const std::string& app) {
  return D + "/" + kStagedListPrefix + app + "_";
}

// Calls `line` for every line of the file at `path` (without its line feed; a text ending in a
// line feed ends with an empty line, as Split gives). False when the file cannot be read.
bool ForEachLine(const std::string& path, const std::function<void(std::string_view)>& line);

// The names of a local list. A line is an entry when it is longer than two characters (a trailing
// CR dropped) and holds "|"; its name is what comes before the first "|".
class ListNames {
 public:
  ListNames() = default;
  static ListNames FromText(std::string_view text);
  // The list at `path`, read line by line; none when it is missing or cannot be read.
  static ListNames Read(const std::string& path);
  bool contains(std::string_view name) const;
  std::size_t size() const { return hashes_.size(); }

 private:
  void Add(std::string_view line);
  void Seal();  // sorts the hashes for lookup
  std::vector<std::uint64_t> hashes_;
};

// One entry of a remote file list, checked against the data directory D (a materialised record).
struct ListEntry {
  std::string name, digest, local;
  bool inOld = false;  // named by the local list
};

class FileList {
 public:
  // A list naming more entries than this is refused (a list of the size cap holds at most about
  // 750,000 entries of short names).
  static constexpr std::size_t kMaxEntries = 1'000'000;

  explicit FileList(std::string D = {}, std::size_t maxEntries = kMaxEntries)
      : D_(std::move(D)), maxEntries_(maxEntries) {}
  FileList(FileList&&) = default;
  FileList& operator=(FileList&&) = default;

  // Takes one line of a remote list: lines of two characters or less are skipped. A line without
  // "|" (damaged in transit) or naming a path outside D refuses the whole list: the reason is
  // returned and the list emptied.
  std::optional<std::string> Add(std::string_view line, const ListNames& old);
  // Sets inOld for every entry `old` names: a remote list is read whole, and refused, before the
  // local one is read at all.
  void MarkOld(const ListNames& old);
  void clear();

  std::size_t size() const { return recs_.size(); }
  bool empty() const { return recs_.empty(); }
  ListEntry operator[](std::size_t i) const;
  std::string name(std::size_t i) const;
  // Writes entry i's name to `out` (its buffer reused from entry to entry).
  void NameTo(std::size_t i, std::string& out) const;
  std::string local(std::size_t i) const;  // D + "/" + name, trimmed
  std::string digest(std::size_t i) const;
  bool inOld(std::size_t i) const { return recs_[i].flags & kInOld; }
  // Whether `md5` (a file's digest, 32 lower-case hex digits) is the digest the list gives entry i.
  bool DigestIs(std::size_t i, std::string_view md5) const;

 private:
  static constexpr std::uint8_t kInOld = 1;
  static constexpr std::uint8_t kRawDigest = 2;  // not 32 lower-case hex digits: kept as text
  static constexpr std::size_t kBlockBytes = std::size_t(64) << 10;
  struct Rec {
    std::array<std::uint8_t, 16> md5;
    std::uint32_t dir;   // into dirs_; kNoDir for a name without "/"
    std::uint32_t base;  // where the last segment lies: block << 16 | offset
    std::uint32_t baseLen;
    std::uint8_t flags;
  };
  static constexpr std::uint32_t kNoDir = UINT32_MAX;
  std::uint32_t Store(std::string_view s);
  std::string_view Stored(std::uint32_t where, std::uint32_t len) const;
  std::uint32_t DirId(std::string_view dir);

  std::string D_;
  std::size_t maxEntries_;
  std::deque<Rec> recs_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t blockUsed_ = kBlockBytes;  // of the last block
  std::deque<std::string> dirs_;         // stable: the map's keys point into them
  std::unordered_map<std::string_view, std::uint32_t> dirIds_;
  std::uint32_t lastDir_ = kNoDir;
  std::unordered_map<std::size_t, std::string> rawDigests_;  // entry -> digest text
};

struct ListPlan {
  FileList entries;                    // the remote list's entries, in order
  std::optional<std::string> refused;  // why the list cannot be used
};

// Reads the lines of a remote list (each line as Split(text, '\n') gives it) into `plan`.
void PlanEntries(const std::vector<std::string>& files, const ListNames& old, const std::string& D,
                 ListPlan& plan);
// The same for the list in the file at `path`; false when it cannot be read.
bool PlanEntriesFromFile(const std::string& path, const ListNames& old, const std::string& D,
                         ListPlan& plan);

}  // namespace sprout::update_support

SPROUT_API_END
