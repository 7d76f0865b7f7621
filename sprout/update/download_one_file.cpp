#include "sprout/update/download_one_file.h"

#include <algorithm>

#include "sprout/common/app_const.h"
#include "sprout/engine/core/event.h"
#include "sprout/update/item.h"

namespace sprout {

engine::Ref<DownloadOneFile> DownloadOneFile::m_instance;

namespace {

// A manager whose object is already marked for destruction (cancelled this frame) is gone for
// new work: anything queued on it would vanish at the end of the frame.
bool Alive(const engine::Ref<DownloadOneFile>& m) {
  return m && m->gameObject() && !m->gameObject()->destroyed();
}

bool Gone(const engine::Ref<Item>& item) {
  return !item || !item->gameObject() || item->gameObject()->destroyed();
}

}  // namespace

DownloadOneFile* DownloadOneFile::Instance() {
  if (!Alive(m_instance)) {
    engine::GameObject* go = engine::GameObject::Create("[DownloadManager]");
    engine::DontDestroyOnLoad(go);
    DownloadOneFile* m = go->AddComponent<DownloadOneFile>();
    m_instance = m;
    if (m->maxLoadingCount > 10) m->maxLoadingCount = 10;
    if (m->maxLoadingCount < 2) m->maxLoadingCount = 1;
  }
  return m_instance.get();
}

bool DownloadOneFile::IsInited() { return Alive(m_instance); }

void DownloadOneFile::Awake() {
  if (Alive(m_instance) && m_instance.get() != this) {
    engine::Destroy(gameObject());
    return;
  }
  m_instance = this;
}

void DownloadOneFile::OnDestroy() {
  if (m_instance.get() == this) m_instance = nullptr;
}

void DownloadOneFile::LoadAsset(AssetPtr asset) {
  if (!asset) return;
  _assetList.push_back(std::move(asset));
  SetWantsUpdate(true);
}

void DownloadOneFile::LoadGroup(AssetGroup assetGroup, GroupCallback onLoadSuccessed,
                                GroupCallback onLoadFailed, GroupProgress onProgress) {
  std::erase(assetGroup, nullptr);
  if (assetGroup.empty()) return;
  auto group = std::make_shared<Group>();
  group->assets = std::move(assetGroup);
  group->count = int(group->assets.size());
  group->onLoadSuccessed = std::move(onLoadSuccessed);
  group->onLoadFailed = std::move(onLoadFailed);
  group->onProgress = std::move(onProgress);
  groups_.push_back(group);

  // A group may hold 100,000 files: it is queued a slice a frame (as many start a frame anyway).
  pending_.push_back(Pending{group, 0});
  QueuePending();
}

void DownloadOneFile::QueuePending() {
  engine::Ref<DownloadOneFile> self(this);
  for (std::size_t budget = kQueuedPerFrame; budget > 0 && !pending_.empty();) {
    Pending& p = pending_.front();
    std::weak_ptr<Group> weak = p.group;
    for (; p.next < p.group->assets.size() && budget > 0; ++p.next, --budget) {
      const AssetPtr& asset = p.group->assets[p.next];
      asset->onComplete = [weak, self](const AssetPtr&) {
        std::shared_ptr<Group> g = weak.lock();
        if (!g) return;
        --g->count;
        engine::Invoke(g->onProgress, g->assets, 1.0f - float(g->count) / float(g->assets.size()));
        if (g->count > 0) return;
        if (self) self->ForgetGroup(g.get());
        // A group with a failed file never reports success: the caller would install an
        // incomplete set of files.
        if (!g->failed) engine::Invoke(g->onLoadSuccessed, g->assets);
        if (self) self->Release(*g);
      };
      asset->onError = [weak, self]() {
        std::shared_ptr<Group> g = weak.lock();
        if (!g) return;
        --g->count;
        g->failed = true;
        if (g->count <= 0 && self) self->ForgetGroup(g.get());
        // Cleared before the call, so a group reports at most one failure whatever the callback
        // does.
        GroupCallback failed = std::move(g->onLoadFailed);
        g->onLoadFailed = nullptr;
        engine::Invoke(failed, g->assets);
        if (g->count <= 0 && self) self->Release(*g);
      };
      LoadAsset(asset);
    }
    if (p.next == p.group->assets.size()) pending_.pop_front();
  }
}

void DownloadOneFile::LoadGroup(const engine::Object& owner, AssetGroup assetGroup,
                                GroupCallback onLoadSuccessed, GroupCallback onLoadFailed,
                                GroupProgress onProgress) {
  const engine::Life life(owner.LifeToken());
  LoadGroup(std::move(assetGroup), engine::BoundIfSet(life, std::move(onLoadSuccessed)),
            engine::BoundIfSet(life, std::move(onLoadFailed)),
            engine::BoundIfSet(life, std::move(onProgress)));
}

void DownloadOneFile::Release(Group& g) {
  // Freeing 100,000 assets (their names, URLs and callbacks) held up the frame a group settled in.
  released_.push_back(std::move(g.assets));
  g.assets.clear();
  SetWantsUpdate(true);
}

void DownloadOneFile::FreeReleased() {
  for (std::size_t budget = kQueuedPerFrame; budget > 0 && !released_.empty(); --budget) {
    if (released_.front().empty())
      released_.pop_front();
    else
      released_.front().pop_back();
  }
}

void DownloadOneFile::ForgetGroup(const Group* g) {
  std::erase_if(groups_, [g](const std::shared_ptr<Group>& p) { return p.get() == g; });
  std::erase_if(pending_, [g](const Pending& p) { return p.group.get() == g; });
}

void DownloadOneFile::StopLoadAsset(const AssetPtr& asset) {
  if (!asset) return;
  for (const engine::Ref<Item>& item : std::vector<engine::Ref<Item>>(_itemList)) {
    if (Gone(item) || item->asset() != asset) continue;
    item->StopDownload();
    engine::DestroyImmediate(item->gameObject());
  }
  std::erase(_assetList, asset);
}

void DownloadOneFile::DisposeAll() {
  StopAllCoroutines();
  _assetList.clear();
  groups_.clear();
  pending_.clear();
  if (!gameObject()) return;
  std::vector<engine::GameObject*> children = gameObject()->children();
  for (engine::GameObject* child : children) {
    // Stopped now, not at the end of the frame: a transfer finishing later in this frame must not
    // report into a group its caller has just abandoned.
    if (Item* item = child->GetComponent<Item>()) item->StopDownload();
    engine::Destroy(child);
  }
}

void DownloadOneFile::Update() {
  QueuePending();
  FreeReleased();
  for (std::size_t i = 0; i < _itemList.size();) {
    engine::Ref<Item> item = _itemList[i];
    if (Gone(item)) {
      _itemList.erase(_itemList.begin() + std::ptrdiff_t(i));
      continue;
    }
    if (item->isComplete()) {
      _itemList.erase(_itemList.begin() + std::ptrdiff_t(i));
      engine::DestroyImmediate(item->gameObject());
      continue;
    }
    ++i;
  }
  // One start per frame spreads the request bursts over frames; a studio may allow more
  // (config.json "downloadStartsPerFrame"), in queue order and within the same cap in flight.
  const int starts = AppConst::downloadStartsPerFrame();
  for (int started = 0; started < starts && CanStart(); ++started) {
    AssetPtr asset = std::move(_assetList.front());
    _assetList.pop_front();
    engine::GameObject* go = engine::GameObject::Create("Item");
    go->SetParent(gameObject());
    Item* item = go->AddComponent<Item>();
    _itemList.emplace_back(item);
    item->StartDownload(std::move(asset));
  }
  // Frames are needed only to start queued work or reap finished workers; a worker that
  // finishes switches this back on, so the loop can sleep while every transfer is in flight.
  bool reap = false;
  for (auto& item : _itemList) reap |= Gone(item) || item->isComplete();
  SetWantsUpdate(reap || CanStart() || !pending_.empty() || !released_.empty());
}

bool DownloadOneFile::CanStart() const {
  // A worker whose body has arrived holds no transfer any more: its slot is free at once, in the
  // frame its transfer ended, while a worker thread stores the body. What waits for the disk is
  // bounded too: at most twice maxLoadingCount bodies wait in memory to be written.
  int waiting = 0;
  for (const engine::Ref<Item>& item : _itemList) waiting += !Gone(item) && item->awaitsDisk();
  return !_assetList.empty() && int(loadingCount()) < maxLoadingCount &&
         waiting < 2 * maxLoadingCount;
}

std::size_t DownloadOneFile::loadingCount() const {
  std::size_t n = 0;
  for (const engine::Ref<Item>& item : _itemList) n += !Gone(item) && item->holdsSlot();
  return n;
}

bool DownloadOneFile::wantsUpdate() const {
  // A transfer that has just ended frees its slot before its worker's task resumes (later in the
  // frame): the next queued file starts in this frame's step, not the next one's.
  return engine::Component::wantsUpdate() || CanStart();
}

}  // namespace sprout
