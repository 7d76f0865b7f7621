#include "update/item.h"

#include <filesystem>
#include <system_error>

#include "engine/event.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/md5.h"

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
  if (!out.Open(path, why) || !out.Write(body, why) || !out.Commit(/*durable=*/false, why))
    return false;
  return true;
}

engine::Task Item::Download(DownloadOneFile::AssetPtr asset) {
  auto download = std::make_shared<SimpleDownload>(asset->WebUrl());
  currentDownload = download;
  // The request wakes the frame loop when it ends, so this wait needs no frame of its own.
  // A named predicate: GCC 12 destroys a capturing lambda written inside a co_await operand twice.
  auto arrived = [download] { return !download->keepWaiting(); };
  co_await engine::UntilExternal(arrived);

  const std::string local = asset->LocalFile();
  engine::Ref<Item> self(this);
  std::string why;
  bool ok = !download->isError();
  if (ok) {
    std::optional<std::string_view> data = download->Data();
    if (!data) {
      why = "no body";
      ok = false;
    } else if (!Store(*asset, *data, &why)) {
      ok = false;
    }
    if (!ok) engine::Log::Error("DownloadOneFile>> cannot store " + local + ": " + why);
  }
  download->Dispose();  // the body is stored (or useless); free it now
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
