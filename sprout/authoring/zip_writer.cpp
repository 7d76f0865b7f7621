/*
 * Builds zip archives with libzip from in-memory entries or from a folder, and delivers them as a
 * file or as a string. Input is turned into a list of Source records, AddAll registers them with
 * libzip, and zip_close then reads the data and writes the archive. Everything a Source points to
 * therefore has to stay alive and unchanged until zip_close returns. Times, modes and the
 * compression method are set to fixed values instead of being taken from the machine or the source
 * files. Failures are recorded in a Status, which the public methods return or report as text.
 */
#include "sprout/authoring/zip_writer.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <set>
#include <vector>

#include "sprout/engine/io/files.h"
#include "sprout/engine/io/zip_internal.h"

namespace sprout::authoring {

namespace fs = std::filesystem;
using sprout::engine::SafeJoin;
using sprout::engine::Status;
using sprout::engine::WriteFileAtomic;

namespace {

using sprout::engine::zip_internal::Archive;
using sprout::engine::zip_internal::ErrorText;
using sprout::engine::zip_internal::Fail;
using sprout::engine::zip_internal::Keep;
using sprout::engine::zip_internal::Kind;
using sprout::engine::zip_internal::TextReport;

// Names Extract would refuse are refused at creation too, so tools never publish a package the
// client will reject.
bool CheckNames(const ZipWriter::Entries& entries, Status* error) {
  std::set<std::string> seen;
  for (const auto& [name, bytes] : entries) {
    // Only whether SafeJoin accepts the name matters; the path it would give below "root" is not
    // used.
    if (!SafeJoin("root", name))
      return Fail(error, "entry name \"" + name + "\" is not a plain relative path", Kind::Refused);
    if (!seen.insert(name).second)
      return Fail(error, "duplicate entry \"" + name + "\"", Kind::Refused);
    // AddAll takes the trailing slash as the mark of a directory and adds it by name alone, so any
    // bytes would be dropped without notice.
    if (name.back() == '/' && !bytes.empty())
      return Fail(error, "directory entry \"" + name + "\" cannot have content", Kind::Refused);
  }
  return true;
}

// 1980-01-01 00:00 in local time: zip stores local DOS times, so this is the one value that
// comes out the same whatever the time zone of the machine building the archive.
std::time_t FixedTime() {
  std::tm tm{};
  // tm_year counts from 1900, so 80 is 1980, the first year a DOS time can hold.
  tm.tm_year = 80;
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  tm.tm_hour = 0;
  // Lets mktime work out whether daylight saving applied; a fixed answer could shift the hour in
  // some zones.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

bool SetMetadata(zip_t* za, zip_int64_t idx, bool directory, Status* error) {
  zip_uint32_t mode = directory ? (S_IFDIR | 0755) : (S_IFREG | 0644);
  // For Unix entries the upper 16 bits of the attributes hold the file mode: a file's 0100644 is
  // 0x81A4 and is stored as 0x81A40000. The mode depends only on the kind of entry, so permissions
  // on the building machine do not change the archive.
  if (zip_file_set_mtime(za, static_cast<zip_uint64_t>(idx), FixedTime(), 0) != 0 ||
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                       mode << 16) != 0)
    return Fail(error, std::string("cannot set entry attributes: ") + zip_strerror(za));
  if (!directory &&
      zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0)
    return Fail(error, std::string("cannot set compression: ") + zip_strerror(za));
  return true;
}

// An entry to add: bytes in memory (which must outlive zip_close) or a file on disk.
struct Source {
  std::string name;
  // Borrowed, not owned. Null means the content comes from file, except for names ending in "/",
  // which have no content.
  const std::string* bytes = nullptr;
  fs::path file;
};

bool AddAll(zip_t* za, const std::vector<Source>& sources, Status* error) {
  for (const Source& s : sources) {
    zip_int64_t idx;
    bool directory = s.name.back() == '/';
    if (directory) {
      idx = zip_dir_add(za, s.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // libzip does not copy the buffer, and the final 0 tells it not to free it either. For a
      // file, the range 0 to -1 means all of it.
      zip_source_t* src = s.bytes ? zip_source_buffer(za, s.bytes->data(), s.bytes->size(), 0)
                                  : zip_source_file(za, s.file.c_str(), 0, -1);
      if (!src) return Fail(error, "entry \"" + s.name + "\": " + zip_strerror(za));
      idx = zip_file_add(za, s.name.c_str(), src, ZIP_FL_ENC_UTF_8);
      // zip_file_add takes over the source only when it succeeds; after a failure it still belongs
      // to this function.
      if (idx < 0) zip_source_free(src);
    }
    if (idx < 0) return Fail(error, "cannot add \"" + s.name + "\": " + zip_strerror(za));
    if (!SetMetadata(za, idx, directory, error)) return false;
  }
  return true;
}

std::vector<Source> SourcesOf(const ZipWriter::Entries& entries) {
  std::vector<Source> out;
  out.reserve(entries.size());
  // The reference binding matters: &bytes points at the string inside entries, not at a copy that
  // dies with the loop step.
  for (const auto& [name, bytes] : entries) out.push_back({name, &bytes, {}});
  return out;
}

// An archive with no entries is only its end record; libzip declines to write one.
const std::string& EmptyArchive() {
  // 4 signature bytes and 18 zero bytes make the 22 bytes of an end record without a comment.
  static const std::string bytes = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  return bytes;
}

bool WriteArchive(const fs::path& path, const std::vector<Source>& sources, Status* error) {
  if (sources.empty()) return Keep(error, WriteFileAtomic(path, EmptyArchive()));
  std::error_code ec;
  // The result is not examined here; if the folder is still missing, libzip reports the failure
  // when it creates the file.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  int code = 0;
  // libzip writes to a temporary file next to `path` and renames it on close.
  Archive za(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!za) return Fail(error, "cannot create " + path.string() + ": " + ErrorText(code));
  if (!AddAll(za.get(), sources, error)) return false;
  // The files are read and compressed here, so an unreadable source can first show up at this
  // point. A failed close leaves the handle valid, which is why its error text can still be read.
  if (zip_close(za.get()) != 0)
    return Fail(error, "cannot write " + path.string() + ": " + zip_strerror(za.get()));
  za.release();  // closed
  return true;
}

}  // namespace

Status ZipWriter::Create(const fs::path& zip, const Entries& entries) {
  Status st;
  // The returned bools are not needed, because a step that fails has already put its error in st.
  if (CheckNames(entries, &st)) WriteArchive(zip, SourcesOf(entries), &st);
  return st;
}

std::optional<std::string> ZipWriter::CreateInMemory(const Entries& entries,
                                                     std::string* errorText) {
  TextReport report{{}, errorText};
  Status* error = &report.st;
  if (!CheckNames(entries, error)) return std::nullopt;
  if (entries.empty()) return EmptyArchive();
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* raw = src ? zip_open_from_source(src, ZIP_TRUNCATE, &err) : nullptr;
  if (!raw) {
    // A failed zip_open_from_source does not take over the source, so it has to be released here.
    if (src) zip_source_free(src);
    Fail(error, "cannot create an archive in memory: " + ErrorText(&err));
    zip_error_fini(&err);
    return std::nullopt;
  }
  zip_error_fini(&err);
  // The archive owns the first reference and gives it up on closing. This second one keeps the
  // buffer readable afterwards, and the guard below drops it on every return path.
  zip_source_keep(src);  // survives zip_close, which writes the archive into it
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(src, zip_source_free);
  Archive za(raw);
  // The temporary list may go once AddAll returns: libzip keeps pointers to the strings in
  // entries, not to the list.
  if (!AddAll(za.get(), SourcesOf(entries), error)) return std::nullopt;
  if (zip_close(za.get()) != 0) {
    Fail(error, std::string("cannot write the archive: ") + zip_strerror(za.get()));
    return std::nullopt;
  }
  // A successful zip_close has freed the handle, so the owner must let go of it.
  za.release();

  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(src, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || zip_source_open(src) != 0) {
    Fail(error, "cannot read back the archive built in memory");
    return std::nullopt;
  }
  out.resize(st.size);
  zip_int64_t n = zip_source_read(src, out.data(), st.size);
  zip_source_close(src);
  // The sign is tested before the cast, which would turn -1 into a huge number. A short read
  // counts as a failure too.
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) {
    Fail(error, "cannot read back the archive built in memory");
    return std::nullopt;
  }
  return out;
}

namespace {
bool CreateFromDirectoryInto(const fs::path& zip, const fs::path& dir, Status* error) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return Fail(error, dir.string() + " is not a directory");
  std::vector<Source> sources;
  // The absolute, normalized form lets "out.zip" and "./out.zip" compare equal in the loop below.
  fs::path self = fs::absolute(zip, ec).lexically_normal();
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
  if (ec) return Fail(error, "cannot list " + dir.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return Fail(error, "cannot list " + dir.string() + ": " + ec.message());
    const fs::path& p = it->path();
    std::string rel = p.lexically_relative(dir).generic_string();
    std::error_code fe;
    // is_directory and is_regular_file follow links. A link to a folder therefore fits neither
    // branch and is left out, while a link to a file is stored with the target's content.
    if (it->is_directory(fe) && !it->is_symlink(fe)) {
      // Only empty folders need an entry of their own; the others are implied by the paths of the
      // files in them.
      if (fs::is_empty(p, fe)) sources.push_back({rel + "/", nullptr, {}});
    } else if (it->is_regular_file(fe)) {
      // An archive left in this folder by an earlier run would otherwise be packed into its
      // successor.
      if (fs::absolute(p, fe).lexically_normal() == self) continue;  // the archive being written
      sources.push_back({rel, nullptr, p});
    }
  }
  std::sort(sources.begin(), sources.end(),
            [](const Source& a, const Source& b) { return a.name < b.name; });
  for (const Source& s : sources)
    if (!SafeJoin("root", s.name)) return Fail(error, "cannot archive \"" + s.name + "\"");
  return WriteArchive(zip, sources, error);
}
}  // namespace

Status ZipWriter::CreateFromDirectory(const fs::path& zip, const fs::path& dir) {
  Status st;
  // Covers a false result that came without an error: st would still read as success, so a general
  // one is put in.
  if (!CreateFromDirectoryInto(zip, dir, &st) && st)
    st = Status::Error(Kind::IoError, "cannot archive " + dir.string());
  return st;
}

}  // namespace sprout::authoring
