#include "sprout/engine/io/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/zip_internal.h"

namespace sprout::engine {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// Reads trust no declared size for their first allocation.
constexpr std::uint64_t kMaxReserve = 64u << 20;

using zip_internal::Archive;
using zip_internal::ErrorText;
using zip_internal::Fail;
using zip_internal::Keep;
using zip_internal::Kind;
using zip_internal::TextReport;

struct FileCloser {
  void operator()(zip_file_t* f) const {
    if (f) zip_fclose(f);
  }
};
using EntryFile = std::unique_ptr<zip_file_t, FileCloser>;

Archive OpenFromMemory(std::string_view bytes, Status* error) {
  if (bytes.empty()) {
    Fail(error, "not a zip archive (no data)", Kind::Corrupt);
    return nullptr;
  }
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    Fail(error, ErrorText(&err));
    zip_error_fini(&err);
    return nullptr;
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!za) {
    zip_source_free(src);
    Fail(error, "not a readable zip archive: " + ErrorText(&err), Kind::Corrupt);
    zip_error_fini(&err);
    return nullptr;
  }
  zip_error_fini(&err);
  return Archive(za);
}

// Reads a whole entry, holding it to its declared size: a damaged header cannot make us write or
// allocate more than the archive says, and a short entry is an error, not a truncated file.
template <class Sink>
bool ReadEntry(zip_t* za, zip_uint64_t index, const std::string& name, Sink&& sink, Status* error) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, 0, &st) != 0)
    return Fail(error, "entry \"" + name + "\": " + zip_strerror(za), Kind::Corrupt);
  const bool sizeKnown = st.valid & ZIP_STAT_SIZE;
  EntryFile f(zip_fopen_index(za, index, 0));
  if (!f) return Fail(error, "entry \"" + name + "\": " + zip_strerror(za), Kind::Corrupt);
  auto buf = std::make_unique<char[]>(kChunk);
  std::uint64_t total = 0;
  for (;;) {
    zip_int64_t n = zip_fread(f.get(), buf.get(), kChunk);
    if (n < 0)
      return Fail(error, "entry \"" + name + "\": " + zip_file_strerror(f.get()), Kind::Corrupt);
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (sizeKnown && total > st.size)
      return Fail(error, "entry \"" + name + "\" is larger than its declared size", Kind::Corrupt);
    if (!sink(std::string_view(buf.get(), static_cast<std::size_t>(n)), error)) return false;
  }
  if (sizeKnown && total != st.size)
    return Fail(error, "entry \"" + name + "\" is shorter than its declared size", Kind::Corrupt);
  return true;
}

// `dir` lexically normalised without a trailing separator, as SafeJoin builds its results.
fs::path Base(const fs::path& dir) {
  fs::path n = dir.lexically_normal();
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}

bool IsSelf(const std::string& name) {
  fs::path n = fs::path(name).lexically_normal();
  return n == "." || n == "./";
}

struct Planned {
  zip_uint64_t index;
  std::string name;
  fs::path target;
  bool directory;
  std::uint64_t size = 0;  // declared; ReadEntry holds the entry to it
};

// Checks every entry and works out where it goes, touching nothing.
bool Plan(zip_t* za, const fs::path& dir, const Zip::Reserved& reserved, std::vector<Planned>& plan,
          Status* error) {
  zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0) return Fail(error, "cannot list the archive", Kind::Corrupt);
  if (static_cast<std::uint64_t>(count) > Zip::kMaxEntries)
    return Fail(error,
                "the archive has " + std::to_string(count) + " entries, more than the " +
                    std::to_string(Zip::kMaxEntries) + " allowed",
                Kind::TooLarge);
  std::set<fs::path> files, dirs;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !st.name)
      return Fail(error, "cannot read entry " + std::to_string(i) + ": " + zip_strerror(za),
                  Kind::Corrupt);
    std::string name = st.name;
    bool directory = !name.empty() && name.back() == '/';

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      mode_t type = (attributes >> 16) & S_IFMT;
      if (type == S_IFLNK)
        return Fail(error, "entry \"" + name + "\" is a link; refusing the archive", Kind::Refused);
      if (type == S_IFDIR)
        directory = true;
      else if (type != 0 && type != S_IFREG)
        return Fail(error, "entry \"" + name + "\" is a special file; refusing the archive",
                    Kind::Refused);
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return Fail(error, "entry \"" + name + "\" is encrypted", Kind::Refused);
    if (!directory && (st.valid & ZIP_STAT_COMP_METHOD) &&
        !zip_compression_method_supported(st.comp_method, 0))
      return Fail(error, "entry \"" + name + "\" uses an unsupported compression method",
                  Kind::Refused);

    // "./" names the target directory itself: nothing to do, and nothing unsafe.
    if (directory && IsSelf(name)) continue;
    std::optional<fs::path> target = SafeJoin(dir, name);
    if (!target)
      return Fail(error,
                  "entry \"" + name + "\" is not a plain relative path inside " + dir.string() +
                      "; refusing the archive",
                  Kind::Refused);
    fs::path rel = target->lexically_relative(Base(dir));
    if (reserved && reserved(rel.generic_string()))
      return Fail(error,
                  "entry \"" + name + "\" names a file that is not the archive's to write" +
                      "; refusing the archive",
                  Kind::Refused);
    for (fs::path p = directory ? rel : rel.parent_path(); !p.empty(); p = p.parent_path())
      if (!dirs.insert(p).second) break;
    if (!directory) files.insert(rel);
    plan.push_back({i, name, *target, directory, (st.valid & ZIP_STAT_SIZE) ? st.size : 0});
  }
  for (const fs::path& f : files)
    if (dirs.count(f))
      return Fail(error, "entry \"" + f.generic_string() + "\" is both a file and a directory",
                  Kind::Refused);

  // What is on disk already must not send a write elsewhere: every directory on the way has to
  // be a real directory (not a link), and no file may replace a directory.
  const fs::path base = Base(dir);
  for (const fs::path& d : dirs) {
    std::error_code ec;
    fs::file_status s = fs::symlink_status(base / d, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      return Fail(error, "cannot check " + (base / d).string() + ": " + ec.message());
    if (fs::is_symlink(s))
      return Fail(error, (base / d).string() + " is a link; refusing to write through it",
                  Kind::Refused);
    if (fs::exists(s) && !fs::is_directory(s))
      return Fail(error, (base / d).string() + " exists and is not a directory", Kind::Refused);
  }
  for (const fs::path& f : files) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(base / f, ec)))
      return Fail(error, (base / f).string() + " exists and is a directory", Kind::Refused);
  }
  return true;
}

// Opens another handle on the same archive, for a worker of its own (libzip handles are not
// thread-safe).
using Opener = std::function<Archive(Status*)>;

// The pool's workers that unpack beside an extracting caller, shared by every archive.
ThreadPool::Lane& UnpackLane() {
  static ThreadPool::Lane lane(
      ThreadPool::Shared(),
      static_cast<int>(std::min<std::size_t>(
          Zip::kMaxWorkers, static_cast<std::size_t>(ThreadPool::Shared().size()))),
      ThreadPool::Lane::Sync::Never);
  return lane;
}

// Helpers that may or may not get a worker: the caller never waits for one that has not started
// (it may be queued behind the caller's own job on a small pool), only for those that joined.
struct Helpers {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;  // the caller is done; a helper starting now leaves at once
  int inside = 0;       // helpers working on the caller's state
};

// Unpacks the planned entries on the calling thread, with up to kMaxWorkers - 1 helpers from the
// unpack lane, each reading through its own archive handle. Fails as a whole on the first error;
// the others stop at their next entry.
bool Unpack(zip_t* za, const Opener& reopen, const std::vector<Planned>& plan, int done,
            std::uint64_t budget, Status* error, const Zip::Progress& progress) {
  std::vector<const Planned*> files;
  std::uint64_t bytes = 0;
  for (const Planned& p : plan)
    if (!p.directory) {
      files.push_back(&p);
      bytes += p.size;
    }
  const int total = static_cast<int>(plan.size());
  std::mutex mu;  // guards `first`, `done` and the progress callback
  Status first;
  std::atomic<bool> failed{false};
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> written{0};

  auto work = [&](zip_t* handle) {
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) return;
      std::size_t i = next.fetch_add(1);
      if (i >= files.size()) return;
      const Planned& p = *files[i];
      Status st;
      AtomicFileWriter w;
      bool ok = Keep(&st, w.Open(p.target, false));
      // The running total backs up the declared sizes: an entry whose header lies about its
      // size is stopped by ReadEntry, and the sum can never pass the budget.
      auto sink = [&](std::string_view chunk, Status* err) {
        if (written.fetch_add(chunk.size()) + chunk.size() > budget)
          return Fail(err, "unpacking would write more than " + std::to_string(budget) + " bytes",
                      Kind::TooLarge);
        return Keep(err, w.Write(chunk));
      };
      ok = ok && ReadEntry(handle, p.index, p.name, sink, &st) && Keep(&st, w.Commit(false));
      std::lock_guard<std::mutex> lock(mu);
      if (!ok) {
        if (first) first = std::move(st);
        failed = true;
        return;
      }
      ++done;
      if (progress) progress(done, total);
    }
  };

  // Small archives are not worth a helper: the per-entry work is a file create and rename.
  ThreadPool::Lane& lane = UnpackLane();
  std::size_t helpers = std::min<std::size_t>(
      {Zip::kMaxWorkers, static_cast<std::size_t>(lane.maxConcurrent()), files.size()});
  helpers = helpers > 0 ? helpers - 1 : 0;
  if (bytes < (4u << 20) && files.size() < 64) helpers = 0;
  auto joined = std::make_shared<Helpers>();
  for (std::size_t k = 0; k < helpers; ++k)
    lane.Submit([joined, &reopen, &work, &next, &files] {
      {
        std::lock_guard<std::mutex> lock(joined->mu);
        if (joined->closed) return;  // the caller's locals are gone or going
        ++joined->inside;
      }
      struct Leave {
        Helpers& h;
        ~Leave() {
          {
            std::lock_guard<std::mutex> lock(h.mu);
            --h.inside;
          }
          h.cv.notify_all();
        }
      } leave{*joined};
      if (next.load(std::memory_order_relaxed) >= files.size()) return;  // nothing left to share
      Status st;
      Archive h = reopen ? reopen(&st) : nullptr;
      if (h) work(h.get());  // without a handle the others do its share
    });
  work(za);
  {
    // Closed before the wait: helpers that have not started by now never touch this frame.
    std::unique_lock<std::mutex> lock(joined->mu);
    joined->closed = true;
    joined->cv.wait(lock, [&] { return joined->inside == 0; });
  }
  if (failed) return Keep(error, std::move(first));
  return true;
}

bool ExtractArchive(zip_t* za, const Opener& reopen, std::uint64_t archiveBytes,
                    const fs::path& dir, Status* error, const Zip::Progress& progress,
                    Zip::Flush flush = Zip::Flush::Now, const Zip::Reserved& reserved = {}) {
  std::vector<Planned> plan;
  if (!Plan(za, dir, reserved, plan, error)) return false;

  // A package may unpack to a multiple of its size, within what the disk has to give.
  std::uint64_t declared = 0;
  for (const Planned& p : plan) declared += p.size;
  const std::uint64_t budget =
      std::max<std::uint64_t>(Zip::kMinUnpackBudget, archiveBytes * Zip::kMaxExpansion);
  if (declared > budget)
    return Fail(error,
                "the archive would unpack to " + std::to_string(declared) + " bytes, more than " +
                    std::to_string(Zip::kMaxExpansion) + " times its size",
                Kind::TooLarge);
  const std::uint64_t freeBytes = FreeDiskBytes(dir);
  if (declared > freeBytes)
    return Fail(error,
                "the archive would unpack to " + std::to_string(declared) +
                    " bytes; the disk has " + std::to_string(freeBytes) + " free",
                Kind::TooLarge);

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) return Fail(error, "cannot create directory " + dir.string());
  // Every directory first, on this thread, so the workers only create files.
  const int total = static_cast<int>(plan.size());
  if (progress) progress(0, total);
  int done = 0;
  std::set<fs::path> made;
  for (const Planned& p : plan) {
    fs::path d = p.directory ? p.target : p.target.parent_path();
    if (made.insert(d).second) {
      fs::create_directories(d, ec);
      if (ec) return Fail(error, "cannot create directory " + d.string() + ": " + ec.message());
    }
    if (p.directory && progress) progress(++done, total);
  }
  if (!Unpack(za, reopen, plan, done, budget, error, progress)) return false;
  // One flush for the whole unpack instead of an fsync per file.
  if (flush == Zip::Flush::Now)
    if (Status st = SyncFileSystem(dir); !st) {
      *error = st;
      return false;
    }
  return true;
}

}  // namespace

Status Zip::Extract(const fs::path& zip, const fs::path& dir, Progress progress, Flush flush,
                    Reserved reserved) {
  std::error_code ec;
  if (!fs::is_regular_file(zip, ec))
    return Status::Error(Kind::NotFound, "no zip archive at " + zip.string());
  if (fs::file_size(zip, ec) == 0 && !ec)
    return Status::Error(Kind::Corrupt, zip.string() + " is empty");
  int code = 0;
  Archive za(zip_open(zip.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!za)
    return Status::Error(Kind::Corrupt, "cannot open " + zip.string() + ": " + ErrorText(code));
  Opener reopen = [zip](Status*) {
    int c = 0;
    return Archive(zip_open(zip.c_str(), ZIP_RDONLY, &c));
  };
  const std::uint64_t bytes = fs::file_size(zip, ec);
  Status st;
  if (!ExtractArchive(za.get(), reopen, ec ? 0 : bytes, dir, &st, progress, flush, reserved))
    return st.Prefixed(zip.string() + ": ");
  return st;
}

Status Zip::ExtractFromMemory(std::string_view bytes, const fs::path& dir, Progress progress) {
  Status st;
  Archive za = OpenFromMemory(bytes, &st);
  Opener reopen = [bytes](Status* e) { return OpenFromMemory(bytes, e); };
  if (za) ExtractArchive(za.get(), reopen, bytes.size(), dir, &st, progress);
  return st;
}

std::unique_ptr<ZipReader> ZipReader::Open(std::string bytes, std::string* errorText) {
  TextReport report{{}, errorText};
  Status* error = &report.st;
  std::unique_ptr<ZipReader> r(new ZipReader());
  r->bytes_ = std::move(bytes);
  Archive za = OpenFromMemory(r->bytes_, error);
  if (!za) return nullptr;
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) {
    Fail(error, "cannot list the archive");
    return nullptr;
  }
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* name = zip_get_name(za.get(), i, 0);
    if (!name) {
      Fail(error, "cannot read entry " + std::to_string(i) + ": " + zip_strerror(za.get()));
      return nullptr;
    }
    r->names_.emplace_back(name);
    r->index_.emplace(name, i);  // the first of duplicate names wins
  }
  r->za_ = za.release();
  return r;
}

ZipReader::~ZipReader() {
  if (za_) zip_discard(za_);
}

std::optional<std::string> ZipReader::Read(const std::string& name, std::string* errorText) const {
  TextReport report{{}, errorText};
  Status* error = &report.st;
  auto it = index_.find(name);
  if (it == index_.end()) {
    Fail(error, "no entry \"" + name + "\"");
    return std::nullopt;
  }
  std::lock_guard<std::mutex> lock(mu_);
  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za_, it->second, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(st.size, kMaxReserve)));
  auto sink = [&out](std::string_view chunk, Status*) {
    out.append(chunk);
    return true;
  };
  if (!ReadEntry(za_, it->second, name, sink, error)) return std::nullopt;
  return out;
}

}  // namespace sprout::engine
