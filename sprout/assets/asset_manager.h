// AssetManager: loads single assets (textures, sprites, sprite sets, audio clips, text, bytes)
// from the application package, the built-in resources or the data directory, and caches them.
//
// Keys are the root name followed by the url ("StreamingAssets" + "ui/title.png"). A file of the
// data directory replaces the package's file of the same path. Image files may be stored
// reversed under the name + ".txt" (text and bytes use that variant unchanged);
// `priorityLoadEncrypted` says which variant is tried first. Loads are frame-stepped tasks of
// this object, at most `maxLoadingCount` at once; concurrent requests for one key are merged;
// loaded and failed keys answer later requests inside LoadAsset until they are released or the
// failure is forgotten. A url (with `searchPath`) that is absolute or climbs out with ".." is
// answered like a missing file. A `Sprites` asset of the package or data root is read as a
// TextureAtlas description (.xml, see engine/sprite_atlas.h) whose image lies next to it.
//
// The direct loads (LoadTexture2DFromStreamingAsset, LoadSpriteFromStreamingAsset) bypass the
// cache: not cached, not merged, not counted; the caller owns what it receives.
//
// Callbacks may call back into the manager; DisposeAll stops every load and wait without
// callbacks. Main thread only. The single instance lives across scene changes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sprout/assets/asset.h"
#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/io/web_request.h"

SPROUT_API_BEGIN

namespace sprout {

class AssetManager : public engine::Component {
 public:
  using AssetCallback = std::function<void(AssetPtr)>;
  using AssetArray = std::vector<AssetPtr>;
  using AssetGroup = std::shared_ptr<AssetArray>;

  struct Settings {
    std::string searchPath;
    bool disposeAssetsOnSceneLoad = true;
    bool priorityLoadEncrypted = false;
    std::int32_t maxLoadingCount = 5;
    bool debug = true;
  };

  AssetManager() = default;
  explicit AssetManager(const Settings& s);

  // Package root: package directory + "/"; data root: "file://" + data directory + "/". Set when
  // the instance is created; forgotten by World::Reset.
  static std::string streamingAsset;
  static std::string persistentData;
  static const std::string& streamingAssetPath();
  static const std::string& persistentDataPath();

  std::string searchPath;
  bool disposeAssetsOnSceneLoad = true;
  bool priorityLoadEncrypted = false;
  std::int32_t maxLoadingCount = 5;
  bool debug = true;

  static AssetManager* Instance();
  static bool IsInited();

  AssetPtr GetAsset(const std::string& url, AssetPath path = AssetPath::StreamingAssets);
  void LoadAsset(AssetPtr asset, AssetCallback onLoaded, AssetCallback onLoadFailed = {});
  void LoadGroup(AssetGroup assetGroup, std::function<void(AssetGroup)> onLoaded,
                 std::function<void(AssetGroup, float)> onProgress = {});
  void LoadGroup(AssetArray assetGroup, std::function<void(AssetGroup)> onLoaded,
                 std::function<void(AssetGroup, float)> onProgress = {}) {
    LoadGroup(std::make_shared<AssetArray>(std::move(assetGroup)), std::move(onLoaded),
              std::move(onProgress));
  }
  // The same for a component handing over its own callbacks: the manager outlives it, so each
  // callback is bound to `owner`'s life and does nothing once `owner` is destroyed, while the
  // load runs on for whoever else waits for it. Components use these.
  void LoadAsset(const engine::Object& owner, AssetPtr asset, AssetCallback onLoaded,
                 AssetCallback onLoadFailed = {});
  void LoadGroup(const engine::Object& owner, AssetGroup assetGroup,
                 std::function<void(AssetGroup)> onLoaded,
                 std::function<void(AssetGroup, float)> onProgress = {});
  void DisposeAsset(AssetPtr asset);
  void DisposeAsset(const std::shared_ptr<engine::Sprite>& sprite);
  void DisposeAsset(const std::shared_ptr<engine::Texture2D>& texture);
  void DisposeAsset(const std::string& url, AssetPath path = AssetPath::StreamingAssets);
  void RemoveAssetDontDispose(const std::string& url, AssetPath path = AssetPath::StreamingAssets);
  void RemoveFailedAsset(const std::string& url, AssetPath path);
  void ClearFailedAssets();
  void DisposeAll(bool containCache = false);

  // Direct texture loads (not cached).
  void LoadTexture2DFromStreamingAsset(
      std::string url, std::function<void(std::shared_ptr<engine::Texture2D>)> onLoaded,
      bool isAsyncInIOS = true, bool readOnly = true,
      std::function<void(std::string)> onLoadFailed = {}, bool useSearchPath = true);
  void LoadSpriteFromStreamingAsset(
      std::string url, std::function<void(std::shared_ptr<engine::Sprite>)> onLoaded,
      engine::Vector2 pivot, bool isAsyncInIOS = true,
      std::function<void(std::string)> onLoadFailed = {}, bool useSearchPath = true,
      engine::SpriteMeshType meshType = engine::SpriteMeshType::FullRect);

  // Internal steps, public for tests.
  static std::string GetPathName(AssetPath path);
  std::string GetPath(const Asset& asset);
  static std::optional<std::vector<std::uint8_t>> ReadFileBytes(const std::string& url);
  static std::vector<std::uint8_t>& ReverseBytes(std::vector<std::uint8_t>& bytes);
  std::int32_t currentCount() const { return m_CurrentCount; }
  bool IsLoading(const std::string& url, AssetPath path) const;
  bool IsFailed(const std::string& url, AssetPath path) const;

  void Awake() override;
  void OnDestroy() override;

 private:
  struct VariantCursor;
  struct Fetched;
  static std::string Key(const Asset& a) { return a.pathName() + a.url; }
  engine::Task<> WaitLoad(std::string key, AssetPtr asset, AssetCallback onLoaded,
                          AssetCallback onLoadFailed);
  engine::Task<> LoadingAsset(AssetPtr asset, AssetCallback onLoaded, AssetCallback onLoadFailed);
  // The steps of a load: each fills `asset` and says whether it produced a result.
  engine::Task<bool> LoadFromResources(AssetPtr asset);
  engine::Task<bool> LoadFromFiles(AssetPtr asset);
  // Builds `asset` from the first variant of `address` that yields one: a variant that is there
  // but does not decode is passed over like a missing one. `logSteps` for the request's own file
  // (logged, one frame after a direct read), not for a part of it such as an atlas image.
  engine::Task<bool> ReadAndBuild(AssetPtr asset, std::string address, bool reversedFirst,
                                  bool logSteps);
  engine::Task<bool> LoadAtlasImage(AssetPtr asset, std::string atlasXml);
  // The next variant of `address` that can be read, from `at` on; none when all are tried.
  engine::Task<std::optional<Fetched>> FetchVariant(std::string address, bool reversedFirst,
                                                    bool audio, VariantCursor at);
  engine::Task<> WWWSyncLoadTexture2D(
      std::string url, std::function<void(std::shared_ptr<engine::Texture2D>)> onLoaded,
      bool readOnly, std::function<void(std::string)> onLoadFailed, bool refused);
  bool GetTexture(const std::shared_ptr<engine::WebRequest>& www, bool isEncrypted,
                  const std::function<void(std::shared_ptr<engine::Texture2D>)>& onLoaded,
                  bool readOnly);
  bool BuildFromBytes(Asset& asset, std::vector<std::uint8_t> bytes, bool reversed);
  void HandleAssetFail(AssetPtr asset, const AssetCallback& onLoadFailed);
  void HandleLoadedAsset(AssetPtr asset, const AssetCallback& onLoaded);
  bool IsSafeUrl(const Asset& asset) const;
  void LogDebug(const std::string& line) const;
  void LogCount() const;

  static AssetManager* m_instance;

  std::map<std::string, AssetPtr> m_LoadedKV;
  std::map<std::string, AssetPtr> m_LoadFailedKV;
  std::map<std::string, AssetPtr> m_LoadingAssets;
  std::int32_t m_CurrentCount = 0;

  std::uint64_t generation_ = 0;  // bumped by DisposeAll
  engine::Event<engine::Scene, engine::LoadSceneMode>::Id sceneSub_ = 0;
  bool isInstance_ = false;
};

}  // namespace sprout

SPROUT_API_END
