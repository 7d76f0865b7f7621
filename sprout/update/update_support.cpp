/*
 * Gives the update code its file checks, text parsing and access to shared services, and hashes
 * files on the worker pool. File system errors are taken as error codes and become a return value
 * or a log line, or are dropped. A digest batch passes from Start through Launch, which sets the
 * job count and submits the jobs. Each job runs Work, drawing item indexes from a shared counter
 * until none is left, and the last one to finish wakes the frame loop for whoever waits.
 */
#include "sprout/update/update_support.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "sprout/common/static_paths.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/files.h"
#include "sprout/platform/analytics_manager.h"
#include "sprout/platform/remote_config_state.h"
#include "sprout/update/update_journal.h"
#include "sprout/update/util.h"

namespace fs = std::filesystem;

namespace sprout::update_support {

std::string DataDir() { return engine::Application::persistentDataPath(); }

std::string PackageDir() { return static_paths::streamingAssetsPath(); }

bool IsAndroid() { return engine::Application::platform() == engine::RuntimePlatform::Android; }
bool IsIos() { return engine::Application::platform() == engine::RuntimePlatform::IPhonePlayer; }

// Follows symbolic links: a link to a regular file counts, while a folder, a dangling link or a
// path that cannot be examined gives false.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool DirExists(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool DeleteFileIfExists(const std::string& path) {
  std::error_code ec;
  // Looks at the link itself, so a dangling symbolic link is still found and removed.
  auto st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st)) return true;
  // When the file vanishes between the check and the removal, remove returns false without an
  // error, which counts as success.
  if (fs::remove(path, ec) || !ec) return true;
  engine::Log::Error("cannot delete " + path + ": " + ec.message());
  return false;
}

// The path is taken by value so that the coroutine keeps its own copy while suspended. The outcome
// of the deletion is not passed on; a failure shows only in the log.
engine::Task<> DeleteFileInBackground(std::string path) {
  // Named first: GCC 12 destroys a capturing lambda written inside a co_await twice.
  auto remove = engine::RunInBackground([path] { DeleteFileIfExists(path); });
  co_await remove;
}

void CreateParentDirectory(const std::string& file) {
  std::error_code ec;
  fs::path parent = fs::path(file).parent_path();
  // A bare file name has no parent to create. Errors are dropped, so a caller learns of a missing
  // folder only when it uses the path.
  if (!parent.empty()) fs::create_directories(parent, ec);
}

engine::Status CheckFreeSpace(const std::string& dir, std::uint64_t need) {
  const std::uint64_t have = engine::FreeDiskBytes(dir);
  if (have >= need) return engine::Status::Ok();
  // Rounds up to whole MiB, so 1 byte reads as 1 MiB and 1048577 bytes as 2 MiB. The comparison
  // above uses exact bytes.
  auto mib = [](std::uint64_t b) {
    return IntText((long long)((b + (1u << 20) - 1) >> 20)) + " MiB";
  };
  return engine::Status::Error(engine::Status::Kind::IoError,
                               "not enough free space: need " + mib(need) + ", have " + mib(have));
}

std::optional<ZipDescription> ParseZipDescription(std::string_view text) {
  std::vector<std::string> pieces = Split(text, '|');
  // Split keeps empty pieces, so a digest followed by a bare "|" passes this check and is refused
  // by ParseInt32 below.
  if (pieces.size() != 2) return std::nullopt;
  ZipDescription d;
  d.md5 = Trim(pieces[0]);
  if (d.md5.size() != 32 || !std::all_of(d.md5.begin(), d.md5.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      }))
    return std::nullopt;
  if (!ParseInt32(pieces[1], &d.size) || d.size < 0) return std::nullopt;
  return d;
}

// Text with n separators gives n + 1 pieces: "a||b" becomes "a", "" and "b", and empty text gives
// one empty piece.
std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(sep, start);
    if (end == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool ParseInt32(std::string_view text, std::int32_t* out) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  const char* b = t.data();
  const char* e = t.data() + t.size();
  // from_chars takes a minus sign but no plus sign, so a leading plus is skipped here.
  if (*b == '+') ++b;
  std::int32_t v = 0;
  auto res = std::from_chars(b, e, v);
  // Refuses values outside 32 bits, such as 2147483648, and trailing characters, as in "12x". The
  // caller's variable keeps its value on failure.
  if (res.ec != std::errc() || res.ptr != e) return false;
  *out = v;
  return true;
}

std::string IntText(long long v) {
  // The longest value, the smallest 64-bit number, takes 20 characters with its sign. to_chars
  // writes no terminator, so the string is built from the end pointer.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

void SendEvent(const std::string& name, const EventParams& params) {
  AnalyticsManager::SendEvent_v417(name, params, false);
}

bool RemoteConfigExpected() { return RemoteConfigState::Shared().Expected(); }

bool RemoteConfigStartPending() { return RemoteConfigState::Shared().StartPending(); }

std::string RemoteValue(const std::string& key) {
  return RemoteConfigState::Shared().remoteConfig.GetRemoteValue(key);
}

std::shared_ptr<DigestBatch> DigestBatch::Start(std::vector<Item> items) {
  return Launch(std::make_shared<DigestBatch>(std::move(items)));
}

std::shared_ptr<DigestBatch> DigestBatch::Start(std::size_t count, ItemAt itemAt, Deliver deliver) {
  return Launch(std::make_shared<DigestBatch>(count, std::move(itemAt), std::move(deliver)));
}

std::shared_ptr<DigestBatch> DigestBatch::Launch(std::shared_ptr<DigestBatch> batch) {
  // The remaining count is still zero, so done() is already true.
  if (batch->count_ == 0) return batch;
  auto& pool = engine::ThreadPool::Shared();
  int jobs = static_cast<int>(std::min<std::size_t>(batch->count_, std::size_t(pool.size())));
  // Set before the first submit, because a fast job may finish while others are still being
  // submitted. Three items on eight workers make three jobs.
  batch->remaining_.store(jobs, std::memory_order_release);
  for (int i = 0; i < jobs; ++i) batch->jobs_.push_back(pool.Submit([batch] { batch->Work(); }));
  return batch;
}

engine::detail::WaitAwaiter DigestBatch::Wait() {
  // The batch outlives the wait: a task stopped meanwhile leaves the jobs running to their end.
  return engine::UntilExternal([self = shared_from_this()] {
    // A frame-synchronous pool (tests on the manual clock): the next frame waits for the digests.
    for (const auto& job : self->jobs_)
      if (job->frameSynchronous()) job->Wait();
    // The acquire load in done() pairs with the decrement in Work, so the workers' results are
    // visible once this is true.
    return self->done();
  });
}

std::shared_ptr<DigestBatch> DigestBatch::Start(const std::vector<std::string>& files) {
  std::vector<Item> items;
  items.reserve(files.size());
  for (const auto& f : files) items.push_back({f, "", true});
  return Start(std::move(items));
}

void DigestBatch::Work() {
  // Jobs pull items from a shared counter, so one large file does not hold up a whole slice.
  while (true) {
    // Hands out each index once. Every job also draws one index past the end to stop: three items
    // and two jobs leave the counter at 5.
    std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= count_) break;
    const Item item = itemAt_ ? itemAt_(i) : items_[i];
    Result r;
    // A failed hash leaves the digest empty, but the item is still handed over and the job goes
    // on, so the batch can finish.
    try {
      r.fileExists = FileExists(item.file);
      r.fallbackExists = !item.fallback.empty() && FileExists(item.fallback);
      if (item.hash) {
        if (r.fileExists)
          r.digest = Util::md5file(item.file);
        else if (r.fallbackExists)
          r.digest = Util::md5file(item.fallback);
      }
    } catch (const std::exception& e) {
      engine::Log::Error(std::string("md5file() fail, error:") + e.what());
    }
    if (deliver_)
      deliver_(i, std::move(r));
    else
      results_[i] = std::move(r);
  }
  // fetch_sub returns the value before the decrement, so 1 marks the last job.
  if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) engine::Engine::Wake();
}

}  // namespace sprout::update_support
