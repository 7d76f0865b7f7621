// The game's own files across a whole install. See install_keep_internal.h.

#include <algorithm>
#include <string_view>
#include <system_error>

#include "sprout/engine/io/files.h"
#include "sprout/update/file_list.h"
#include "sprout/update/install_keep_internal.h"

namespace fs = std::filesystem;
using sprout::engine::Status;

namespace sprout::update_journal {

namespace {

// Names held in memory to decide what goes; past this the old version counts as unknown.
constexpr std::size_t kNamesCap = 64u << 20;

Status IoError(std::string text) { return Status::Error(Status::Kind::IoError, std::move(text)); }

std::vector<std::string> SortedNames(const fs::path& dir, std::error_code& ec) {
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every folder on the way from D to D/rel (not rel itself) is a folder, not a link; with
// `create`, missing ones are made one at a time, so a link planted on the way is never followed.
Status FoldersOnTheWay(const fs::path& D, const fs::path& rel, bool create) {
  fs::path at = D;
  const fs::path parent = rel.parent_path();
  for (const fs::path& part : parent) {
    at /= part;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(at, ec);
    if (fs::is_directory(st)) continue;
    if (!fs::exists(st) && create && fs::create_directory(at, ec) && !ec) continue;
    return IoError("cannot keep " + (D / rel).string() + ": " + at.string() +
                   (fs::exists(st) ? " is not a folder" : " cannot be made"));
  }
  return Status::Ok();
}

void Walk(const fs::path& oldRoot, const fs::path& newRoot, const fs::path& sub,
          const std::string& rel, const OldNames& old, std::size_t entry, std::vector<Kept>* out,
          std::error_code& ec) {
  for (const std::string& name : SortedNames(oldRoot / sub, ec)) {
    if (ec) return;
    const fs::path s = sub / name;
    const std::string named = rel + "/" + s.string();
    std::error_code ignored;
    const fs::file_status was = fs::symlink_status(oldRoot / s, ignored);
    const fs::file_status now = fs::symlink_status(newRoot / s, ignored);
    if (fs::exists(now)) {
      // The new package has this entry; only folders on both sides hold more to look at.
      if (fs::is_directory(was) && fs::is_directory(now))
        Walk(oldRoot, newRoot, s, rel, old, entry, out, ec);
    } else if (fs::is_directory(was) && old.NamesBelow(named)) {
      Walk(oldRoot, newRoot, s, rel, old, entry, out, ec);
    } else if (!old.Names(named)) {
      out->push_back({entry, s.string()});
    }
    if (ec) return;
  }
}

}  // namespace

OldNames OldNames::Read(const fs::path& D, const std::string& recordRel,
                        const std::string& listRel) {
  OldNames out;
  std::size_t bytes = 0;
  bool over = false;
  auto add = [&](std::string_view name) {
    if (over || name.empty()) return;
    bytes += name.size();
    if (bytes > kNamesCap) {
      over = true;
      out.names_.clear();
      return;
    }
    out.names_.emplace(name);
  };
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(D / recordRel, ec)))
    update_support::ForEachLine((D / recordRel).string(), add);
  if (fs::is_regular_file(fs::symlink_status(D / listRel, ec)))
    update_support::ForEachLine((D / listRel).string(), [&](std::string_view line) {
      // A list entry is "name|digest"; the name is all an install needs.
      const std::size_t bar = line.find('|');
      if (line.size() > 2 && bar != std::string_view::npos) add(line.substr(0, bar));
    });
  return out;
}

bool OldNames::NamesBelow(const std::string& rel) const {
  const std::string prefix = rel + "/";
  auto it = names_.lower_bound(prefix);
  return it != names_.end() && it->starts_with(prefix);
}

Status FindKept(const fs::path& D, const std::string& rel, const fs::path& staged,
                const OldNames& old, std::size_t entry, std::vector<Kept>* out) {
  std::error_code ec;
  // Only a folder replaced by a folder holds anything to keep; a link in its place is not
  // walked (its target is not ours).
  if (!fs::is_directory(fs::symlink_status(D / rel, ec)) ||
      !fs::is_directory(fs::symlink_status(staged, ec)))
    return Status::Ok();
  if (Status st = FoldersOnTheWay(D, rel, false); !st) return st;
  Walk(D / rel, staged, {}, rel, old, entry, out, ec);
  if (ec) return IoError("cannot read " + (D / rel).string() + ": " + ec.message());
  return Status::Ok();
}

Status WriteRecord(const fs::path& tree, const fs::path& to) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec))
    if (fs::is_regular_file(it->symlink_status(ec)))
      names.push_back(it->path().lexically_relative(tree).generic_string());
  if (ec) return IoError("cannot read " + tree.string() + ": " + ec.message());
  std::sort(names.begin(), names.end());
  engine::AtomicFileWriter out;
  Status st = out.Open(to, false);
  for (std::size_t i = 0; st && i < names.size(); ++i) st = out.Write(names[i] + "\n");
  if (st) st = out.Commit(false);
  return st;
}

Status MoveKept(const fs::path& D, const std::string& fromRel, const std::string& toRel) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(D / fromRel, ec)) ||
      fs::exists(fs::symlink_status(D / toRel, ec)))
    return Status::Ok();
  Status st = FoldersOnTheWay(D, fromRel, false);
  if (st) st = FoldersOnTheWay(D, toRel, true);
  if (!st) return st;
  fs::rename(D / fromRel, D / toRel, ec);
  if (ec)
    return IoError("cannot keep " + (D / fromRel).string() + " in " + (D / toRel).string() + ": " +
                   ec.message());
  return Status::Ok();
}

}  // namespace sprout::update_journal
