// Item: one in-flight transfer of the download manager, a component on its own child object
// "Item" under "[DownloadManager]". Created and driven by DownloadOneFile only.
//
// API summary:
//   void StartDownload(DownloadOneFile::AssetPtr asset);  // logs, starts the transfer task
//   void StopDownload();                                  // stops the task, disposes the transfer
//   const DownloadOneFile::AssetPtr& asset() const;       // null once stopped
//   bool isComplete() const;                              // arrived and reported
//   std::shared_ptr<SimpleDownload> currentDownload;
//
// Destroying the object stops and disposes the transfer. Main thread only.
#pragma once

#include <memory>

#include "engine/object.h"
#include "update/download_one_file.h"
#include "update/simple_download.h"

namespace sprout {

class Item final : public engine::Component {
 public:
  std::shared_ptr<SimpleDownload> currentDownload;

  const DownloadOneFile::AssetPtr& asset() const { return _asset; }
  bool isComplete() const { return _isComplete; }

  void StartDownload(DownloadOneFile::AssetPtr asset);
  void StopDownload();

  void OnDestroy() override;

 private:
  engine::Task<> Download(DownloadOneFile::AssetPtr asset);
  // Writes the body to the asset's file; false with a reason when it cannot be stored.
  static bool Store(const DownloadOneFile::Asset& asset, std::string_view body, std::string* why);

  DownloadOneFile::AssetPtr _asset;
  bool _isComplete = false;
  engine::TaskHandle task_;
};

}  // namespace sprout
