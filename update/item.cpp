#include "update/item.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "engine/event.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/md5.h"
#include "engine/thread_pool.h"

namespace sprout {

void Item::StartDownload(DownloadOneFile::AssetPtr asset) {
  if (!asset) return;
  _asset = asset;
  engine::Log::Info("DownloadOneFile>> start load:" + asset->LocalFile());
  task_ = StartCoroutine(Download(std::move(asset)));
}

void Item::StopDownload() {
  StopAllCoroutines();
  task_ = {};
  if (currentDownload) {
    currentDownload->Dispose();
    currentDownload.reset();
  }
  _asset.reset();
}

void Item::OnDestroy() { StopDownload(); }

bool Item::Store(const DownloadOneFile::Asset& asset, std::string_view body, std::string* why) {
  const std::filesystem::path path(asset.LocalFile());
  std::error_code ec;
  if (path.has_parent_path() && !std::filesystem::exists(path.parent_path(), ec))
    std::filesystem::create_directories(path.parent_path(), ec);
  // A file already there was put in place by someone else; it is left as it is.
  if (std::filesystem::exists(path, ec)) return true;
  if (!asset.expectedMd5.empty()) {
    std::string digest = engine::Md5::OfBytes(body);
    if (digest != asset.expectedMd5) {
      *why = "digest " + digest + " instead of " + asset.expectedMd5;
      return false;
    }
  }
  // Through a temporary file, so the path never holds a partial body. No fsync: the update
  // checks every temporary copy against its digest before it is used.
  engine::AtomicFileWriter out;
  engine::Status st = out.Open(path);
  if (st) st = out.Write(body);
  if (st) st = out.Commit(/*durable=*/false);
  if (!st && why) *why = st.message();
  return st.ok();
}

// Bodies below this size are stored inside the frame that received them (a digest and a write
// of a few hundred kilobytes take well under a millisecond); larger ones go to a worker.
constexpr std::size_t kInlineStoreBytes = 256 * 1024;

engine::Task<> Item::Download(DownloadOneFile::AssetPtr asset) {
  auto download = std::make_shared<SimpleDownload>(asset->WebUrl());
  currentDownload = download;
  // The request wakes the frame loop when it ends, so this wait needs no frame of its own.
  // A named predicate: GCC 12 destroys a capturing lambda written inside a co_await operand twice.
  auto arrived = [download] { return !download->keepWaiting(); };
  co_await engine::UntilExternal(arrived);

  const std::string local = asset->LocalFile();
  engine::Ref<Item> self(this);
  bool ok = !download->isError();
  if (ok) {
    std::optional<std::string_view> data = download->Data();
    if (!data) {
      engine::Log::Error("DownloadOneFile>> cannot store " + local + ": no body");
      ok = false;
    } else if (data->size() < kInlineStoreBytes) {
      std::string why;
      ok = Store(*asset, *data, &why);
      if (!ok) engine::Log::Error("DownloadOneFile>> cannot store " + local + ": " + why);
    } else {
      // A large body is checked and written by a worker while this task waits, so its digest
      // and write never hold up a frame. The job owns its copy of the body: stopping this
      // worker frees the request's bytes, never the job's.
      struct Stored {
        std::atomic<bool> ok{false};
        std::string why;
      };
      auto stored = std::make_shared<Stored>();
      auto job = engine::RunInBackground([asset, body = std::string(*data), stored] {
        std::string why;
        bool done = Store(*asset, body, &why);
        stored->why = std::move(why);
        stored->ok.store(done, std::memory_order_release);
      });
      download->Dispose();
      co_await job;
      ok = stored->ok.load(std::memory_order_acquire);
      if (!ok) engine::Log::Error("DownloadOneFile>> cannot store " + local + ": " + stored->why);
    }
  }
  download->Dispose();
  if (!ok) {
    // The worker keeps its place until the caller cancels the group.
    engine::Log::Error("DownloadOneFile>> error:" + local);
    engine::Invoke(asset->onError);
    co_return;
  }
  engine::Invoke(asset->onComplete, asset);
  engine::Log::Info("DownloadOneFile>> success:" + local);
  // The callback may have stopped or destroyed this worker.
  if (!self) co_return;
  _isComplete = true;
  // The manager sleeps while its workers wait on the network; this one's slot is free now.
  if (engine::GameObject* parent = gameObject()->parent())
    if (auto* manager = parent->GetComponent<DownloadOneFile>()) manager->SetWantsUpdate(true);
}

}  // namespace sprout
