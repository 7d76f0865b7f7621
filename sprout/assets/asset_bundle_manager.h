// AssetBundleManager: opens the asset bundles of the main app and the sub-apps, with the
// dependencies their folder's manifest lists, and keeps them open until they are released.
//
// A bundle URL is a path relative to a storage root ("mainapp/comm.assetpk"); every operation
// lower-cases it first (manifest addresses keep their case). The file is taken from the data
// directory, else from the package (on Android from the data directory only); a URL that is
// absolute or climbs out with ".." is treated as a missing file. Files are read whole and opened
// synchronously; the loads are frame-stepped tasks of this object, at most `maxLoadingCount` at
// once and at most one dependency opened per frame each. Concurrent requests for one bundle are
// merged and answered newest first. A bundle that is already open is answered inside LoadAsset.
// Failures are not remembered.
//
// Callbacks may call back into the manager (including DisposeAll, after which no further waiting
// request is answered). Main thread only. The single instance lives across scene changes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/media/asset_bundle.h"

SPROUT_API_BEGIN

namespace sprout {

class AssetBundleManager : public engine::Component {
 public:
  using BundlePtr = std::shared_ptr<engine::AssetBundle>;
  using OnLoaded = std::function<void(BundlePtr)>;
  using OnFailed = std::function<void()>;

  // A waiting request.
  struct Bundles {
    std::string name;
    OnLoaded onSuccess;
    OnFailed onFailed;
  };

  // The settings a scene object may give the manager before it wakes.
  struct Settings {
    bool disposeAssetsOnSceneLoad = false;
    std::int32_t maxLoadingCount = 5;
    bool debug = true;
  };

  AssetBundleManager() = default;
  explicit AssetBundleManager(const Settings& s);

  bool disposeAssetsOnSceneLoad = false;
  std::int32_t maxLoadingCount = 5;
  bool debug = true;

  static AssetBundleManager* Instance();
  static bool IsInited();

  void LoadAsset(std::string bundleUrl, OnLoaded onLoaded = {}, OnFailed onLoadFailed = {});
  // The same with the callbacks bound to `owner`'s life (the manager outlives a component that
  // asks it): once `owner` is destroyed they do nothing and the load runs on.
  void LoadAsset(const engine::Object& owner, std::string bundleUrl, OnLoaded onLoaded = {},
                 OnFailed onLoadFailed = {});
  BundlePtr GetAssetBundle(std::string bundleUrl);
  std::vector<std::string> GetDependBundles(std::string bundleUrl);
  // Reads the manifest bundle at `mainifestUrl` (kept in its case: "StreamingAssets"; a file in
  // lower case serves too) and calls `onLoaded` once the attempt is over, also when there is no
  // readable manifest there (warning logged; HasManifest tells which).
  void LoadAssetBundleManifest(std::string mainifestUrl, std::function<void()> onLoaded);
  void DisposeAsset(std::string bundleUrl);
  void DisposeAll();
  void DisposeAll(const std::vector<std::string>& excludes);

  // Internal steps, public for tests and tools.
  static std::string GetManifestUrlByBundleUrl(std::string bundleUrl);
  std::optional<std::string> GetFileRealUrl(const std::string& url);
  std::int32_t currentCount() const { return m_CurrentCount; }
  std::size_t waitingCount() const { return m_LoadingAssets.size(); }
  bool HasManifest(const std::string& address) const { return m_ManifestKV.count(address) > 0; }

  void Awake() override;
  void OnDestroy() override;

 private:
  void LoadAssetBundleManifest(const std::string& mainifestUrl);
  std::optional<std::string> LocateFile(const std::string& url) const;
  std::optional<std::string> GetManifestFileRealUrl(const std::string& address);
  engine::Task<> LoadDependencies(std::string bundleUrl, std::string manifestUrl);
  engine::Task<> LoadAssetAsyn(std::string bundleUrl, std::string manifestUrl, OnLoaded onLoaded,
                               OnFailed onLoadFailed);
  void InvokeCallBack(const std::string& name, bool isSuccess, BundlePtr ab);
  BundlePtr OpenBundle(const std::string& path);
  std::vector<std::string> ManifestDependencies(const std::string& bundleUrl, std::string* folder);
  void LogDebug(const std::string& line) const;
  void WarnDebug(const std::string& line) const;
  void LogCount() const;

  static AssetBundleManager* m_instance;

  std::map<std::string, BundlePtr> m_LoadedKV;
  std::vector<Bundles> m_LoadingAssets;
  std::int32_t m_CurrentCount = 0;
  std::map<std::string, std::shared_ptr<engine::AssetBundleManifest>> m_ManifestKV;

  // Bumped by DisposeAll: a load whose step is still finishing must not touch the new state.
  std::uint64_t generation_ = 0;
  engine::Event<engine::Scene, engine::LoadSceneMode>::Id sceneSub_ = 0;
  bool isInstance_ = false;
};

}  // namespace sprout

SPROUT_API_END
