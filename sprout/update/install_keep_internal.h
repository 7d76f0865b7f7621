// What a whole sub-app install keeps of the app's old folders: the files the game wrote there.
//
// An install replaces each folder named after the app whole (update_journal.h). A file in the old
// folder that neither the old version nor the new package names is the game's own (a save, a
// cache): the install moves it into the new folder under its journal. A file the old version
// named is the old version's and goes with the old folder. What the old version named is the
// union of the record the last install wrote beside the app's list, D/<app>.files (one path
// relative to D a line, every file the packages put in place), and the app's list. With neither
// (an app extracted from the built-in package, or installed before records were kept), every
// file the new package does not name is kept: a game's file is never deleted on a guess.
//
// Links are never followed: a link in an old folder is moved as the link itself, and a path
// whose folders on the way are links is neither walked nor moved into.
//
// Threads: blocking file-system work, called by Install and the recovery on the swap worker.
#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/status.h"

SPROUT_API_BEGIN

namespace sprout::update_journal {

// D/<app> + kRecordSuffix: the names the installed packages put in place.
inline constexpr const char* kRecordSuffix = ".files";

// The names (relative to D) the installed version is made of.
class OldNames {
 public:
  // The record at D/recordRel and the list at D/listRel, each when it is there; a source larger
  // than the cap counts as unknown, so nothing is dropped on its account.
  static OldNames Read(const std::filesystem::path& D, const std::string& recordRel,
                       const std::string& listRel);
  bool Names(const std::string& rel) const { return names_.count(rel) != 0; }
  // Whether any name lies below the folder `rel`.
  bool NamesBelow(const std::string& rel) const;

 private:
  std::set<std::string> names_;
};

// One of the game's entries in an old folder: a file, a link or a whole folder, at `sub` below
// the folder of install entry `entry`.
struct Kept {
  std::size_t entry = 0;
  std::string sub;
};

// Walks the old folder D/rel against the staged new one and appends what stays to `out`: an
// entry the new package has is its (a folder on both sides is walked), one the old version named
// goes, anything else stays, a folder with no old name below it as one entry. An IoError when the
// old folder cannot be read: the install is refused then, with nothing touched.
engine::Status FindKept(const std::filesystem::path& D, const std::string& rel,
                        const std::filesystem::path& staged, const OldNames& old, std::size_t entry,
                        std::vector<Kept>* out);

// Writes the record of the staged tree (every file below it, relative to it) to `to`.
engine::Status WriteRecord(const std::filesystem::path& tree, const std::filesystem::path& to);

// Moves D/fromRel to D/toRel (both relative to D), creating the folders on the way to it. Does
// nothing when fromRel is not there or toRel is (a move done before a kill). Refused when a folder
// on either way is a link or not a folder.
engine::Status MoveKept(const std::filesystem::path& D, const std::string& fromRel,
                        const std::string& toRel);

}  // namespace sprout::update_journal

SPROUT_API_END
