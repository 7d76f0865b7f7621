#include "update/item.h"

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

engine::Status Item::Store(const DownloadOneFile::Asset& asset, std::string_view body) {
  const std::filesystem::path path(asset.LocalFile());
  std::error_code ec;
  if (path.has_parent_path() && !std::filesystem::exists(path.parent_path(), ec))
    std::filesystem::create_directories(path.parent_path(), ec);
  // A file already there was put in place by someone else; it is left as it is.
  if (std::filesystem::exists(path, ec)) return engine::Status::Ok();
  if (!asset.expectedMd5.empty()) {
    std::string digest = engine::Md5::OfBytes(body);
    if (digest != asset.expectedMd5)
      return engine::Status::Error(engine::Status::Kind::Corrupt,
                                   "digest " + digest + " instead of " + asset.expectedMd5);
  }
  // Through a temporary file, so the path never holds a partial body. No fsync: the update
  // checks every temporary copy against its digest before it is used.
  engine::AtomicFileWriter out;
  engine::Status st = out.Open(path);
  if (st) st = out.Write(body);
  if (st) st = out.Commit(/*durable=*/false);
  return st;
}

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
    arrived_ = true;
    std::optional<std::string> body = download->TakeData();
    download->Dispose();
    if (!body) {
      engine::Log::Error("DownloadOneFile>> cannot store " + local + ": no body");
      ok = false;
    } else {
      // Every body is checked and written by a worker while this task waits: a thousand small
      // files digested and written inside frames held the frame thread for most of an update.
      // The job owns the body, so stopping this worker never frees bytes the job still reads; a
      // body that arrived whole is still written then, and a later run reuses it.
      std::function<engine::Status()> store = [asset, body = std::move(*body), stored = stored_] {
        engine::Status st = Store(*asset, body);
        stored->store(true, std::memory_order_release);  // the body is let go right after
        return st;
      };
      engine::Status st = co_await engine::InBackground(std::move(store));
      ok = st.ok();
      if (!ok) engine::Log::Error("DownloadOneFile>> cannot store " + local + ": " + st.message());
    }
  }
  download->Dispose();
  if (!ok) {
    // The worker keeps its place until the caller cancels the group.
    failed_ = true;
    engine::Log::Error("DownloadOneFile>> error:" + local);
    engine::Invoke(asset->onError);
    co_return;
  }
  engine::Invoke(asset->onComplete, asset);
  engine::Log::Info("DownloadOneFile>> success:" + local);
  // The callback may have stopped or destroyed this worker.
  if (!self) co_return;
  _isComplete = true;
  NotifyManager();
}

bool Item::holdsSlot() const {
  if (_isComplete) return false;
  if (failed_) return true;
  // Arrived: noticed by the task, or already ended though the task resumes later in the frame.
  return !arrived_ && !(currentDownload && currentDownload->arrived());
}

bool Item::awaitsDisk() const {
  return !_isComplete && !failed_ && !holdsSlot() && !stored_->load(std::memory_order_acquire);
}

void Item::NotifyManager() {
  // The manager sleeps while its workers wait on the network and the disk; this one changed.
  if (engine::GameObject* parent = gameObject()->parent())
    if (auto* manager = parent->GetComponent<DownloadOneFile>()) manager->SetWantsUpdate(true);
}

}  // namespace sprout
