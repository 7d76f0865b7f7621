// Item: one in-flight transfer of the download manager, a component on its own child object
// "Item" under "[DownloadManager]". Created and driven by DownloadOneFile only.
//
// API summary:
//   void StartDownload(DownloadOneFile::AssetPtr asset);  // logs, starts the transfer task
//   void StopDownload();                                  // stops the task, disposes the transfer
//   const DownloadOneFile::AssetPtr& asset() const;       // null once stopped
//   bool isComplete() const;                              // arrived and reported
//   bool holdsSlot() const;                               // counts as a transfer in flight
//   bool awaitsDisk() const;                              // its body waits to be written
//   std::shared_ptr<SimpleDownload> currentDownload;
//
// The body is checked against the asset's digest and written by a worker thread while the task
// waits. Destroying the object stops and disposes the transfer; a store already on the worker
// runs to its end (the body arrived whole, and is still checked before it is written). Main
// thread only.
#pragma once

#include <atomic>
#include <memory>

#include "engine/object.h"
#include "engine/status.h"
#include "update/download_one_file.h"
#include "update/simple_download.h"

namespace sprout {

class Item final : public engine::Component {
 public:
  std::shared_ptr<SimpleDownload> currentDownload;

  const DownloadOneFile::AssetPtr& asset() const { return _asset; }
  bool isComplete() const { return _isComplete; }
  // Whether this worker counts against the manager's transfers in flight: until its body has
  // arrived (a worker thread then checks and writes it), and again once it failed, since a
  // failed worker keeps its place.
  bool holdsSlot() const;
  // Its body has arrived and waits in memory for a worker thread to write it.
  bool awaitsDisk() const;

  void StartDownload(DownloadOneFile::AssetPtr asset);
  void StopDownload();

  void OnDestroy() override;

 private:
  engine::Task<> Download(DownloadOneFile::AssetPtr asset);
  void NotifyManager();
  // Checks the body against the asset's digest and writes it to the asset's file (any thread).
  static engine::Status Store(const DownloadOneFile::Asset& asset, std::string_view body);

  DownloadOneFile::AssetPtr _asset;
  bool _isComplete = false;
  bool arrived_ = false;
  std::shared_ptr<std::atomic<bool>> stored_ = std::make_shared<std::atomic<bool>>(false);
  bool failed_ = false;
  engine::TaskHandle task_;
};

}  // namespace sprout
