// The advertising/promotion configuration document and the promotion media queue's entries.
//
// The document is one JSON object; each top-level member is read as its own record, leniently:
// unknown members are ignored, a missing member (or one of another type) keeps the default
// given here, a missing list is empty. Text that is not a JSON object does not parse (nullopt,
// the reason in `error`).
//
//   "remote_config"  -> Remotes::remote_config (RemoteStruct)
//   "more_games"     -> Moregames::more_games  ({"apps": [MoregameStruct...]})
//   "vitial_phone", "vitial_tablet" -> Vitials ({"apps": [VitialStruct...]} each)
//   "common_key", "newest_version"  -> read by RemoteConfigManager::SetDefaultValue
//
// Fields marked "run time" are not in the document: the system sets them while it runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine {
class Sprite;
}

namespace sprout {

struct RemoteStruct {
  std::string ADMOB_APP_ID = "ca-app-pub-4172093856203114~5061728394";
  std::string APP_IDS;
  std::string MOPUB_AD_UNIT_ID;
  std::string ADNET_GAME_ID;
  std::string PHONE_BANNER_IDS;
  std::string PHONE_REWARDED_IDS =
      "ADMOB-ca-app-pub-4172093856203114/1928374650,ADMOB-ca-app-pub-4172093856203114/5647382910";
  std::string PHONE_INTERSTITIAL_CROSS_IDS =
      "ADMOB-ca-app-pub-4172093856203114/8172635490,ADMOB-ca-app-pub-4172093856203114/3748291056";
  std::string PAD_REWARDED_IDS = PHONE_REWARDED_IDS;
  std::string PAD_INTERSTITIAL_CROSS_IDS = PHONE_INTERSTITIAL_CROSS_IDS;
  std::string PAD_BANNER_IDS;
  std::int32_t BANNER_TIMER = 10;
  std::int32_t INTERSTITIAL_REWARDED_TIMER = 5;
  // Run time: the lists in force, split at "," by InitRemote.
  std::vector<std::string> interstitialId;
  std::vector<std::string> rewardId;
};

struct Remotes {
  RemoteStruct remote_config;
  static std::optional<Remotes> FromJson(std::string_view text, std::string* error = nullptr);
};

// One promoted app of the more-games button.
struct MoregameStruct {
  std::string app_type;
  std::string store_id;
  std::string pt;
  std::string bundle_app_install_num;
  std::string icon_name;
  std::string deeplink;
  std::string icon;
  // Run time.
  std::shared_ptr<engine::Sprite> sprite;
  bool isInstall = false;
};

struct MoregamesStruct {
  std::vector<MoregameStruct> apps;
};

struct Moregames {
  MoregamesStruct more_games;
  static std::optional<Moregames> FromJson(std::string_view text, std::string* error = nullptr);
};

// One self-promotion full-screen ad.
struct VitialStruct {
  std::string video_click_url;
  std::string image_click_url;
  std::string store_id;
  std::string format;
  std::string icon_download_url;
  std::string gif_download_url;
  std::int32_t rank = 0;
  std::string gif_click_url;
  std::int32_t frequency = 0;
  std::string image_download_url;
  std::string type;
  std::string deeplink;
  std::string video_download_url;
  std::string pre_order;
  std::string app_name;
  // Run time.
  std::string image_name;
  std::string video_name;
  bool image_exist = false;
  bool video_exist = false;
  bool isInstall = false;
  std::int32_t leftFrequency = 0;
};

struct VitialsStruct {
  std::vector<VitialStruct> apps;
};

struct Vitials {
  VitialsStruct vitial_phone;
  VitialsStruct vitial_tablet;
  static std::optional<Vitials> FromJson(std::string_view text, std::string* error = nullptr);
};

// The first difference between two documents in the fields that count, in this order:
// remote_config (ADMOB_APP_ID, APP_IDS, PHONE_BANNER_IDS, PHONE_REWARDED_IDS,
// PHONE_INTERSTITIAL_CROSS_IDS, PAD_REWARDED_IDS, PAD_INTERSTITIAL_CROSS_IDS, PAD_BANNER_IDS,
// BANNER_TIMER, INTERSTITIAL_REWARDED_TIMER), then "more_games" (count, then entry by entry at
// equal positions), then the self-promotion list of the device class (count, then entry by
// entry). Returns nullopt when they are equal; otherwise the name of the differing field. A
// document that does not parse differs from everything.
std::optional<std::string> FirstConfigDifference(std::string_view newText, std::string_view oldText,
                                                 bool tablet);

// `text` split at every ","; empty pieces stay (an empty text gives one empty entry).
std::vector<std::string> SplitIds(const std::string& text);

enum class DownloadType : std::int32_t { Config = 0, Moregame = 1, Ads = 2 };

// One entry of the promotion media queue.
struct DownloadStruct {
  std::string path;
  std::string url;
  DownloadType type;
  // The entry used up its attempts in the current pass and waits at the back of the queue.
  bool failFlag = false;

  DownloadStruct(std::string path, std::string url, DownloadType type)
      : path(std::move(path)), url(std::move(url)), type(type) {}
};

}  // namespace sprout

SPROUT_API_END
