/*
 * Builds the single manager object that carries the promotion identity and the configuration
 * address, and prepares its data folders. Instance() creates the object on demand, and Awake
 * registers it and derives the strings from the application settings, the base URLs and the device
 * class. The base URLs must therefore be set before the first Instance() call. Init is a separate,
 * later step that uses the fileDir, bundleId and version stored by Awake.
 */
#include "ads/sdk_manager.h"

#include <filesystem>
#include <optional>

#include "engine/application.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/task.h"
#include "platform/interface_manager.h"

namespace sprout {

engine::Ref<SDKManager> SDKManager::m_instance;

namespace {

struct Paths {
  std::optional<std::string> streamingAssets, persistentData, temporaryCache;
  std::optional<SDKManager::ConfigUrls> urls;
};

// The reset hook is registered once, on first use, and empties all four values together.
// References handed out by the accessors below must not be kept across a World reset.
Paths& P() {
  static Paths* p = [] {
    static Paths storage;
    engine::World::OnReset([] { storage = Paths{}; });
    return &storage;
  }();
  return *p;
}

}  // namespace

const std::string& SDKManager::streamingAssetsPath() {
  auto& v = P().streamingAssets;
  if (!v) v = engine::Application::streamingAssetsPath() + "/";
  return *v;
}

const std::string& SDKManager::persistentDataPath() {
  auto& v = P().persistentData;
  if (!v) v = "file://" + engine::Application::persistentDataPath() + "/";
  return *v;
}

const std::string& SDKManager::temporaryCachePath() {
  auto& v = P().temporaryCache;
  if (!v) v = "file://" + engine::Application::temporaryCachePath() + "/";
  return *v;
}

SDKManager::ConfigUrls& SDKManager::configUrls() {
  auto& v = P().urls;
  if (!v) v = ConfigUrls{SPROUT_CONFIG_BASE_URL, SPROUT_CONFIG_BASE_URL, SPROUT_CONFIG_BASE_URL};
  return *v;
}

// Relies on Awake running inside AddComponent: that is what sets m_instance before it is returned.
SDKManager* SDKManager::Instance() {
  if (!m_instance) {
    engine::GameObject* obj = engine::GameObject::Create("SDKManager");
    obj->AddComponent<SDKManager>();
  }
  return m_instance.get();
}

void SDKManager::Awake() {
  // A duplicate leaves before touching m_instance, so the first manager stays registered.
  if (m_instance && m_instance.get() != this) {
    engine::Destroy(gameObject());
    return;
  }
  m_instance = this;
  engine::DontDestroyOnLoad(gameObject());

  bundleId = engine::Application::identifier();
  version = engine::Application::version();
  fileDir = engine::Application::persistentDataPath() + "/sdk";
  engine::Log::Info("SDKManage Application:" + bundleId + ":" + version);

  const ConfigUrls& urls = configUrls();
  switch (engine::Application::platform()) {
    case engine::RuntimePlatform::Android:
      tavo_ads_id += "GP";
      downloadurl = urls.android + bundleId + "/" + version + ".json";
      preorder = false;
      break;
    case engine::RuntimePlatform::IPhonePlayer:
      tavo_ads_id += "IOS";
      downloadurl = InterfaceManager::isInCN()
                        ? urls.iosChina + "ios/json/" + bundleId + "-iOS/" + version + ".json"
                        : urls.ios + bundleId + "-iOS/" + version + ".json";
      break;
    default:
      // The development environment reads a fixed published document.
      downloadurl = urls.android + "pixel.meadow.play/1.3.0.json";
      break;
  }

  bool tablet = InterfaceManager::isTablet();
  engine::Log::Info(tablet ? "SDKManage is Tablet" : "SDKManage is Phone");
  tavo_ads_id += tablet ? "-Tablet" : "-Phone";
  tavo_ads_id += "-Vitial-v" + version;
  startTime = engine::Time::time();
}

void SDKManager::OnDestroy() {
  // A duplicate being destroyed must not clear the reference to the live manager.
  if (m_instance.get() == this) m_instance = nullptr;
}

void SDKManager::Init() {
  // A call blocked by preorder leaves isInit false, so Init can still run once preorder is
  // cleared.
  if (isInit || preorder) return;
  isInit = true;
  for (const std::string& dir : {fileDir, fileDir + "/moregame", fileDir + "/vitial"}) {
    // With an error_code, a failure is logged instead of thrown and the start-up continues; a
    // directory that already exists is no error.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) engine::Log::Error("SDKManage cannot create " + dir + ": " + ec.message());
  }
  srcFilePath = fileDir + "/" + bundleId + "." + version + ".json";
  desFilePath = fileDir + "/sdkconfig.json";
  StartCoroutine(RemoteConfigStartup());
}

engine::Task<> SDKManager::RemoteConfigStartup() {
  co_await engine::Seconds(1.0f);
  remoteConfig->Init();
  co_await engine::Seconds(0.5f);
  remoteConfig->FetchDataAsync();
  remoteInit = true;
}

}  // namespace sprout
