#include "sprout/update/item.h"

#include <filesystem>
#include <system_error>

#include "sprout/engine/core/event.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/io/web_request.h"
#include "sprout/update/update_support.h"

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

engine::Task<> Item::Download(DownloadOneFile::AssetPtr asset) {
  const std::string local = asset->LocalFile();
  engine::Ref<Item> self(this);
  std::error_code ec;
  // A file already there was put in place by someone else; it is left as it is.
  bool ok = true;
  if (!std::filesystem::exists(local, ec)) {
    // Streamed to a temporary file beside `local` and hashed on the way, so a body of any size
    // costs the writer's queue, not its size. No fsync: the update checks every temporary copy
    // against its digest before it is used.
    auto download = std::make_shared<StreamingWebRequest>(
        asset->WebUrl(), local, 0, !asset->expectedMd5.empty(), asset->maxBytes,
        /*small=*/true,  // ten in flight: each holds little
        /*resumable=*/true);
    currentDownload = download;
    co_await std::static_pointer_cast<engine::WaitCondition>(download);
    ok = !download->IsError();
    std::string why;
    if (const auto& req = download->request(); !ok && req)
      why = req->error().empty() ? "HTTP " + std::to_string(req->responseCode()) : req->error();
    download->Dispose();
    if (ok && !asset->expectedMd5.empty() && download->digest() != asset->expectedMd5) {
      why = "digest " + download->digest() + " instead of " + asset->expectedMd5;
      engine::Log::Error("DownloadOneFile>> cannot store " + local + ": " + why);
      update_support::DeleteFileIfExists(local);
      ok = false;
    } else if (!why.empty())
      engine::Log::Error("DownloadOneFile>> cannot fetch " + local + ": " + why);
    asset->error = why;
  }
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
  NotifyManager();
}

void Item::NotifyManager() {
  // The manager sleeps while its workers wait on the network and the disk; this one changed.
  if (engine::GameObject* parent = gameObject()->parent())
    if (auto* manager = parent->GetComponent<DownloadOneFile>()) manager->SetWantsUpdate(true);
}

}  // namespace sprout
