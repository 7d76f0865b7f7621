// DownloadOneFile: the download manager ("[DownloadManager]"). Queues small files, fetches at
// most `maxLoadingCount` (10) at a time with in-memory workers (Item), writes each to its local
// file when it has fully arrived, and reports groups of files.
//
// API summary:
//   using Asset = DownloadOneFile::Asset; using AssetPtr = std::shared_ptr<Asset>;
//   auto a = std::make_shared<DownloadOneFile::Asset>(webUrl, localFile /*full path*/,
//                                                     expectedMd5 /*optional, "" = no check*/);
//   DownloadOneFile* m = DownloadOneFile::Instance();     // creates the manager on first use
//   DownloadOneFile::IsInited();                          // a manager exists
//   m->LoadAsset(a);        // queue one; reports through a->onComplete(a) / a->onError()
//   m->LoadGroup(assets, onLoadSuccessed(group), onLoadFailed(group), onProgress(group, f));
//   m->LoadGroup(*owner, assets, ...);  // the same, the callbacks bound to `owner`'s life
//   m->StopLoadAsset(a);    // stop its worker, drop it from the queue
//   m->DisposeAll();        // stop everything; workers stop at once
//
// Frame step: drops finished workers, then starts queued assets in queue order while fewer than
// maxLoadingCount transfers are in flight: one per frame, or up to
// AppConst::downloadStartsPerFrame() when config.json asks for more. A worker streams its body
// to a temporary file next to the local path, written and hashed by worker threads as the chunks
// arrive (engine::BackgroundFileWriter), and renames it into place only once it is whole, so the
// local path never holds a partial file and memory holds at most the writer's and the
// transport's queues per transfer. A file already at the local path is left untouched and counts
// as a success (nothing is fetched). When `expectedMd5` is set, a body with another digest is a
// failure and its file is deleted. A body over `maxBytes` is a failure and leaves no file.
// A failed worker keeps its place until the caller cancels (DisposeAll).
//
// Groups: progress 1 - left/size after each success, at most one failure report, and the
// success report only when every asset of the group arrived (never after a failure).
//
// Lifetime: the update service destroys the manager to cancel its work; Instance() then makes
// a fresh one (a manager already marked for destruction counts as gone). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"

SPROUT_API_BEGIN

namespace sprout {

class Item;

class DownloadOneFile final : public engine::Component {
 public:
  // A file to fetch: its URL and the full path to write. Identity matters (the queue and
  // StopLoadAsset compare pointers), so assets are held by shared_ptr.
  class Asset {
   public:
    Asset(std::string webUrl, std::string localFile, std::string expectedMd5 = "")
        : expectedMd5(std::move(expectedMd5)),
          _webUrl(std::move(webUrl)),
          _localFile(std::move(localFile)) {}

    std::function<void(const std::shared_ptr<Asset>&)> onComplete;
    std::function<void()> onError;
    // 32 lower-case hex digits the body must match; empty: not checked.
    std::string expectedMd5;
    // The most bytes the body may carry (a server announcing more is refused at once; one
    // sending more is cut off there): the update's cap for a file whose size nothing describes.
    std::uint64_t maxBytes = std::uint64_t(2) << 30;
    // Why its transfer failed, set before onError runs ("HTTP 404", "No space left on device",
    // a digest that differs), so a group's failure report can name its cause.
    std::string error;

    const std::string& WebUrl() const { return _webUrl; }
    const std::string& LocalFile() const { return _localFile; }

   private:
    std::string _webUrl;
    std::string _localFile;
  };
  using AssetPtr = std::shared_ptr<Asset>;
  using AssetGroup = std::vector<AssetPtr>;
  using GroupCallback = std::function<void(const AssetGroup&)>;
  using GroupProgress = std::function<void(const AssetGroup&, float)>;

  static DownloadOneFile* Instance();
  static bool IsInited();

  // The most transfers at a time; clamped on creation (above 10: 10, below 2: 1).
  int maxLoadingCount = 10;

  void LoadAsset(AssetPtr asset);
  void LoadGroup(AssetGroup assetGroup, GroupCallback onLoadSuccessed, GroupCallback onLoadFailed,
                 GroupProgress onProgress);
  // For a component handing over its own callbacks (the update service): the manager outlives
  // it, so each callback is bound to `owner`'s life and does nothing once `owner` is destroyed,
  // while the group's transfers run on.
  void LoadGroup(const engine::Object& owner, AssetGroup assetGroup, GroupCallback onLoadSuccessed,
                 GroupCallback onLoadFailed, GroupProgress onProgress);
  void StopLoadAsset(const AssetPtr& asset);
  void DisposeAll();

  static constexpr std::size_t kQueuedPerFrame = 4096;

  // Observers for callers and tests.
  // Queued to start; a large group joins the queue kQueuedPerFrame assets a frame.
  std::size_t queuedCount() const { return _assetList.size(); }
  // Workers holding a transfer slot: in flight, or failed (a failure keeps its place). One whose
  // body arrived holds none (a worker thread is writing it).
  std::size_t loadingCount() const;

  void Awake() override;
  void Update() override;
  bool wantsUpdate() const override;
  void OnDestroy() override;

 private:
  // A group's shared count and callbacks. The manager owns it until the group settles, and the
  // assets' callbacks only point to it weakly, so asset -> callback -> group -> asset is no
  // ownership cycle and cancelled groups are freed with the manager.
  struct Group {
    AssetGroup assets;
    int count = 0;
    bool failed = false;
    GroupCallback onLoadSuccessed;
    GroupCallback onLoadFailed;
    GroupProgress onProgress;
  };
  void ForgetGroup(const Group* g);
  // The assets of a group not queued yet, from `next` on.
  struct Pending {
    std::shared_ptr<Group> group;
    std::size_t next = 0;
  };
  void QueuePending();  // queues the next slice of pending groups
  // The assets of a settled group, freed kQueuedPerFrame a frame.
  void Release(Group& g);
  void FreeReleased();
  // A queued asset may start: a transfer slot is free and not too many bodies await the disk.
  bool CanStart() const;

  static engine::Ref<DownloadOneFile> m_instance;

  std::deque<AssetPtr> _assetList;
  std::vector<engine::Ref<Item>> _itemList;
  std::vector<std::shared_ptr<Group>> groups_;
  std::deque<Pending> pending_;
  std::deque<AssetGroup> released_;
};

}  // namespace sprout

SPROUT_API_END
