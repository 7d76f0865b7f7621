// Small helpers shared by the update service's routines: storage roots, text splitting, file
// checks, analytics and remote-configuration access, and digests computed on worker threads.
//
// Everything here is main-thread code except DigestBatch's jobs, which own copies of what they
// read and touch nothing else.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sprout/common/analytics_event.h"
#include "sprout/engine/core/export.h"
#include "sprout/engine/core/status.h"
#include "sprout/engine/core/task.h"
#include "sprout/engine/core/text.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/update/file_list.h"

SPROUT_API_BEGIN

namespace sprout::update_support {

// D: the writable data directory, without a trailing separator.
std::string DataDir();
// P: the application package directory followed by "/" (the static streamingAssetsPath).
std::string PackageDir();
bool IsAndroid();
bool IsIos();

bool FileExists(const std::string& path);
bool DirExists(const std::string& path);
// Deletes a file when present; false (logged) when it exists and cannot be deleted.
bool DeleteFileIfExists(const std::string& path);
// The same on a worker thread, while the task waits frame by frame: freeing a package of
// hundreds of megabytes takes the file system long enough to hold up a frame.
engine::Task<> DeleteFileInBackground(std::string path);
void CreateParentDirectory(const std::string& file);
// An error "not enough free space: need X, have Y" (sizes in MiB) when less than `need` bytes
// are free below `dir`.
engine::Status CheckFreeSpace(const std::string& dir, std::uint64_t need);

// A zip description, "md5|size": 32 lower-case hex digits and a decimal size that fits the
// service's 32-bit field. Anything else (three pieces, a negative or oversized size, a digest of
// another shape) is nullopt: the package it describes counts as unverified.
struct ZipDescription {
  std::string md5;
  std::int32_t size = 0;
};
std::optional<ZipDescription> ParseZipDescription(std::string_view text);

std::vector<std::string> Split(std::string_view text, char sep);
using sprout::engine::Lower;
using sprout::engine::Trim;
bool ParseInt32(std::string_view text, std::int32_t* out);
std::string IntText(long long v);

// Analytics through AnalyticsManager::SendEvent_v417(name, params, false).
void SendEvent(const std::string& name, const EventParams& params);

// Remote configuration, as the probe reads it (platform/remote_config_state.h): whether it is in
// use in this run (a start announced or made), whether that start is still to come, and a value
// as the client holds it now.
bool RemoteConfigExpected();
bool RemoteConfigStartPending();
std::string RemoteValue(const std::string& key);

// MD5 digests (the file-list form) of many files, computed by jobs on the shared worker pool.
// Each item names a file and, optionally, a fallback: the worker records which of the two exists
// (checked in that order) and hashes that one. done() turns true, and the frame loop is woken,
// once every item is in.
class DigestBatch : public std::enable_shared_from_this<DigestBatch> {
 public:
  struct Item {
    std::string file;
    std::string fallback;  // empty: none
    bool hash = true;      // false: only look which file exists
  };
  struct Result {
    bool fileExists = false;
    bool fallbackExists = false;
    std::string digest;  // of `file` when it exists, else of `fallback`; "" when neither exists
  };

  using ItemAt = std::function<Item(std::size_t)>;
  using Deliver = std::function<void(std::size_t, Result)>;

  explicit DigestBatch(std::vector<Item> items)
      : count_(items.size()), items_(std::move(items)), results_(count_) {}
  DigestBatch(std::size_t count, ItemAt itemAt, Deliver deliver)
      : count_(count), itemAt_(std::move(itemAt)), deliver_(std::move(deliver)) {}
  bool done() const { return remaining_.load(std::memory_order_acquire) == 0; }
  const std::vector<Result>& results() const { return results_; }
  // co_await batch->Wait(): resumes in the first frame after every digest is in.
  engine::detail::WaitAwaiter Wait();

  // Starts the jobs (at most one per worker); an empty batch is done at once.
  static std::shared_ptr<DigestBatch> Start(std::vector<Item> items);
  // The digests of plain files, in order.
  static std::shared_ptr<DigestBatch> Start(const std::vector<std::string>& files);
  // A batch too large to hold as strings (every entry of a list): `itemAt(i)` makes item i and
  // `deliver(i, result)` takes its result instead of results(). Both run on the workers, once per
  // index, and must own what they use (the jobs may outlive the caller's task).
  static std::shared_ptr<DigestBatch> Start(std::size_t count, ItemAt itemAt, Deliver deliver);

 private:
  void Work();
  static std::shared_ptr<DigestBatch> Launch(std::shared_ptr<DigestBatch> batch);
  std::vector<std::shared_ptr<engine::ThreadPool::Job>> jobs_;
  std::size_t count_ = 0;
  ItemAt itemAt_;    // else items_
  Deliver deliver_;  // else results_
  std::vector<Item> items_;
  std::vector<Result> results_;
  std::atomic<std::size_t> next_{0};
  std::atomic<int> remaining_{0};
};

}  // namespace sprout::update_support

SPROUT_API_END
