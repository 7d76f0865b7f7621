#include "sprout/update/file_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sprout/engine/core/text.h"
#include "sprout/engine/io/files.h"
#include "sprout/update/update_journal.h"

namespace sprout::update_support {

namespace {

// A name of ordinary segments only ("mainapp/ui/a.png"): none empty, "." or "..", no NUL and no
// backslash. Such a name lies below D by construction, which spares the lexical normalisation
// (most of a check of 20,000 names).
bool IsPlainRelative(std::string_view rel) {
  if (rel.empty() || rel.find('\0') != std::string_view::npos ||
      rel.find('\\') != std::string_view::npos)
    return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = rel.find('/', start);
    std::string_view seg =
        rel.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Whether the list name `rel` may be written as D/rel. A name with a separator at either end
// (absolute, or naming a folder) is refused; what is neither plain nor that goes through the
// full check, which refuses any ".." segment.
bool IsInsideDataDir(const std::string& D, std::string_view rel) {
  if (IsPlainRelative(rel)) return true;
  if (rel.empty() || rel.front() == '/' || rel.back() == '/') return false;
  return engine::SafeJoin(D, std::string(rel)).has_value();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// 32 lower-case hex digits as 16 bytes; false for any other text.
bool ParseMd5(std::string_view text, std::array<std::uint8_t, 16>* out) {
  if (text.size() != 32) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = HexValue(text[2 * i]), lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*out)[i] = std::uint8_t(hi << 4 | lo);
  }
  return true;
}

std::string Md5Text(const std::array<std::uint8_t, 16>& md5) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (std::size_t i = 0; i < 16; ++i) {
    out[2 * i] = kHex[md5[i] >> 4];
    out[2 * i + 1] = kHex[md5[i] & 15];
  }
  return out;
}

std::uint64_t NameHash(std::string_view name) { return std::hash<std::string_view>{}(name); }

}  // namespace

bool ForEachLine(const std::string& path, const std::function<void(std::string_view)>& line) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<char> buf(std::size_t(64) << 10);
  std::string partial;  // a line that runs past the buffer
  bool ok = true;
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n == 0) {
      ok = !std::ferror(f);
      break;
    }
    std::string_view rest(buf.data(), n);
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;
         rest.remove_prefix(end + 1)) {
      if (partial.empty()) {
        line(rest.substr(0, end));
      } else {
        partial.append(rest.data(), end);
        line(partial);
        partial.clear();
      }
    }
    partial.append(rest);
  }
  std::fclose(f);
  if (ok) line(partial);
  return ok;
}

// ---------------------------------------------------------------- ListNames

void ListNames::Add(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() <= 2) return;
  const std::size_t bar = line.find('|');
  if (bar == std::string_view::npos) return;  // not an entry
  hashes_.push_back(NameHash(line.substr(0, bar)));
}

void ListNames::Seal() {
  std::sort(hashes_.begin(), hashes_.end());
  hashes_.erase(std::unique(hashes_.begin(), hashes_.end()), hashes_.end());
  hashes_.shrink_to_fit();
}

ListNames ListNames::FromText(std::string_view text) {
  ListNames out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    out.Add(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  out.Seal();
  return out;
}

ListNames ListNames::Read(const std::string& path) {
  // Sized once from the count of lines, so the vector is never copied while it grows.
  std::size_t lines = 0;
  if (!ForEachLine(path, [&](std::string_view) { ++lines; })) return ListNames();
  ListNames out;
  out.hashes_.reserve(lines);
  if (!ForEachLine(path, [&](std::string_view l) { out.Add(l); })) return ListNames();
  out.Seal();
  return out;
}

bool ListNames::contains(std::string_view name) const {
  return std::binary_search(hashes_.begin(), hashes_.end(), NameHash(name));
}

// ---------------------------------------------------------------- FileList

std::uint32_t FileList::Store(std::string_view s) {
  if (blockUsed_ >= kBlockBytes || s.size() > kBlockBytes - blockUsed_) {
    // A piece never spans two blocks; one longer than a block has a block of its own.
    blocks_.push_back(std::make_unique<char[]>(std::max(kBlockBytes, s.size())));
    blockUsed_ = 0;
  }
  const std::uint32_t where = std::uint32_t((blocks_.size() - 1) << 16 | blockUsed_);
  std::memcpy(blocks_.back().get() + blockUsed_, s.data(), s.size());
  // A block of its own is full; the next piece starts a new one.
  blockUsed_ = s.size() > kBlockBytes ? kBlockBytes : blockUsed_ + s.size();
  return where;
}

std::string_view FileList::Stored(std::uint32_t where, std::uint32_t len) const {
  return std::string_view(blocks_[where >> 16].get() + (where & 0xffff), len);
}

std::uint32_t FileList::DirId(std::string_view dir) {
  // Lists run folder by folder: the last folder is nearly always the one asked for.
  if (lastDir_ != kNoDir && dirs_[lastDir_] == dir) return lastDir_;
  auto it = dirIds_.find(dir);
  if (it == dirIds_.end()) {
    dirs_.emplace_back(dir);
    it = dirIds_.emplace(dirs_.back(), std::uint32_t(dirs_.size() - 1)).first;
  }
  lastDir_ = it->second;
  return lastDir_;
}

std::optional<std::string> FileList::Add(std::string_view line, const ListNames& old) {
  if (line.size() < 3) return std::nullopt;
  if (recs_.size() >= maxEntries_) {
    clear();
    return "file list of more than " + std::to_string(maxEntries_) + " entries";
  }
  const std::size_t bar = line.find('|');
  if (bar == std::string_view::npos) {
    if (engine::Trim(line).empty()) return std::nullopt;
    // A list never holds such a line: it was damaged in transit. Skipping it would leave that
    // file at its old version under the new list.
    clear();
    return "file list line without \"|\": " + std::string(line);
  }
  const std::string_view name = line.substr(0, bar);
  // Nothing a list names may land outside D, nor on the update's own files: the whole list is
  // refused, not just the line.
  const std::string local = engine::Trim(D_ + "/" + std::string(name));
  const std::string_view rel =
      std::string_view(local).substr(std::min(local.size(), D_.size() + 1));
  if (local.size() <= D_.size() + 1 || !IsInsideDataDir(D_, rel)) {
    clear();
    return "file list entry outside the data directory: " + std::string(name);
  }
  if (rel.starts_with(kStagedListPrefix)) {
    clear();
    return "file list entry names the update's own file: " + std::string(name);
  }
  // Nor may it overwrite what the app keeps in D for itself (its preferences, journals...).
  if (update_journal::IsStateName(std::string(rel))) {
    clear();
    return "file list entry names one of the app's own files: " + std::string(name);
  }
  // The digest is what lies between the first "|" and the next one (or the end).
  const std::size_t bar2 = line.find('|', bar + 1);
  const std::string digest = engine::Trim(line.substr(
      bar + 1, bar2 == std::string_view::npos ? std::string_view::npos : bar2 - bar - 1));

  Rec r{};
  const std::size_t slash = name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  r.dir = slash == std::string_view::npos ? kNoDir : DirId(name.substr(0, slash + 1));
  r.baseLen = std::uint32_t(base.size());
  r.base = Store(base);
  if (!ParseMd5(digest, &r.md5)) {
    r.flags |= kRawDigest;
    rawDigests_.emplace(recs_.size(), digest);
  }
  if (old.contains(name)) r.flags |= kInOld;
  recs_.push_back(r);
  return std::nullopt;
}

void FileList::clear() {
  recs_.clear();
  blocks_.clear();
  blockUsed_ = kBlockBytes;
  dirs_.clear();
  dirIds_.clear();
  lastDir_ = kNoDir;
  rawDigests_.clear();
}

void FileList::NameTo(std::size_t i, std::string& out) const {
  const Rec& r = recs_[i];
  if (r.dir == kNoDir)
    out.clear();
  else
    out = dirs_[r.dir];
  out += Stored(r.base, r.baseLen);
}

std::string FileList::name(std::size_t i) const {
  std::string out;
  NameTo(i, out);
  return out;
}

void FileList::MarkOld(const ListNames& old) {
  std::string name;
  for (std::size_t i = 0; i < recs_.size(); ++i) {
    NameTo(i, name);
    if (old.contains(name))
      recs_[i].flags |= kInOld;
    else
      recs_[i].flags &= std::uint8_t(~kInOld);
  }
}

std::string FileList::local(std::size_t i) const { return engine::Trim(D_ + "/" + name(i)); }

std::string FileList::digest(std::size_t i) const {
  const Rec& r = recs_[i];
  return r.flags & kRawDigest ? rawDigests_.at(i) : Md5Text(r.md5);
}

bool FileList::DigestIs(std::size_t i, std::string_view md5) const {
  const Rec& r = recs_[i];
  if (r.flags & kRawDigest) return rawDigests_.at(i) == md5;
  std::array<std::uint8_t, 16> bytes;
  return ParseMd5(md5, &bytes) && bytes == r.md5;
}

ListEntry FileList::operator[](std::size_t i) const {
  return ListEntry{name(i), digest(i), local(i), inOld(i)};
}

void PlanEntries(const std::vector<std::string>& files, const ListNames& old, const std::string& D,
                 ListPlan& plan) {
  plan.entries = FileList(D);
  plan.refused.reset();
  for (const std::string& line : files)
    if ((plan.refused = plan.entries.Add(line, old))) return;
}

bool PlanEntriesFromFile(const std::string& path, const ListNames& old, const std::string& D,
                         ListPlan& plan) {
  plan.entries = FileList(D);
  plan.refused.reset();
  return ForEachLine(path, [&](std::string_view line) {
    if (!plan.refused) plan.refused = plan.entries.Add(line, old);
  });
}

}  // namespace sprout::update_support
