/*
 * Loads images, atlases, sounds, text and raw bytes from the built-in resources or from files, and
 * remembers both results and failures by key. LoadAsset answers from those two maps, joins a
 * running load through WaitLoad, or starts LoadingAsset, which waits for a slot. File loads pass
 * through ReadAndBuild, which takes one variant of the file after another from FetchVariant until
 * one can be built. The outcome is stored before the callback runs, so callbacks may call back in.
 * DisposeAll stops the tasks and raises generation_, by which a load still finishing notices that
 * its slot is gone.
 */
#include "sprout/assets/asset_manager.h"

#include <algorithm>
#include <filesystem>

#include "sprout/assets/asset_manager_internal.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/singleton.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/media/resources.h"
#include "sprout/engine/media/sprite_atlas.h"
#include "sprout/engine/media/texture_handlers.h"

namespace sprout {

namespace fs = std::filesystem;

// Does not own the manager: Awake claims it and OnDestroy clears it.
AssetManager* AssetManager::m_instance = nullptr;
// The two roots are computed on first use, and an empty string means not computed yet. Both end in
// "/", so a relative path can be appended directly.
std::string AssetManager::streamingAsset;
std::string AssetManager::persistentData;

namespace asset_internal {

// Only the shape of the path is tested: the base "/root" is arbitrary and the joined result is
// thrown away. An empty path is refused because it would name the folder itself.
bool IsSafeRelative(const std::string& rel) {
  return !rel.empty() && engine::SafeJoin("/root", rel).has_value();
}

// With the error_code overload a path that cannot be examined counts as missing instead of
// throwing. Directories do not count as files.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Returns null if the bytes cannot be decoded, leaving the reason in `error` for the caller's log
// line.
std::shared_ptr<engine::Texture2D> DecodeTexture(const std::vector<std::uint8_t>& bytes,
                                                 bool readOnly, std::string* error) {
  auto t = std::make_shared<engine::Texture2D>(2, 2, engine::TextureFormat::RGBA32, false);
  // The view does not copy, so `bytes` has to stay untouched until LoadImage returns.
  std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!t->LoadImage(view, readOnly, error)) return nullptr;
  return t;
}

// "ui/icons/a.png" gives "a.png", a name without a slash comes back whole, and a path ending in
// "/" gives an empty string.
std::string FileNameOf(const std::string& url) {
  std::size_t slash = url.find_last_of('/');
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

// Ends the request as soon as its result has been taken; with the pointer reset, the destructor
// finds nothing left to do.
void RequestGuard::Release() {
  if (request) request->Dispose();
  request.reset();
}

RequestGuard::~RequestGuard() {
  // A load stopped while its request is in flight must not leave the transfer running.
  if (request && !request->isDone()) request->Dispose();
}

}  // namespace asset_internal

using namespace asset_internal;

// Where FetchVariant goes on: steps 0 and 1 read the first and the second variant directly,
// 2 and 3 request them.
struct AssetManager::VariantCursor {
  int step = 0;
  // Indexed by variant. A mark means the direct read worked, so the later request for that variant
  // is skipped even if its content could not be built.
  bool readDirectly[2] = {false, false};
};

// One variant of a file as it was read, and where to look for the next one.
struct AssetManager::Fetched {
  bool viaWeb = false;
  bool reversed = false;  // the ".txt" variant answered
  std::string address;
  std::vector<std::uint8_t> bytes;
  // Filled instead of `bytes` for audio; it can be null although the request succeeded, which
  // ReadAndBuild checks.
  std::shared_ptr<engine::AudioClip> clip;
  // Passed back to FetchVariant when this variant turns out to be unusable, so the search resumes
  // behind it instead of starting over.
  VariantCursor next;
};

// The limit is taken over as given here and only brought into range by Awake.
AssetManager::AssetManager(const Settings& s)
    : searchPath(s.searchPath),
      disposeAssetsOnSceneLoad(s.disposeAssetsOnSceneLoad),
      priorityLoadEncrypted(s.priorityLoadEncrypted),
      maxLoadingCount(s.maxLoadingCount),
      debug(s.debug) {}

const std::string& AssetManager::streamingAssetPath() {
  if (streamingAsset.empty()) streamingAsset = engine::Application::streamingAssetsPath() + "/";
  return streamingAsset;
}

const std::string& AssetManager::persistentDataPath() {
  if (persistentData.empty())
    persistentData = "file://" + engine::Application::persistentDataPath() + "/";
  return persistentData;
}

AssetManager* AssetManager::Instance() {
  return engine::GetOrCreateSingleton(m_instance, "[AssetManager]");
}

bool AssetManager::IsInited() { return m_instance != nullptr; }

void AssetManager::Awake() {
  // A second manager stops here, before it subscribes to anything and with isInstance_ still
  // false.
  if (!engine::ClaimSingleton(m_instance, this, "[AssetManager]")) return;
  // The static makes this run once per process, however many managers come and go. The hook
  // captures no manager, so it may outlive them all, and it clears the roots because the next
  // world may use other directories.
  static const bool hooked = [] {
    engine::World::OnReset([] {
      streamingAsset.clear();
      persistentData.clear();
    });
    return true;
  }();
  (void)hooked;
  isInstance_ = true;
  streamingAsset.clear();
  persistentData.clear();
  streamingAssetPath();
  persistentDataPath();
  // Only a scene that replaces the others releases assets, and those marked as cached are kept.
  // The handler captures this manager, so OnDestroy has to unsubscribe it.
  sceneSub_ = engine::SceneManager::sceneLoaded.Subscribe(
      [this](engine::Scene, engine::LoadSceneMode mode) {
        if (mode == engine::LoadSceneMode::Single && disposeAssetsOnSceneLoad) DisposeAll(false);
      });
  // The limit ends up between 1 and 20: 50 becomes 20, while 0 and -3 become 1. A limit of 0 would
  // leave LoadingAsset waiting for a slot for good.
  if (maxLoadingCount > 20) maxLoadingCount = 20;
  if (maxLoadingCount < 2) maxLoadingCount = 1;
  LogDebug("AssetManager>>>>> persistentDataPath :" + engine::Application::persistentDataPath());
}

void AssetManager::OnDestroy() {
  if (sceneSub_) engine::SceneManager::sceneLoaded.Unsubscribe(sceneSub_);
  sceneSub_ = 0;
  // A duplicate that destroys itself must not clear the pointer to the real instance.
  if (isInstance_ && m_instance == this) m_instance = nullptr;
}

void AssetManager::LogDebug(const std::string& line) const {
  if (debug) engine::Log::Info(line);
}

void AssetManager::LogCount() const {
  LogDebug("AssetManager>>>>> Load CurrentCount :" + std::to_string(m_CurrentCount));
}

// The result is the first part of every key built here, joined to the URL without a separator:
// "PersistentData" and "ui/a.png" give "PersistentDataui/a.png". Changing a name changes the keys.
std::string AssetManager::GetPathName(AssetPath path) {
  switch (int(path)) {
    case 0:
      return "StreamingAssets";
    case 2:
      return "PersistentData";
    default:
      return "Resources";
  }
}

// Returns the root with the search path but without the URL, which the caller appends. A file in
// the data directory, plain or with ".txt", wins even for an asset meant for the streaming root,
// so a downloaded copy replaces the packaged one. The search path is joined as it is and needs its
// own trailing slash.
std::string AssetManager::GetPath(const Asset& asset) {
  std::string p = asset.useSearchPath ? searchPath : "";
  std::string data = engine::Application::persistentDataPath() + "/" + p + asset.url;
  if (FileExists(data) || FileExists(data + ".txt")) return persistentDataPath() + p;
  if (asset.path == AssetPath::PersistentData) return persistentDataPath() + p;
  return streamingAssetPath() + p;
}

// The search path is checked together with the URL, because the two form the file address only
// when joined.
bool AssetManager::IsSafeUrl(const Asset& asset) const {
  return IsSafeRelative((asset.useSearchPath ? searchPath : "") + asset.url);
}

std::optional<std::vector<std::uint8_t>> AssetManager::ReadFileBytes(const std::string& url) {
  std::string path = ReplaceAll(ReplaceAll(url, "file://", ""), "file:///", "");
  if (!FileExists(path)) return std::nullopt;
  auto bytes = engine::ReadFile(path);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// Works in place and returns the same vector; 1 2 3 becomes 3 2 1, and a second call restores the
// order.
std::vector<std::uint8_t>& AssetManager::ReverseBytes(std::vector<std::uint8_t>& bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

// Finds finished loads only: null may mean unknown, still loading or failed, which IsLoading and
// IsFailed tell apart.
AssetPtr AssetManager::GetAsset(const std::string& url, AssetPath path) {
  auto it = m_LoadedKV.find(GetPathName(path) + url);
  return it == m_LoadedKV.end() ? nullptr : it->second;
}

bool AssetManager::IsLoading(const std::string& url, AssetPath path) const {
  return m_LoadingAssets.count(GetPathName(path) + url) > 0;
}

bool AssetManager::IsFailed(const std::string& url, AssetPath path) const {
  return m_LoadFailedKV.count(GetPathName(path) + url) > 0;
}

// ---------------------------------------------------------------- requests

void AssetManager::LoadAsset(AssetPtr asset, AssetCallback onLoaded, AssetCallback onLoadFailed) {
  // A null asset is dropped without calling either callback.
  if (!asset) return;
  const std::string key = Key(*asset);
  // A failure is remembered, so the file is not tried again until the entry is removed by
  // RemoveFailedAsset, ClearFailedAssets, RemoveAssetDontDispose or DisposeAll.
  if (m_LoadFailedKV.count(key)) {
    engine::Invoke(onLoadFailed, asset);
    return;
  }
  if (auto it = m_LoadedKV.find(key); it != m_LoadedKV.end()) {
    AssetPtr cached = it->second;
    // The caller gets the cached object and not the one it passed in. A differing read-only
    // setting is only logged; the cached texture is handed out as it was first loaded.
    if (cached->textureReadonly != asset->textureReadonly)
      engine::Log::Error("已加载:" + asset->url + ",但textureReadonly不一致!");
    engine::Invoke(onLoaded, cached);
    return;
  }
  // The key is already being read, so this request waits for that result instead of reading the
  // file a second time.
  if (m_LoadingAssets.count(key)) {
    StartCoroutine(WaitLoad(key, asset, std::move(onLoaded), std::move(onLoadFailed)));
    return;
  }
  StartCoroutine(LoadingAsset(asset, std::move(onLoaded), std::move(onLoadFailed)));
}

// Looks once per frame for the outcome of a load that someone else started. The key is taken by
// value because the task outlives the call that started it.
engine::Task<> AssetManager::WaitLoad(std::string key, AssetPtr asset, AssetCallback onLoaded,
                                      AssetCallback onLoadFailed) {
  while (true) {
    co_await engine::NextFrame();
    if (m_LoadFailedKV.count(key)) {
      engine::Invoke(onLoadFailed, asset);
      co_return;
    }
    if (auto it = m_LoadedKV.find(key); it != m_LoadedKV.end()) {
      // The local pointer keeps the asset alive if the callback disposes of it and its map entry
      // disappears.
      AssetPtr cached = it->second;
      engine::Invoke(onLoaded, cached);
      co_return;
    }
    if (!m_LoadingAssets.count(key)) {
      // The load ended and its key was forgotten before this wait saw it: ask again rather than
      // wait forever.
      LoadAsset(asset, std::move(onLoaded), std::move(onLoadFailed));
      co_return;
    }
  }
}

engine::Task<> AssetManager::LoadingAsset(AssetPtr asset, AssetCallback onLoaded,
                                          AssetCallback onLoadFailed) {
  const std::string key = Key(*asset);
  while (m_CurrentCount >= maxLoadingCount) co_await engine::NextFrame();
  // Another request may have finished the same key while this one was waiting for a slot, so the
  // cache is checked again before the slot is taken.
  if (auto it = m_LoadedKV.find(key); it != m_LoadedKV.end()) {
    AssetPtr cached = it->second;
    if (cached->textureReadonly != asset->textureReadonly)
      engine::Log::Error("AssetManager>>>>> 已加载:" + asset->url + ",但textureReadonly不一致!");
    engine::Invoke(onLoaded, cached);
    co_return;
  }
  // The slot is held from here until the decrement at the end, across all waits in between.
  ++m_CurrentCount;
  LogCount();
  // If a callback runs DisposeAll, the count is already 0 when this load gets to its end. Without
  // comparing generations the decrement would make it -1, and one load more than allowed could
  // run.
  const std::uint64_t generation = generation_;
  bool ok = false;
  try {
    if (asset->path == AssetPath::Resources) {
      m_LoadingAssets[key] = asset;
      ok = co_await LoadFromResources(asset);
    } else {
      ok = co_await LoadFromFiles(asset);
    }
  } catch (const std::exception&) {
    // Logged where it was thrown. The request fails rather than leaving its key loading, which
    // would hold the slot and every waiter of the key for good.
    ok = false;
  }
  // The key leaves the loading map before the callbacks run, so a callback that asks for the same
  // asset is answered from the result maps instead of being sent to wait.
  m_LoadingAssets.erase(key);
  if (ok)
    HandleLoadedAsset(asset, onLoaded);
  else
    HandleAssetFail(asset, onLoadFailed);
  // A callback that ran DisposeAll reset the count; this load no longer holds a slot.
  if (generation != generation_) co_return;
  --m_CurrentCount;
  LogCount();
}

// Fills the fields that belong to the asset's type and returns false if the resource was not
// found.
engine::Task<bool> AssetManager::LoadFromResources(AssetPtr asset) {
  using engine::Resources;
  switch (asset->type) {
    case AssetType::Sprite: {
      auto req = Resources::LoadAsync<engine::Sprite>(asset->url);
      co_await req->Wait();
      auto s = req->asset();
      if (!s) co_return false;
      asset->_sprite = s;
      // The texture is stored next to the sprite because DisposeAsset finds an entry by its
      // texture.
      asset->texture = s->texture;
      co_return true;
    }
    case AssetType::Texture2D: {
      auto req = Resources::LoadAsync<engine::Texture2D>(asset->url);
      co_await req->Wait();
      asset->texture = req->asset();
      co_return asset->texture != nullptr;
    }
    case AssetType::Sprites: {
      // Unlike the other types this is loaded within the call, without waiting for a frame.
      auto all = Resources::LoadAll<engine::Sprite>(asset->url);
      if (all.empty()) co_return false;
      std::map<std::string, std::shared_ptr<engine::Sprite>> m;
      // Sprites are looked up by name; if two share a name, the later one replaces the earlier.
      for (auto& s : all) m[s->name] = s;
      asset->sprites = std::move(m);
      co_return true;
    }
    case AssetType::AudioClip: {
      auto req = Resources::LoadAsync<engine::AudioClip>(asset->url);
      co_await req->Wait();
      asset->audioClip = req->asset();
      co_return asset->audioClip != nullptr;
    }
    case AssetType::Text:
    case AssetType::Bytes: {
      auto req = Resources::LoadAsync<engine::TextAsset>(asset->url);
      co_await req->Wait();
      auto t = req->asset();
      if (!t) co_return false;
      if (asset->type == AssetType::Text)
        asset->text = t->text();
      else
        asset->bytes = std::vector<std::uint8_t>(t->bytes().begin(), t->bytes().end());
      co_return true;
    }
  }
  co_return false;
}

engine::Task<std::optional<AssetManager::Fetched>> AssetManager::FetchVariant(std::string address,
                                                                              bool reversedFirst,
                                                                              bool audio,
                                                                              VariantCursor at) {
  // Both variants are tried by a direct read, then (as on Android, where the package is readable
  // only through requests) by web requests. Audio goes to the request at once.
  const std::string variants[2] = {reversedFirst ? address + ".txt" : address,
                                   reversedFirst ? address : address + ".txt"};
  // For "x.png" with reversedFirst false, the steps are: read "x.png", read "x.png.txt", request
  // "x.png", request "x.png.txt". With reversedFirst true each pair swaps its order. The step only
  // ever grows, so a caller that keeps resuming gets at most four variants.
  for (; at.step < 4; ++at.step) {
    const int v = at.step % 2;
    Fetched out;
    // True exactly for the ".txt" variant: it has index 0 when reversedFirst is set and index 1
    // when it is not.
    out.reversed = (v == 0) == reversedFirst;
    out.address = variants[v];
    if (at.step < 2) {
      if (audio) continue;
      auto b = ReadFileBytes(variants[v]);
      if (!b) continue;
      // Recorded in the cursor and not just here, since the request steps may only be reached in a
      // later call.
      at.readDirectly[v] = true;
      out.bytes = std::move(*b);
    } else {
      // A file that was read directly would come back the same through a request.
      if (at.readDirectly[v]) continue;
      RequestGuard guard;
      guard.request = audio ? engine::WebRequestMultimedia::GetAudioClip(variants[v],
                                                                         engine::AudioType::UNKNOWN)
                            : engine::WebRequest::Get(variants[v]);
      if (audio) {
        auto* h =
            static_cast<engine::DownloadHandlerAudioClip*>(guard.request->downloadHandler().get());
        h->streamAudio = true;
      }
      co_await guard.request->SendWebRequest();
      // A failed request is treated like an absent file, and the next variant gets its turn.
      if (guard.request->result() != engine::WebRequest::Result::Success) {
        guard.Release();
        continue;
      }
      out.viaWeb = true;
      if (audio) {
        out.clip = engine::DownloadHandlerAudioClip::GetContent(*guard.request);
      } else {
        std::string_view d = guard.request->downloadHandler()->data();
        // The data is copied out first, because `d` is only a view into the handler's buffer and
        // the request is disposed of just below.
        out.bytes.assign(d.begin(), d.end());
      }
      guard.Release();
    }
    out.next = at;
    ++out.next.step;
    co_return out;
  }
  co_return std::nullopt;
}

// Turns the bytes into the result for the asset's type. They are taken by value so that they can
// be reversed or moved without affecting the caller; the asset is only filled once everything has
// worked.
bool AssetManager::BuildFromBytes(Asset& asset, std::vector<std::uint8_t> bytes, bool reversed) {
  switch (asset.type) {
    case AssetType::Sprite:
    case AssetType::Texture2D: {
      if (reversed) ReverseBytes(bytes);
      std::string why;
      auto tex = DecodeTexture(bytes, asset.textureReadonly, &why);
      if (!tex) {
        engine::Log::Warning("AssetManager>>>>> cannot decode " + asset.url + ": " + why);
        return false;
      }
      tex->name = FileNameOf(asset.url);
      if (asset.type == AssetType::Sprite) {
        // Sprites are clamped regardless of the asset's own wrap setting, which applies to plain
        // textures only.
        tex->wrapMode = engine::TextureWrapMode::Clamp;
        auto s =
            engine::Sprite::Create(tex, engine::Rect(0, 0, float(tex->width), float(tex->height)),
                                   {0.5f, 0.5f}, 100, 1, asset.meshType);
        if (!s) return false;
        s->name = tex->name;
        asset._sprite = s;
      } else {
        tex->wrapMode = asset.warpMode;
      }
      asset.texture = tex;
      return true;
    }
    case AssetType::Text:
      asset.text = std::string(bytes.begin(), bytes.end());
      return true;
    case AssetType::Bytes:
      asset.bytes = std::move(bytes);
      return true;
    case AssetType::Sprites:
    case AssetType::AudioClip:
      return false;  // built elsewhere
  }
  return false;
}

engine::Task<bool> AssetManager::LoadFromFiles(AssetPtr asset) {
  const std::string key = Key(*asset);
  LogDebug("AssetManager>>>>> Load Start :" + asset->pathName() + "->" + asset->url);
  // Registered before the first wait, so requests that come in during the read join it.
  // LoadingAsset removes the key again, also after the early return below.
  m_LoadingAssets[key] = asset;
  if (!IsSafeUrl(*asset)) co_return false;  // answered like a missing file
  // An atlas description is text: its plain file first, then the ".txt" one, used unchanged.
  const bool reversedFirst = priorityLoadEncrypted && asset->type != AssetType::Sprites;
  co_return co_await ReadAndBuild(asset, GetPath(*asset) + asset->url, reversedFirst, true);
}

// Alternates between fetching a variant and building from it until one works. If "x.png" exists
// but cannot be decoded, "x.png.txt" is tried next, this time reversed. It fails once FetchVariant
// has nothing left to offer.
engine::Task<bool> AssetManager::ReadAndBuild(AssetPtr asset, std::string address,
                                              bool reversedFirst, bool logSteps) {
  const bool audio = asset->type == AssetType::AudioClip;
  VariantCursor at;
  while (true) {
    std::optional<Fetched> r = co_await FetchVariant(address, reversedFirst, audio, at);
    if (!r) co_return false;
    at = r->next;
    if (logSteps) {
      if (r->viaWeb) {
        LogDebug("AssetManager>>>>> Load Success1 :" + r->address);
      } else {
        LogDebug("AssetManager>>>>> Load Success2 :" + asset->pathName() + "->" + asset->url);
        // A direct read finishes without any wait, so a frame is let through before the building
        // starts. Reads with logSteps off, those of atlas images, skip this.
        co_await engine::NextFrame();
      }
    }
    bool built = false;
    if (audio) {
      if (r->clip) {
        r->clip->name = asset->url;
        r->clip->is3D = false;
        asset->audioClip = r->clip;
        built = true;
      }
    } else if (asset->type == AssetType::Sprites) {
      built = co_await LoadAtlasImage(asset, std::string(r->bytes.begin(), r->bytes.end()));
    } else {
      // Text and bytes use the ".txt" variant unchanged; only images are stored reversed.
      bool imageReversed =
          r->reversed && (asset->type == AssetType::Sprite || asset->type == AssetType::Texture2D);
      built = BuildFromBytes(*asset, std::move(r->bytes), imageReversed);
    }
    if (built) co_return true;
  }
}

// Parses the atlas description, loads the image it names and cuts the sprites from it. The image
// gets no cache entry of its own and is reachable only through the atlas asset.
engine::Task<bool> AssetManager::LoadAtlasImage(AssetPtr asset, std::string atlasXml) {
  // The reference stays valid across the waits because `asset` is a parameter held by the task.
  const std::string& atlasUrl = asset->url;
  std::string why;
  auto atlas = engine::SpriteAtlas::Parse(atlasXml, &why);
  if (!atlas) {
    engine::Log::Warning("AssetManager>>>>> " + atlasUrl + ": " + why);
    co_return false;
  }
  auto imageUrl = engine::SpriteAtlas::ResolveImagePath(atlasUrl, atlas->imagePath);
  if (!imageUrl) {
    engine::Log::Warning("AssetManager>>>>> " + atlasUrl +
                         ": the atlas image path leaves its folder");
    co_return false;
  }
  // The image is found like any image asset of the same root: data directory first, either
  // variant.
  auto image = std::make_shared<Asset>(*imageUrl, AssetType::Texture2D, asset->path);
  // The settings are passed on so that the image is searched under the same folders as the
  // description.
  image->useSearchPath = asset->useSearchPath;
  image->textureReadonly = asset->textureReadonly;
  image->warpMode = engine::TextureWrapMode::Clamp;
  if (!IsSafeUrl(*image)) co_return false;
  // This calls back into ReadAndBuild, but for a plain texture, so it cannot nest any further. The
  // order of variants follows priorityLoadEncrypted here, unlike for the description.
  if (!co_await ReadAndBuild(image, GetPath(*image) + image->url, priorityLoadEncrypted, false)) {
    engine::Log::Warning("AssetManager>>>>> " + atlasUrl +
                         ": atlas image missing or undecodable: " + image->url);
    co_return false;
  }
  auto sprites =
      engine::SpriteAtlas::CreateSprites(*atlas, image->texture, 100, 0, asset->meshType);
  // An atlas without sprites counts as failed, and the asset is left unfilled.
  if (sprites.empty()) co_return false;
  asset->texture = image->texture;
  asset->sprites = std::move(sprites);
  co_return true;
}

void AssetManager::HandleLoadedAsset(AssetPtr asset, const AssetCallback& onLoaded) {
  const std::string key = Key(*asset);
  // Stored before the callback, so that GetAsset already finds the asset from inside it.
  m_LoadedKV[key] = asset;
  m_LoadFailedKV.erase(key);
  engine::Invoke(onLoaded, asset);
}

void AssetManager::HandleAssetFail(AssetPtr asset, const AssetCallback& onLoadFailed) {
  if (debug)
    engine::Log::Warning("AssetManager>>>>> Load error :" + asset->pathName() + "->" + asset->url);
  // From now on LoadAsset answers this key with a failure at once, without looking at the disk.
  m_LoadFailedKV[Key(*asset)] = asset;
  engine::Invoke(onLoadFailed, asset);
}

// ---------------------------------------------------------------- groups

void AssetManager::LoadAsset(const engine::Object& owner, AssetPtr asset, AssetCallback onLoaded,
                             AssetCallback onLoadFailed) {
  // Only the callbacks depend on the owner. If it is destroyed, the load still completes and its
  // result is cached.
  const engine::Life life(owner.LifeToken());
  LoadAsset(std::move(asset), engine::BoundIfSet(life, std::move(onLoaded)),
            engine::BoundIfSet(life, std::move(onLoadFailed)));
}

void AssetManager::LoadGroup(const engine::Object& owner, AssetGroup assetGroup,
                             std::function<void(AssetGroup)> onLoaded,
                             std::function<void(AssetGroup, float)> onProgress) {
  const engine::Life life(owner.LifeToken());
  LoadGroup(std::move(assetGroup), engine::BoundIfSet(life, std::move(onLoaded)),
            engine::BoundIfSet(life, std::move(onProgress)));
}

void AssetManager::LoadGroup(AssetGroup assetGroup, std::function<void(AssetGroup)> onLoaded,
                             std::function<void(AssetGroup, float)> onProgress) {
  // A null or empty group returns at once and calls neither callback.
  if (!assetGroup || assetGroup->empty()) return;
  const int n = int(assetGroup->size());
  // Shared by the callbacks of all requests, which may run long after this call has returned.
  auto remaining = std::make_shared<int>(n);
  auto after = [assetGroup, remaining, n, onLoaded, onProgress] {
    // Failures count as progress too. With four assets the first answer reports 0.25 and the last
    // one 1.0, directly followed by onLoaded.
    engine::Invoke(onProgress, assetGroup, 1.0f - float(*remaining) / float(n));
    if (*remaining == 0) engine::Invoke(onLoaded, assetGroup);
  };
  // The loop runs over a copy because assets that are already cached are answered inside
  // LoadAsset, and their callbacks write into the group's array during the loop.
  AssetArray requests = *assetGroup;
  for (const AssetPtr& a : requests) {
    LoadAsset(
        a,
        [assetGroup, remaining, n, after](AssetPtr loaded) {
          // Successes fill the array from its start in the order they arrive.
          std::size_t at = std::size_t(n - *remaining);
          // The array is shared with the caller, who may have shortened it in the meantime.
          if (at < assetGroup->size()) (*assetGroup)[at] = loaded;
          --*remaining;
          after();
        },
        [remaining, after](AssetPtr) {
          --*remaining;
          after();
        });
  }
}

// ---------------------------------------------------------------- release

void AssetManager::DisposeAsset(AssetPtr asset) {
  if (!asset) return;
  if (asset->path == AssetPath::Resources) {
    // Built-in assets go back to the resource system, which loads them afresh next time.
    engine::Resources::UnloadAsset(asset->_sprite);
    engine::Resources::UnloadAsset(asset->texture);
    engine::Resources::UnloadAsset(asset->audioClip);
  }
  // Our references are all there is to drop: a sprite or texture still shown elsewhere lives on
  // with its holder instead of turning into a dangling one.
  asset->_sprite.reset();
  asset->sprites.reset();
  asset->texture.reset();
  asset->audioClip.reset();
  asset->text.reset();
  asset->bytes.reset();
  // The map may have held the last other reference; the by-value parameter keeps the asset alive
  // up to the log line. Anyone else holding this asset object now finds its fields empty.
  m_LoadedKV.erase(Key(*asset));
  engine::Log::Info("AssetManager>>>>> Dispose Asset:" + asset->url);
}

// Compares textures and not sprites, so passing one sprite of an atlas releases the whole atlas
// entry.
void AssetManager::DisposeAsset(const std::shared_ptr<engine::Sprite>& sprite) {
  if (!sprite || !sprite->texture) return;
  for (auto& [key, a] : m_LoadedKV) {
    if (a->texture == sprite->texture) {
      // DisposeAsset erases the entry that `a` refers to, hence the copy. The loop must also end
      // right after it, since its position in the map is gone.
      AssetPtr hit = a;
      DisposeAsset(hit);
      return;
    }
  }
}

void AssetManager::DisposeAsset(const std::shared_ptr<engine::Texture2D>& texture) {
  if (!texture) return;
  for (auto& [key, a] : m_LoadedKV) {
    // The first entry with this texture is released, whether it was loaded as a texture, a sprite
    // or an atlas.
    if (a->texture == texture) {
      AssetPtr hit = a;
      DisposeAsset(hit);
      return;
    }
  }
}

void AssetManager::DisposeAsset(const std::string& url, AssetPath path) {
  auto it = m_LoadedKV.find(GetPathName(path) + url);
  if (it == m_LoadedKV.end()) return;
  AssetPtr hit = it->second;
  DisposeAsset(hit);
}

// Forgets the asset but leaves its contents alone, so holders can go on using it. The next request
// loads a separate object.
void AssetManager::RemoveAssetDontDispose(const std::string& url, AssetPath path) {
  std::string key = GetPathName(path) + url;
  m_LoadedKV.erase(key);
  m_LoadFailedKV.erase(key);
}

void AssetManager::RemoveFailedAsset(const std::string& url, AssetPath path) {
  m_LoadFailedKV.erase(GetPathName(path) + url);
}

void AssetManager::ClearFailedAssets() { m_LoadFailedKV.clear(); }

void AssetManager::DisposeAll(bool containCache) {
  // Raised for the case that a callback of a running load calls this: that load still runs to its
  // end and must not touch the new count.
  ++generation_;
  StopAllCoroutines();
  // The stopped loads can no longer give back their slots, so the count starts again from zero.
  m_CurrentCount = 0;
  // Collected first, because DisposeAsset erases from the map that is being walked.
  std::vector<AssetPtr> release;
  for (auto& [key, a] : m_LoadedKV)
    if (containCache || !a->cached) release.push_back(a);
  for (auto& a : release) DisposeAsset(a);
  // The stopped loads cannot remove their keys either; a key left behind would make later requests
  // for it wait for a load that no longer exists.
  m_LoadingAssets.clear();
  m_LoadFailedKV.clear();
}

}  // namespace sprout
