#include "sprout/ads/sdk_manager.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "sprout/common/static_paths.h"
#include "sprout/common/world_singleton.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/clock.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/event.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/task.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/download_handler.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/http_validators.h"
#include "sprout/engine/io/json.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/engine/io/web_request.h"
#include "sprout/platform/interface_manager.h"
#include "sprout/update/release_check.h"

namespace fs = std::filesystem;

namespace sprout {

engine::Ref<SDKManager> SDKManager::m_instance;

namespace {

struct Paths {
  std::optional<SDKManager::ConfigUrls> urls;
  std::function<std::unique_ptr<AdNetwork>()> adNetwork;
};

Paths& P() { return WorldSingleton<Paths>(); }

// Whole seconds as decimal text, whatever the locale.
std::string SecondsText(double seconds) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, std::floor(seconds), std::chars_format::fixed, 0);
  return std::string(buf, r.ptr);
}

// `seconds` as the largest float not after it: a stored refresh time never lies in the future
// of the moment it was taken, so only a clock that was set back can make it do so.
float FloatNotAfter(std::int64_t seconds) {
  float f = float(seconds);
  if (double(f) > double(seconds)) f = std::nextafter(f, 0.0f);
  return f;
}

constexpr double kRefreshSeconds = 86400;

}  // namespace

const std::string& SDKManager::streamingAssetsPath() { return static_paths::streamingAssetsPath(); }

const std::string& SDKManager::persistentDataPath() { return static_paths::persistentDataPath(); }

const std::string& SDKManager::temporaryCachePath() { return static_paths::temporaryCachePath(); }

SDKManager::ConfigUrls& SDKManager::configUrls() {
  auto& v = P().urls;
  if (!v)
    v = ConfigUrls{SPROUT_CONFIG_BASE_URL, SPROUT_CONFIG_BASE_URL, SPROUT_CONFIG_BASE_URL, ""};
  return *v;
}

std::function<std::unique_ptr<AdNetwork>()>& SDKManager::adNetworkFactory() {
  return P().adNetwork;
}

SDKManager* SDKManager::Instance() {
  if (!m_instance) {
    engine::GameObject* obj = engine::GameObject::Create("SDKManager");
    obj->AddComponent<SDKManager>();
  }
  return m_instance.get();
}

bool SDKManager::IsInited() { return bool(m_instance); }

void SDKManager::Awake() {
  if (m_instance && m_instance.get() != this) {
    engine::Destroy(gameObject());
    return;
  }
  m_instance = this;
  if (auto& make = adNetworkFactory()) applovin = make();
  OnMessage("OnNeedUpgradeVersion", [this](const std::string& m) { OnNeedUpgradeVersion(m); });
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
  if (!urls.document.empty()) downloadurl = urls.document;

  tablet_ = InterfaceManager::isTablet();
  engine::Log::Info(tablet_ ? "SDKManage is Tablet" : "SDKManage is Phone");
  tavo_ads_id += tablet_ ? "-Tablet" : "-Phone";
  tavo_ads_id += "-Vitial-v" + version;
  startTime = engine::Time::time();
}

void SDKManager::OnDestroy() {
  if (m_instance.get() != this) return;
  m_instance = nullptr;
  // A start-up this manager announced will not come now; nobody should wait for it.
  if (!remoteInit) RemoteConfigState::Shared().CancelStart();
}

void SDKManager::Init() {
  if (isInit || preorder) return;
  isInit = true;
  for (const std::string& dir : {fileDir, fileDir + "/moregame", fileDir + "/vitial"}) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) engine::Log::Error("SDKManage cannot create " + dir + ": " + ec.message());
  }
  srcFilePath = fileDir + "/" + bundleId + "." + version + ".json";
  desFilePath = fileDir + "/sdkconfig.json";
  StartCoroutine(DownloadConfig(downloadurl, 3));
  InterfaceManager::GetAllAppInstall(appInstallList);
  if (!preorder && thirdAdsOpen && applovin) applovin->Init();
  // Announced now, so a probe of the update service knows a fetch is on its way and waits.
  RemoteConfigState::Shared().ScheduleStart();
  StartCoroutine(RemoteConfigStartup());
}

engine::Task<bool> SDKManager::FetchConfigOnce(std::string url) {
  configDownloadStartTime = engine::Time::time();
  auto req = engine::WebRequest::Get(url);
  req->timeout = kConfigTimeoutSeconds;
  // A captive portal or a broken server must not make the launch hold an unbounded body.
  req->maxBodyBytes = kMaxConfigBytes;
  auto body = std::make_shared<engine::DownloadHandlerBuffer>();
  req->SetDownloadHandler(body);
  // The cached copy is asked for again only if it changed; its validators are stored beside it
  // with its digest, so a copy damaged or replaced since is fetched whole.
  const std::string validatorsPath = fileDir + "/sdkconfig.validators.json";
  std::optional<engine::HttpValidators> known;
  if (auto md5 = engine::Md5::OfFile(desFilePath))
    known = engine::ReadValidators(validatorsPath, url, *md5);
  if (known) engine::SetConditionalHeaders(*req, *known);
  co_await req->SendWebRequest();
  if (req->result() != engine::WebRequest::Result::Success) {
    engine::Log::Info("SDKManage Config request: " + req->error());
    co_return false;
  }
  const bool unchanged = known && req->responseCode() == 304;
  // Unchanged: the cached copy goes the way a fresh one does, so it is compared, events and all,
  // exactly as a download of the same bytes would be.
  std::optional<std::string> cached = unchanged ? engine::ReadFile(desFilePath) : std::nullopt;
  std::string text =
      unchanged ? (cached ? std::move(*cached) : std::string()) : std::move(body->bytes());
  engine::json::Value doc;
  std::string why;
  if (!engine::json::Parse(text, &doc, &why) || !doc.is_object()) {
    // A captive portal's page or a damaged body must never replace the good cached copy.
    engine::Log::Warning("SDKManage Config is not a JSON object (" +
                         (why.empty() ? std::string("another JSON value") : why) + "): " + url);
    // The next try asks for the whole document.
    if (unchanged) (void)engine::WriteValidators(validatorsPath, url, "", {});
    co_return false;
  }
  // With a trusted root, only the signed document replaces the cached one.
  if (const engine::Status signedDoc =
          co_await VerifyServedDocument("ads configuration", url, text);
      !signedDoc) {
    engine::Log::Error("SDKManage Config refused: " + signedDoc.message());
    co_return false;
  }
  engine::Log::Info("SDKManage Download Config success:" + srcFilePath);
  engine::HttpValidators fresh = unchanged ? *known : engine::ValidatorsOf(*req);
  std::function<engine::Status()> write = [path = srcFilePath, validatorsPath, url,
                                           fresh = std::move(fresh), text = std::move(text)] {
    engine::Status st = engine::WriteFileAtomic(path, text);
    // Written before the copy takes its place: until the rename the digest names no cached copy.
    if (st)
      if (engine::Status v =
              engine::WriteValidators(validatorsPath, url, engine::Md5::OfBytes(text), fresh);
          !v)
        engine::Log::Warning("SDKManage cannot store the validators: " + v.message());
    return st;
  };
  engine::Status written = co_await engine::InBackground(std::move(write));
  if (!written) {
    engine::Log::Error("SDKManage cannot write " + srcFilePath + ": " + written.message());
    co_return false;
  }
  co_return true;
}

engine::Task<> SDKManager::DownloadConfig(std::string url, int times) {
  for (int attempt = 0; attempt < times; ++attempt) {
    if (co_await FetchConfigOnce(url)) {
      SendEvent_v417("rc_complete", "", "");
      engine::Status st = CheckDataUpdate();
      if (st) co_return;
      engine::Log::Error("SDKManage cannot replace the cached configuration: " + st.message());
    }
    engine::Log::Warning("SDKManage Download Config fail:" + url);
    SendEvent_v417("rc_timeout", "", "");
    if (attempt + 1 < times) continue;
    std::error_code ec;
    if (fs::exists(desFilePath, ec)) {
      InitData();
      co_return;
    }
    InitRemote(std::nullopt);
    co_await engine::Seconds(10.0f);
    StartCoroutine(DownloadConfig(url, 1));
    co_return;
  }
}

engine::Status SDKManager::CheckDataUpdate() {
  std::error_code ec;
  if (fs::exists(desFilePath, ec) && !isConfigChange) {
    auto fresh = engine::ReadFile(srcFilePath);
    if (!fresh)
      return engine::Status::Error(engine::Status::Kind::NotFound, "cannot read " + srcFilePath);
    auto cached = engine::ReadFile(desFilePath);
    if (auto diff = FirstConfigDifference(*fresh, cached ? *cached : "", tablet_)) {
      isConfigChange = true;
      engine::Log::Info("SDKManage Config differs in " + *diff);
    }
  }
  // One rename replaces the cached copy: there is never a moment without a good document.
  fs::rename(srcFilePath, desFilePath, ec);
  if (ec)
    return engine::Status::Error(engine::Status::Kind::IoError,
                                 "rename " + srcFilePath + ": " + ec.message());
  InitData();
  return engine::Status::Ok();
}

void SDKManager::InitData() {
  std::error_code ec;
  if (!fs::exists(desFilePath, ec)) return;
  auto text = engine::ReadFile(desFilePath);
  if (!text) {
    engine::Log::Error("SDKManage cannot read " + desFilePath);
    return;
  }
  InitRemote(*text);
  std::string why;
  auto more = Moregames::FromJson(*text, &why);
  if (!more) engine::Log::Warning("SDKManage the cached configuration does not parse: " + why);
  moregameList = more ? std::move(more->more_games.apps) : std::vector<MoregameStruct>{};
  auto vitials = Vitials::FromJson(*text);
  vitialList = !vitials  ? std::vector<VitialStruct>{}
               : tablet_ ? std::move(vitials->vitial_tablet.apps)
                         : std::move(vitials->vitial_phone.apps);

  const std::int64_t now = engine::Clock::Now() / 1000;
  const float stored = engine::PlayerPrefs::GetFloat("ConfigTime", 0.0f);
  engine::Log::Info("SDKManage time:" + std::to_string(now) + ":" + SecondsText(stored));
  engine::Log::Info(std::string("SDKManage Config Change ") + (isConfigChange ? "True" : "False"));
  // A stored time in the future means the clock was set back; waiting for it would hold the
  // allowances for as long as the clock was off.
  const bool refresh = isConfigChange || stored <= 0 || double(now) - stored >= kRefreshSeconds ||
                       double(stored) > double(now);
  if (refresh) {
    for (std::size_t i = 0; i < vitialList->size(); ++i) {
      VitialStruct& v = (*vitialList)[i];
      v.leftFrequency = v.frequency;
      engine::PlayerPrefs::SetInt("vitialLeftFrequency" + std::to_string(i), v.frequency);
    }
    engine::PlayerPrefs::SetFloat("ConfigTime", FloatNotAfter(now));
    engine::PlayerPrefs::SetInt("moregameicon", -1);
    engine::Log::Info("SDKManage Config refresh");
  } else {
    for (std::size_t i = 0; i < vitialList->size(); ++i)
      (*vitialList)[i].leftFrequency =
          engine::PlayerPrefs::GetInt("vitialLeftFrequency" + std::to_string(i), 0);
  }
  try {
    remoteConfig->SetDefaultValue(*text);
  } catch (const std::exception& e) {
    engine::Log::Warning(std::string("SDKManage remote configuration defaults: ") + e.what());
  }
  AddMoregameIconAndVitial();
  if (!mediaTask_.IsRunning()) mediaTask_ = StartCoroutine(DownloadMedia(3));
}

void SDKManager::InitRemote(const std::optional<std::string>& configTxt) {
  if (remoteAds) return;
  RemoteStruct r;
  if (configTxt) {
    if (auto parsed = Remotes::FromJson(*configTxt)) r = std::move(parsed->remote_config);
  }
  r.interstitialId =
      SplitIds(tablet_ ? r.PAD_INTERSTITIAL_CROSS_IDS : r.PHONE_INTERSTITIAL_CROSS_IDS);
  r.rewardId = SplitIds(tablet_ ? r.PAD_REWARDED_IDS : r.PHONE_REWARDED_IDS);
  remoteAds = std::move(r);
  if (thirdAdsOpen && applovin) StartCoroutine(applovin->InterstitialLoadPass());
}

engine::Task<> SDKManager::RemoteConfigStartup() {
  co_await engine::Seconds(1.0f);
  remoteConfig->Init();
  co_await engine::Seconds(0.5f);
  remoteConfig->FetchDataAsync();
  remoteInit = true;
}

void SDKManager::ShowAds(AdsType type, std::string reason, std::function<void(bool)> callback) {
  if (!IsOnDevice()) {
    engine::Invoke(callback, true);
    return;
  }
  if (applovin && applovin->AdOnScreen()) {
    engine::Log::Warning("SDKManage ShowAds: an ad is on screen; the request is answered false");
    engine::Invoke(callback, false);
    return;
  }
  adsType = type;
  showReason = std::move(reason);
  if (!applovin) {
    engine::Log::Warning("SDKManage ShowAds: no ad network in this build");
    engine::Invoke(callback, false);
    return;
  }
  applovin->ShowAds(type, std::move(callback));
}

void SDKManager::LoadRewardAds() {
  if (thirdAdsOpen && applovin) StartCoroutine(applovin->RewardedLoadPass());
}

void SDKManager::CheckVersion(std::function<void(bool)> callback) {
  OnUpgradeAction = std::move(callback);
  InterfaceManager::checkVersion();
}

void SDKManager::OnNeedUpgradeVersion(const std::string& message) {
  engine::Invoke(OnUpgradeAction, message == "true");
}

}  // namespace sprout
