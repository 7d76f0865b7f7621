#include "sprout/assets/asset_bundle_manager.h"

#include <algorithm>
#include <filesystem>

#include "sprout/assets/asset_manager_internal.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/singleton.h"
#include "sprout/engine/core/text.h"
#include "sprout/engine/io/files.h"

namespace sprout {

namespace fs = std::filesystem;

AssetBundleManager* AssetBundleManager::m_instance = nullptr;

namespace {

// Bundle URLs are built by our tools and by the game-logic module in ASCII; lower-casing only
// ASCII keeps the rule independent of the process locale.
using sprout::engine::Lower;

}  // namespace

AssetBundleManager::AssetBundleManager(const Settings& s)
    : disposeAssetsOnSceneLoad(s.disposeAssetsOnSceneLoad),
      maxLoadingCount(s.maxLoadingCount),
      debug(s.debug) {}

AssetBundleManager* AssetBundleManager::Instance() {
  return engine::GetOrCreateSingleton(m_instance, "[AssetBundleManager]");
}

bool AssetBundleManager::IsInited() { return m_instance != nullptr; }

void AssetBundleManager::Awake() {
  if (!engine::ClaimSingleton(m_instance, this, "[AssetBundleManager]")) return;
  isInstance_ = true;
  sceneSub_ = engine::SceneManager::sceneLoaded.Subscribe(
      [this](engine::Scene, engine::LoadSceneMode mode) {
        if (mode == engine::LoadSceneMode::Single && disposeAssetsOnSceneLoad) DisposeAll();
      });
  if (maxLoadingCount > 20) maxLoadingCount = 20;
  if (maxLoadingCount < 2) maxLoadingCount = 1;
}

void AssetBundleManager::OnDestroy() {
  if (sceneSub_) engine::SceneManager::sceneLoaded.Unsubscribe(sceneSub_);
  sceneSub_ = 0;
  if (isInstance_ && m_instance == this) m_instance = nullptr;
}

void AssetBundleManager::LogDebug(const std::string& line) const {
  if (debug) engine::Log::Info(line);
}

void AssetBundleManager::WarnDebug(const std::string& line) const {
  if (debug) engine::Log::Warning(line);
}

void AssetBundleManager::LogCount() const {
  LogDebug("AssetBundleManager>>>>> Load CurrentCount :" + std::to_string(m_CurrentCount));
}

std::string AssetBundleManager::GetManifestUrlByBundleUrl(std::string bundleUrl) {
  bundleUrl = asset_internal::ReplaceAll(bundleUrl, "//", "/");
  std::size_t first = bundleUrl.find('/');
  if (first == std::string::npos || first == 0) return "StreamingAssets";
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (true) {
    std::size_t at = bundleUrl.find('/', pos);
    if (at == std::string::npos) {
      parts.push_back(bundleUrl.substr(pos));
      break;
    }
    parts.push_back(bundleUrl.substr(pos, at - pos));
    pos = at + 1;
  }
  std::string out;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) out += parts[i] + "/";
  return out + parts[parts.size() - 2];
}

std::optional<std::string> AssetBundleManager::LocateFile(const std::string& url) const {
  // Addresses come from the game-logic module and content lists: one that would leave its root
  // is answered like a missing file.
  std::error_code ec;
  auto data = engine::SafeJoin(engine::Application::persistentDataPath(), url);
  if (data && fs::is_regular_file(*data, ec)) return data->string();
  if (engine::Application::platform() != engine::RuntimePlatform::Android) {
    auto pkg = engine::SafeJoin(engine::Application::streamingAssetsPath(), url);
    if (pkg && fs::is_regular_file(*pkg, ec)) return pkg->string();
  }
  return std::nullopt;
}

std::optional<std::string> AssetBundleManager::GetFileRealUrl(const std::string& url) {
  auto path = LocateFile(url);
  if (!path) WarnDebug("AssetBundleManager>>> 文件不存在:" + url);
  return path;
}

std::optional<std::string> AssetBundleManager::GetManifestFileRealUrl(const std::string& address) {
  // A manifest address keeps its case ("StreamingAssets" is a file of that name), while callers
  // often pass the folder's own manifest in the case of their bundle URLs ("MainApp/MainApp"),
  // whose file, like every bundle file, is lower-case.
  if (auto path = LocateFile(address)) return path;
  std::string lower = Lower(address);
  if (lower != address)
    if (auto path = LocateFile(lower)) return path;
  WarnDebug("AssetBundleManager>>> 文件不存在:" + address);
  return std::nullopt;
}

AssetBundleManager::BundlePtr AssetBundleManager::OpenBundle(const std::string& path) {
  auto bytes = engine::ReadFile(path);
  if (!bytes) return nullptr;
  auto b = engine::AssetBundle::LoadFromMemory(std::move(*bytes));
  if (b) b->name = fs::path(path).filename().string();
  return b;
}

void AssetBundleManager::LoadAssetBundleManifest(const std::string& mainifestUrl) {
  if (m_ManifestKV.count(mainifestUrl)) return;
  auto path = GetManifestFileRealUrl(mainifestUrl);
  if (!path) return;
  auto bundle = OpenBundle(*path);
  if (!bundle) return;
  auto manifest = bundle->LoadAsset<engine::AssetBundleManifest>("AssetBundleManifest");
  bundle->Unload(false);
  if (!manifest) {
    engine::Log::Warning("AssetBundleManager>>> no manifest in " + mainifestUrl);
    return;
  }
  m_ManifestKV[mainifestUrl] = manifest;
  LogDebug("AssetBundleManager>>>>> 加载Manifest成功 :" + mainifestUrl);
}

void AssetBundleManager::LoadAsset(const engine::Object& owner, std::string bundleUrl,
                                   OnLoaded onLoaded, OnFailed onLoadFailed) {
  const engine::Life life(owner.LifeToken());
  LoadAsset(std::move(bundleUrl), engine::BoundIfSet(life, std::move(onLoaded)),
            engine::BoundIfSet(life, std::move(onLoadFailed)));
}

void AssetBundleManager::LoadAsset(std::string bundleUrl, OnLoaded onLoaded,
                                   OnFailed onLoadFailed) {
  bundleUrl = Lower(std::move(bundleUrl));
  if (auto it = m_LoadedKV.find(bundleUrl); it != m_LoadedKV.end()) {
    BundlePtr b = it->second;
    engine::Invoke(onLoaded, b);
    return;
  }
  for (const Bundles& w : m_LoadingAssets) {
    if (w.name == bundleUrl) {
      m_LoadingAssets.push_back(Bundles{bundleUrl, std::move(onLoaded), std::move(onLoadFailed)});
      return;
    }
  }
  std::string manifestUrl = GetManifestUrlByBundleUrl(bundleUrl);
  StartCoroutine(
      LoadAssetAsyn(bundleUrl, manifestUrl, std::move(onLoaded), std::move(onLoadFailed)));
}

AssetBundleManager::BundlePtr AssetBundleManager::GetAssetBundle(std::string bundleUrl) {
  auto it = m_LoadedKV.find(Lower(std::move(bundleUrl)));
  return it == m_LoadedKV.end() ? nullptr : it->second;
}

// The manifest's dependency names of the URL's file, and the URL's folder ("" at the root).
std::vector<std::string> AssetBundleManager::ManifestDependencies(const std::string& bundleUrl,
                                                                  std::string* folder) {
  std::size_t slash = bundleUrl.find_last_of('/');
  std::string file = slash == std::string::npos ? bundleUrl : bundleUrl.substr(slash + 1);
  *folder = slash == std::string::npos ? "" : bundleUrl.substr(0, slash);
  auto it = m_ManifestKV.find(GetManifestUrlByBundleUrl(bundleUrl));
  if (it == m_ManifestKV.end() || !it->second) return {};
  return it->second->GetAllDependencies(file);
}

std::vector<std::string> AssetBundleManager::GetDependBundles(std::string bundleUrl) {
  bundleUrl = Lower(std::move(bundleUrl));
  std::string folder;
  std::vector<std::string> out;
  for (auto& d : ManifestDependencies(bundleUrl, &folder))
    out.push_back(folder.empty() ? d : folder + "/" + d);
  return out;
}

engine::Task<> AssetBundleManager::LoadDependencies(std::string bundleUrl,
                                                    std::string manifestUrl) {
  std::string folder;
  std::vector<std::string> deps = ManifestDependencies(bundleUrl, &folder);
  for (const std::string& d : deps) {
    // The main app's common bundle stands in for the common bundle of every folder.
    if (d == "comm.assetpk" && m_LoadedKV.count("mainapp/comm.assetpk")) continue;
    std::string u = folder.empty() ? d : folder + "/" + d;
    LogDebug("AssetBundleManager>>> 加载依赖:" + u);
    if (m_LoadedKV.count(u)) continue;
    auto path = GetFileRealUrl(u);
    if (!path) continue;
    if (auto b = OpenBundle(*path)) {
      m_LoadedKV[u] = b;
      LogDebug("AssetBundleManager>>> 加载依赖成功:" + u);
    } else {
      WarnDebug("AssetBundleManager>>> 加载失败:" + u);
    }
    co_await engine::NextFrame();
  }
}

engine::Task<> AssetBundleManager::LoadAssetAsyn(std::string bundleUrl, std::string manifestUrl,
                                                 OnLoaded onLoaded, OnFailed onLoadFailed) {
  while (m_CurrentCount >= maxLoadingCount) co_await engine::NextFrame();
  // A manifest bundle is loaded (and answered) under its address as given: its file name may
  // have capitals and its key in m_ManifestKV is exactly what the caller passed.
  const bool isManifest = manifestUrl.empty();
  if (!isManifest) bundleUrl = Lower(std::move(bundleUrl));
  m_LoadingAssets.push_back(Bundles{bundleUrl, std::move(onLoaded), std::move(onLoadFailed)});
  ++m_CurrentCount;
  LogCount();
  const std::uint64_t generation = generation_;

  if (!manifestUrl.empty()) {
    LoadAssetBundleManifest(manifestUrl);
    if (m_ManifestKV.count(manifestUrl)) co_await LoadDependencies(bundleUrl, manifestUrl);
  }

  if (auto it = m_LoadedKV.find(bundleUrl); it != m_LoadedKV.end()) {
    InvokeCallBack(bundleUrl, true, it->second);
  } else {
    BundlePtr b;
    if (auto path = isManifest ? GetManifestFileRealUrl(bundleUrl) : GetFileRealUrl(bundleUrl))
      b = OpenBundle(*path);
    if (b) {
      if (!isManifest) {
        m_LoadedKV[bundleUrl] = b;
        LogDebug("AssetBundleManager>>> 加载成功:" + bundleUrl);
      }
      InvokeCallBack(bundleUrl, true, b);
    } else {
      InvokeCallBack(bundleUrl, false, nullptr);
    }
  }
  // A callback that ran DisposeAll reset the count; this load no longer holds a slot.
  if (generation != generation_) co_return;
  --m_CurrentCount;
  LogCount();
}

void AssetBundleManager::InvokeCallBack(const std::string& name, bool isSuccess, BundlePtr ab) {
  // Take the waiting requests out first, so a callback may register new ones (they wait for a
  // load of their own) without being answered here.
  std::vector<Bundles> answer;
  for (std::size_t i = m_LoadingAssets.size(); i-- > 0;) {
    if (m_LoadingAssets[i].name != name) continue;
    answer.push_back(std::move(m_LoadingAssets[i]));
    m_LoadingAssets.erase(m_LoadingAssets.begin() + std::ptrdiff_t(i));
  }
  const std::uint64_t generation = generation_;
  for (Bundles& w : answer) {               // newest first
    if (generation != generation_) return;  // DisposeAll: waiting requests get no callback
    if (isSuccess)
      engine::Invoke(w.onSuccess, ab);
    else
      engine::Invoke(w.onFailed);
  }
}

void AssetBundleManager::LoadAssetBundleManifest(std::string mainifestUrl,
                                                 std::function<void()> onLoaded) {
  if (m_ManifestKV.count(mainifestUrl)) {
    engine::Invoke(onLoaded);
    return;
  }
  // Every request is answered: a manifest that is missing or unreadable is no error (bundles
  // then load without dependencies), so the caller goes on as it would after a read. The
  // callbacks live in this manager's own load task, which ends with the manager.
  OnLoaded answer = [this, mainifestUrl, onLoaded](BundlePtr bundle) {
    auto manifest =
        bundle ? bundle->LoadAsset<engine::AssetBundleManifest>("AssetBundleManifest") : nullptr;
    if (bundle) bundle->Unload(false);
    if (manifest) {
      m_ManifestKV[mainifestUrl] = manifest;
      LogDebug("AssetBundleManager>>>>> 加载Manifest成功 :" + mainifestUrl);
    } else {
      engine::Log::Warning("AssetBundleManager>>> no manifest in " + mainifestUrl);
    }
    engine::Invoke(onLoaded);
  };
  OnFailed failed = [answer] { answer(nullptr); };
  StartCoroutine(LoadAssetAsyn(mainifestUrl, "", answer, failed));
}

void AssetBundleManager::DisposeAsset(std::string bundleUrl) {
  bundleUrl = Lower(std::move(bundleUrl));
  auto it = m_LoadedKV.find(bundleUrl);
  if (it == m_LoadedKV.end()) return;
  BundlePtr b = it->second;
  m_LoadedKV.erase(it);
  if (b) b->Unload(true);
  LogDebug("AssetBundleManager>>> Dispose:" + bundleUrl);
}

void AssetBundleManager::DisposeAll() { DisposeAll({}); }

void AssetBundleManager::DisposeAll(const std::vector<std::string>& excludes) {
  ++generation_;
  StopAllCoroutines();
  m_CurrentCount = 0;
  auto kept = [&](const std::string& url) {
    return std::any_of(excludes.begin(), excludes.end(),
                       [&](const std::string& e) { return url.find(e) != std::string::npos; });
  };
  std::map<std::string, BundlePtr> keep;
  std::vector<BundlePtr> release;
  for (auto& [url, b] : m_LoadedKV) {
    if (kept(url))
      keep.emplace(url, b);
    else
      release.push_back(b);
  }
  m_LoadingAssets.clear();
  m_LoadedKV = std::move(keep);
  for (auto& b : release)
    if (b) b->Unload(true);
}

}  // namespace sprout
