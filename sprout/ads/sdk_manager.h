// SDKManager: the one manager of the advertising and promotion layer, on the scene object
// "SDKManager" (the host addresses its message "OnNeedUpgradeVersion" to that name).
//
// Creation (first Instance(), or after the previous manager was destroyed) runs at once: the
// object survives scene changes; fileDir = data directory + "/sdk"; the log line
// "SDKManage Application:<identifier>:<version>"; by platform, tavo_ads_id gets "GP" (Android) or
// "IOS" (iOS) and downloadurl the configuration document's address; then "SDKManage is Tablet"
// or "SDKManage is Phone" and tavo_ads_id += "-Tablet"/"-Phone" + "-Vitial-v" + version; startTime
// = the game clock. A second manager destroys itself.
//
// Init (once; not while `preorder`): makes fileDir, fileDir/moregame and fileDir/vitial; starts
// the configuration download (3 attempts back to back; then the cached document, or the built-in
// defaults with one attempt every 10 s until one succeeds); reads the installed apps; starts the
// ad network; and 1 s later the remote-configuration client (remoteInit is set once its fetch is
// under way). A downloaded document is applied by CheckDataUpdate -> InitData, which sets the
// promotion lists, refreshes the show allowances (a change, a first run, a day passed, or a
// stored refresh time in the future), fills the media queue and starts downloading it.
//
// Files (all below fileDir): "sdkconfig.json" (the cached document), "<bundleId>.<version>.json"
// (a fresh download until it replaces the cache, by one rename and only once it parsed as a JSON
// object), "moregame/<icon_name>", "vitial/<last URL segment>". Names from the document that are
// not one plain path segment, and media URLs that are not http or https, are refused with a
// warning. Preferences: "ConfigTime" (float, seconds since 1970 of the last refresh),
// "vitialLeftFrequency"+i, "moregameicon", "subapp_click_times"; "sub_app_id" is read.
//
// SendEvent_v417 (ad_events.cpp) turns ad and promotion events into analytics events; the media
// queue (media_queue.cpp) is specified with DownloadMedia.
//
// The static paths are read from engine::Application on first use and kept until a World reset
// (common/static_paths.h holds them).
// REQUIRES: main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sprout/ads/ad_network.h"
#include "sprout/ads/sdk_config.h"
#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/status.h"
#include "sprout/engine/core/task.h"
#include "sprout/platform/exception_manager.h"
#include "sprout/platform/remote_config_manager.h"
#include "sprout/platform/remote_config_state.h"

SPROUT_API_BEGIN

namespace sprout::engine {
class Sprite;
}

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
    // When set, the document's whole address on every platform (sprout launch --ads-config).
    std::string document;
  };
  static ConfigUrls& configUrls();

  // Makes the ad network manager at creation (null: none, and show requests fail at once).
  static std::function<std::unique_ptr<AdNetwork>()>& adNetworkFactory();

  // The time-out of one configuration request, in seconds; it counts as a failed attempt.
  static constexpr int kConfigTimeoutSeconds = 20;
  // The largest configuration document accepted.
  static constexpr std::size_t kMaxConfigBytes = 4 * 1024 * 1024;
  // The time-out of one media request, in seconds (the largest file takes a while).
  static constexpr int kMediaTimeoutSeconds = 600;

  static SDKManager* Instance();
  // Whether the manager exists (Instance() would make one).
  static bool IsInited();

  std::optional<RemoteStruct> remoteAds;
  std::optional<std::vector<MoregameStruct>> moregameList;
  std::optional<std::vector<VitialStruct>> vitialList;
  std::unique_ptr<AdNetwork> applovin;
  // Views onto the platform services that own them (RemoteConfigState, ExceptionManager::Shared),
  // which the update service reads without this layer.
  RemoteConfigManager* const remoteConfig = &RemoteConfigState::Shared().remoteConfig;
  ExceptionManager* const exception = &ExceptionManager::Shared();
  bool& remoteInit = RemoteConfigState::Shared().remoteInit;
  bool thirdAdsOpen = true;
  bool preorder = false;
  bool canDownloadTavo = true;
  std::int32_t downloadNum = 0;
  std::deque<DownloadStruct> DownloadList;
  std::vector<std::string> appInstallList;
  std::string bundleId;
  std::string version;
  std::string downloadurl;
  std::string tavo_ads_id = "VELD417";
  std::string appleId = "3120457789";
  bool isInit = false;
  bool isConfigChange = false;
  std::int32_t interstitial_request_number = 0;
  std::int32_t reward_request_number = 0;
  std::int32_t interstitial_number = 0;
  std::int32_t reward_number = 0;
  std::int32_t interstitial_show_times = 0;
  std::int32_t reward_show_times = 0;
  float startTime = 0;
  float viewStartTime = 0;
  float configDownloadStartTime = 0;
  std::string showReason;
  AdsType adsType = AdsType::INTERSTITIAL;
  float failDelay = 0.1f;
  bool isInterstitialReady = false;
  bool isRewardedReady = false;
  std::string fileDir;
  std::string srcFilePath;
  std::string desFilePath;
  std::function<void(bool)> OnUpgradeAction;

  void Init();
  // Outside a device the callback gets true at once. Otherwise the ad network shows an ad of
  // `type` (or its fallback) and calls `callback` later, once.
  void ShowAds(AdsType type, std::string reason, std::function<void(bool)> callback);
  void LoadRewardAds();
  // Reports one ad or promotion event (see ad_events.cpp); the sends are done when it returns.
  void SendEvent_v417(std::string eventName, std::string id, std::string reason);
  void CheckVersion(std::function<void(bool)> callback);
  // True for exactly "true"; calls OnUpgradeAction (which stays set) when there is one.
  void OnNeedUpgradeVersion(const std::string& message);
  // On iOS the platform facade answers; elsewhere whether appInstallList holds `appName`.
  bool IsAppInstall(const std::string& appName);
  // The PNG or JPEG at `path` as a sprite covering the whole picture (pivot at the centre), or
  // null when there is no such file. A file under the media folders that does not decode is
  // deleted (logged), so the next run fetches it again.
  std::shared_ptr<engine::Sprite> LoadSprite(const std::string& path, bool readOnly);

  // After a successful download: notes whether the new document differs from the cached one,
  // renames it over the cache and runs InitData. An error when the rename failed (the cached
  // document is then as it was, and InitData has not run).
  engine::Status CheckDataUpdate();
  void InitData();
  // Applies the advertising configuration of `configTxt` (the built-in defaults for nullopt or
  // text that does not parse); only the first call of a run counts.
  void InitRemote(const std::optional<std::string>& configTxt);
  void AddMoregameIconAndVitial();

  // The configuration download task: `times` attempts at `url`.
  engine::Task<> DownloadConfig(std::string url, int times);
  // The media download task: drains DownloadList with `times` attempts per file.
  engine::Task<> DownloadMedia(int times);

  void Awake() override;
  void OnDestroy() override;

 private:
  engine::Task<> RemoteConfigStartup();
  engine::Task<> SendEventTask(std::string eventName, std::string id, std::string reason);
  // Sends the events of one SendEvent_v417 call.
  void ReportEvent(const std::string& eventName, const std::string& id, const std::string& reason);
  // One attempt of the configuration download: true once the body is written to srcFilePath.
  engine::Task<bool> FetchConfigOnce(std::string url);
  // One attempt at the queue's head: true once its file is in place.
  engine::Task<bool> FetchMediaOnce(DownloadStruct head);
  void MediaArrived(const DownloadStruct& head);
  // The self-promotion entry whose image (or else video) URL is `url`, and which of the two.
  VitialStruct* FindVitial(const std::string& url, bool* image);
  bool IsTabletDevice() const { return tablet_; }

  bool tablet_ = false;
  // The media download chain: one at a time, however often InitData runs.
  engine::TaskHandle mediaTask_;
  static engine::Ref<SDKManager> m_instance;
};

}  // namespace sprout

SPROUT_API_END
