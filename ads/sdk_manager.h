// SDKManager: the manager of the advertising and promotion layer, on the scene object
// "SDKManager" (the host addresses its message OnNeedUpgradeVersion to that name).
//
// This part of it holds what the platform services need: the static paths, the
// remote-configuration manager and the exception hook it owns, the promotion identity built at
// creation, and Init's directory set-up and remote-configuration start-up. The advertising
// configuration download, the ad network and the promotion media queue are not here yet.
//
// Creation (first Instance(), or after the previous manager was destroyed) runs at once: the
// object survives scene changes; fileDir = data directory + "/sdk"; the log line
// "SDKManage Application:<identifier>:<version>"; by platform, tavo_ads_id gets "GP" (Android) or
// "IOS" (iOS) and downloadurl the configuration document's address; then "SDKManage is Tablet"
// or "SDKManage is Phone" and tavo_ads_id += "-Tablet"/"-Phone" + "-Vitial-v" + version; startTime
// = the game clock. A second manager destroys itself.
//
// Init (once; also not while `preorder`): creates fileDir, fileDir/moregame and fileDir/vitial,
// sets srcFilePath and desFilePath, and starts the remote-configuration start-up task: 1 s, then
// remoteConfig->Init(), 0.5 s, remoteConfig->FetchDataAsync(), then remoteInit = true (the fetch
// is under way then, not finished).
//
// The static paths are read from engine::Application on first use and kept until a World reset.
// REQUIRES: main thread only.
#pragma once

#include <memory>
#include <string>

#include "engine/object.h"
#include "platform/exception_manager.h"
#include "platform/remote_config_manager.h"

namespace sprout {

class SDKManager : public engine::Component {
 public:
  // Package directory + "/" (for web requests of built-in files).
  static const std::string& streamingAssetsPath();
  // "file://" + data directory + "/".
  static const std::string& persistentDataPath();
  // "file://" + temporary cache directory + "/".
  static const std::string& temporaryCachePath();

  // Base URLs of the configuration document (settings of the build; a program may change them
  // before the manager is created). Defaults: SPROUT_CONFIG_BASE_URL for all three.
  struct ConfigUrls {
    std::string android;
    std::string ios;
    std::string iosChina;  // object-storage host used in the China region
  };
  static ConfigUrls& configUrls();

  static SDKManager* Instance();

  std::unique_ptr<RemoteConfigManager> remoteConfig = std::make_unique<RemoteConfigManager>();
  std::unique_ptr<ExceptionManager> exception = std::make_unique<ExceptionManager>();
  bool remoteInit = false;
  bool preorder = false;
  std::string bundleId;
  std::string version;
  std::string downloadurl;
  std::string tavo_ads_id = "VELD417";
  std::string appleId = "3120457789";
  bool isInit = false;
  float startTime = 0;
  std::string fileDir;
  std::string srcFilePath;
  std::string desFilePath;

  void Init();

  void Awake() override;
  void OnDestroy() override;

 private:
  engine::Task<> RemoteConfigStartup();
  static engine::Ref<SDKManager> m_instance;
};

}  // namespace sprout
