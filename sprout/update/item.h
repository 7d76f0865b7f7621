// Item: one in-flight transfer of the download manager, a component on its own child object
// "Item" under "[DownloadManager]". Created and driven by DownloadOneFile only.
//
// API summary:
//   void StartDownload(DownloadOneFile::AssetPtr asset);  // logs, starts the transfer task
//   void StopDownload();                                  // stops the task, disposes the transfer
//   const DownloadOneFile::AssetPtr& asset() const;       // null once stopped
//   bool isComplete() const;                              // arrived and reported
//   bool holdsSlot() const;                               // counts as a transfer in flight
//   bool awaitsDisk() const;                              // always false: nothing waits in memory
//   std::shared_ptr<StreamingWebRequest> currentDownload;
//
// The body streams to the asset's file as it arrives (StreamingWebRequest: a temporary file
// renamed into place when whole, its MD5 computed on the way) and is checked against the asset's
// digest once it is there; a copy with another digest is deleted. Destroying the object stops and
// disposes the transfer, which leaves no file behind. Main thread only.
#pragma once

#include <memory>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/status.h"
#include "sprout/update/download_one_file.h"
#include "sprout/update/streaming_web_request.h"

SPROUT_API_BEGIN

namespace sprout {

class Item final : public engine::Component {
 public:
  std::shared_ptr<StreamingWebRequest> currentDownload;

  const DownloadOneFile::AssetPtr& asset() const { return _asset; }
  bool isComplete() const { return _isComplete; }
  // Whether this worker counts against the manager's transfers in flight: until its file is in
  // place and reported, and again once it failed, since a failed worker keeps its place.
  bool holdsSlot() const { return !_isComplete; }
  // Bodies are written as they arrive: none ever waits in memory for the disk.
  bool awaitsDisk() const { return false; }

  void StartDownload(DownloadOneFile::AssetPtr asset);
  void StopDownload();

  void OnDestroy() override;

 private:
  engine::Task<> Download(DownloadOneFile::AssetPtr asset);
  void NotifyManager();

  DownloadOneFile::AssetPtr _asset;
  bool _isComplete = false;
  engine::TaskHandle task_;
};

}  // namespace sprout

SPROUT_API_END
