// SDKManager::SendEvent_v417: ad and promotion events as analytics events.
//
// Each incoming name has one row: the counter it moves, its parameters in order, and the
// summary event sent before it. A name without a row goes out under that name with no
// parameters. Counters move before the parameters are built, so "interstitial_ads_loaded"
// reports the new count.
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sprout/ads/sdk_manager.h"
#include "sprout/common/analytics_event.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/task.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/platform/analytics_manager.h"

namespace sprout {

namespace {

// Selects one of the SDKManager integers through CounterOf, so a table row can name a counter
// without holding a manager.
enum class Counter : std::uint8_t {
  None,
  InterstitialRequest,  // interstitial_request_number
  Interstitial,         // interstitial_number
  InterstitialShow,     // interstitial_show_times
  RewardRequest,        // reward_request_number
  Reward,               // reward_number
  RewardShow,           // reward_show_times
};

// Each value is one rule in Build for turning manager state or the call's arguments into
// parameters. Most set one parameter, but Times and TypeCounters may set none, and TypeCounters
// may set two.
enum class Kind : std::uint8_t {
  AdsId,         // ads_id = the incoming id
  TavoAdsId,     // ads_id = tavo_ads_id
  AdsNumber,     // ads_number = the counter
  ShowedTimes,   // ads_showed_times = the counter
  TimeInterval,  // whole seconds since the manager was made
  FailedReason,  // the incoming reason
  AdPlacement,   // showReason
  SubAppId,      // the stored "sub_app_id"
  Times,         // the stored "subapp_click_times", only for the sub-app placements
  AdRewarded,    // "yes" once a rewarded stand-in closed normally, else "no"
  Name,          // name = the incoming id
  ViewTime,      // whole seconds since the last self-promotion view started
  StartTime,     // whole seconds from the manager's start to the last configuration request
  EndTime,       // the same as TimeInterval
  TypeCounters,  // ads_number and ads_showed_times of the last show request's type
};

// The counter is read only for AdsNumber and ShowedTimes; the other kinds leave it at None.
struct Param {
  Kind kind;
  Counter counter = Counter::None;
};

// Work a row does besides sending. ReportEvent runs CountSubappClick before it builds the
// parameters and MarkViewStart after building the row's own but before building a summary.
enum class Effect : std::uint8_t { None, CountSubappClick, MarkViewStart };

// The string views point at literals in Table, so they stay valid for the whole run. A name built
// at run time would need storage of its own.
struct Row {
  std::string_view name;
  Counter bump;
  std::vector<Param> params;
  std::string_view summary;  // empty: none
  std::vector<Param> summaryParams;
  Effect effect = Effect::None;
};

constexpr Param kId{Kind::AdsId}, kTavo{Kind::TavoAdsId}, kTime{Kind::TimeInterval},
    kReason{Kind::FailedReason}, kPlace{Kind::AdPlacement}, kSub{Kind::SubAppId},
    kTimes{Kind::Times}, kRewarded{Kind::AdRewarded}, kName{Kind::Name}, kView{Kind::ViewTime},
    kStart{Kind::StartTime}, kEnd{Kind::EndTime}, kTypeCounters{Kind::TypeCounters};
constexpr Param Num(Counter c) { return {Kind::AdsNumber, c}; }
constexpr Param Shown(Counter c) { return {Kind::ShowedTimes, c}; }

using C = Counter;

// Built on the first call and not changed afterwards, which FindRow relies on because it keeps
// pointers to the rows.
const std::vector<Row>& Table() {
  static const std::vector<Row> rows = [] {
    // The request counters move on the "loaded" events, not on the "request" ones. Starting from
    // 0, the first interstitial request reports ads_number 0, its load moves the counter and
    // reports 1, and the next request reports 1 again.
    const Param iReq = Num(C::InterstitialRequest), iNum = Num(C::Interstitial),
                rReq = Num(C::RewardRequest), rNum = Num(C::Reward);
    const std::vector<Param> tavo = {kTavo, kName}, tavoView = {kTavo, kName, kView};
    // Summary for a click on a self-promotion view. It describes the ad type last asked for, so
    // its numbers come from kTypeCounters and not from a fixed counter.
    const std::vector<Param> back = {kTavo, kTime, kPlace, kSub, kTypeCounters, kTimes};
    return std::vector<Row>{
        {"interstitial_ads_request", C::None, {kId, iReq, kTime}, {}, {}},
        {"interstitial_ads_loaded", C::InterstitialRequest, {kId, iReq}, {}, {}},
        {"interstitial_ads_loaded_failed", C::None, {kId, iReq, kReason}, {}, {}},
        {"interstitial_ads_placement", C::Interstitial, {iNum, kTime}, {}, {}},
        {"interstitial_ads_showed",
         C::InterstitialShow,
         {kId, iNum, kTime, kPlace},
         "ads_showed",
         {kId, iNum, kTime, kPlace, Shown(C::InterstitialShow), kSub, kTimes}},
        {"interstitial_ads_show_failed",
         C::None,
         {kId, iNum, kTime, kReason},
         "ads_show_failed",
         {iNum, kTime, kReason, kPlace, kSub, kTimes}},
        {"interstitial_ads_clicked", C::None, {kId, iNum}, {}, {}},
        {"interstitial_ads_closed",
         C::None,
         {kId, iNum},
         "ads_closed",
         {kId, iNum, kTime, kPlace, Shown(C::InterstitialShow), kSub, kTimes}},
        {"reward_ads_request", C::None, {kId, rReq, kTime}, {}, {}},
        {"reward_ads_loaded", C::RewardRequest, {kId, rReq}, {}, {}},
        {"reward_ads_loaded_failed", C::None, {kId, rReq, kReason}, {}, {}},
        {"reward_ads_placement", C::Reward, {rNum, kTime}, {}, {}, Effect::CountSubappClick},
        {"reward_ads_showed",
         C::RewardShow,
         {kId, rNum, kTime},
         "ads_showed",
         {kId, rNum, kTime, kPlace, Shown(C::RewardShow), kSub, kTimes}},
        {"reward_ads_show_failed",
         C::None,
         {kId, rNum, kTime, kReason},
         "ads_show_failed",
         {rNum, kTime, kReason, kPlace, kSub, kTimes}},
        {"reward_ads_clicked", C::None, {kId, rNum}, {}, {}},
        {"reward_ads_closed",
         C::None,
         {kId, rNum},
         "ads_closed",
         {kId, rNum, kTime, kPlace, Shown(C::RewardShow), kSub, kTimes, kRewarded}},
        {"tavo_vitial_image_showed", C::None, tavo, {}, {}, Effect::MarkViewStart},
        {"tavo_vitial_video_showed", C::None, tavo, {}, {}, Effect::MarkViewStart},
        {"tavo_vitial_image_clicked", C::None, tavoView, "back_to_game_after_ads_out_app", back},
        {"tavo_vitial_video_clicked", C::None, tavoView, "back_to_game_after_ads_out_app", back},
        {"tavo_vitial_image_closed", C::None, tavoView, {}, {}},
        {"tavo_vitial_video_closed", C::None, tavoView, {}, {}},
        {"tavo_vitial_image_download_start", C::None, tavo, {}, {}},
        {"tavo_vitial_image_download_success", C::None, tavo, {}, {}},
        {"tavo_vitial_video_download_start", C::None, tavo, {}, {}},
        {"tavo_vitial_video_download_success", C::None, tavo, {}, {}},
        {"rc_complete", C::None, {kStart, kEnd}, {}, {}},
        {"rc_timeout", C::None, {kStart, kEnd}, {}, {}},
    };
  }();
  return rows;
}

const Row* FindRow(std::string_view name) {
  // Keys are views into the rows' literal names, matched exactly. If two rows shared a name,
  // emplace would keep the first and the second would never be found.
  static const std::unordered_map<std::string_view, const Row*> index = [] {
    std::unordered_map<std::string_view, const Row*> m;
    for (const Row& r : Table()) m.emplace(r.name, &r);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

// Returns a reference so that ReportEvent can increment the counter in place while Build only
// reads it.
std::int32_t& CounterOf(SDKManager& m, Counter c) {
  switch (c) {
    case C::InterstitialRequest:
      return m.interstitial_request_number;
    case C::Interstitial:
      return m.interstitial_number;
    case C::InterstitialShow:
      return m.interstitial_show_times;
    case C::RewardRequest:
      return m.reward_request_number;
    case C::Reward:
      return m.reward_number;
    case C::RewardShow:
      return m.reward_show_times;
    case C::None:
      break;
  }
  // Gives None something to refer to. ReportEvent tests for None before it increments, so this
  // stays 0.
  static std::int32_t none = 0;
  return none;
}

// Whole seconds between two game-clock readings, truncated toward zero.
std::string Seconds(float from, float to) {
  // From 10.5 to 13.4 the difference is 2.9 and the text is "2". A reading less than a second
  // earlier gives "0", and one earlier still gives a negative number.
  return std::to_string(static_cast<long long>(to - from));
}

// The two values of showReason that count as sub-app placements, used both to count clicks and to
// decide whether the count is reported. Keeping the test in one place keeps those two in step.
bool SubappPlacement(const std::string& reason) {
  return reason == "subapp_click" || reason == "unlock_subapp";
}

// Reads the manager's state at the moment of the call, so any counter change that should show must
// come first. The parameters are set in the order of the list.
EventParams Build(SDKManager& m, const std::vector<Param>& params, const std::string& id,
                  const std::string& reason) {
  // Taken once, so that all the intervals in one event are measured to the same instant.
  const float now = engine::Time::time();
  EventParams out;
  for (const Param& p : params) {
    switch (p.kind) {
      case Kind::AdsId:
        out.Set("ads_id", id);
        break;
      case Kind::TavoAdsId:
        out.Set("ads_id", m.tavo_ads_id);
        break;
      case Kind::AdsNumber:
        out.Set("ads_number", std::to_string(CounterOf(m, p.counter)));
        break;
      case Kind::ShowedTimes:
        out.Set("ads_showed_times", std::to_string(CounterOf(m, p.counter)));
        break;
      case Kind::TimeInterval:
        out.Set("time_interval", Seconds(m.startTime, now));
        break;
      case Kind::FailedReason:
        out.Set("failed_reason", reason);
        break;
      case Kind::AdPlacement:
        out.Set("ad_placement", m.showReason);
        break;
      case Kind::SubAppId:
        out.Set("sub_app_id", engine::PlayerPrefs::GetString("sub_app_id", ""));
        break;
      case Kind::Times:
        // For other placements the "times" key is left out altogether, not sent as 0.
        if (SubappPlacement(m.showReason))
          out.Set("times", std::to_string(engine::PlayerPrefs::GetInt("subapp_click_times", 0)));
        break;
      case Kind::AdRewarded:
        // A missing applovin object counts as not rewarded and gives "no".
        out.Set("ad_rewarded", m.applovin && m.applovin->receiveReward ? "yes" : "no");
        break;
      case Kind::Name:
        out.Set("name", id);
        break;
      case Kind::ViewTime:
        out.Set("view_time", Seconds(m.viewStartTime, now));
        break;
      case Kind::StartTime:
        // Measured up to the stored request time, not to now. With a start at 1.0 and the request
        // at 4.5 it gives "3" however late the event is sent.
        out.Set("start_time", Seconds(m.startTime, m.configDownloadStartTime));
        break;
      case Kind::EndTime:
        out.Set("end_time", Seconds(m.startTime, now));
        break;
      case Kind::TypeCounters:
        // Any other ad type adds neither key.
        if (m.adsType == AdsType::REWARDED) {
          out.Set("ads_number", std::to_string(m.reward_number));
          out.Set("ads_showed_times", std::to_string(m.reward_show_times));
        } else if (m.adsType == AdsType::INTERSTITIAL) {
          out.Set("ads_number", std::to_string(m.interstitial_number));
          out.Set("ads_showed_times", std::to_string(m.interstitial_show_times));
        }
        break;
    }
  }
  return out;
}

}  // namespace

// The strings are taken by value and moved on, because the task can outlive this call and must own
// its text.
void SDKManager::SendEvent_v417(std::string eventName, std::string id, std::string reason) {
  StartCoroutine(SendEventTask(std::move(eventName), std::move(id), std::move(reason)));
}

engine::Task<> SDKManager::SendEventTask(std::string eventName, std::string id,
                                         std::string reason) {
  // Reporting is done before the first suspension, so the wait for the next frame delays only the
  // end of the task, not the events.
  ReportEvent(eventName, id, reason);
  co_await engine::NextFrame();
}

void SDKManager::ReportEvent(const std::string& eventName, const std::string& id,
                             const std::string& reason) {
  const Row* row = FindRow(eventName);
  if (!row) {
    // The id and the reason are dropped here, since only a row says how to name them.
    AnalyticsManager::SendEvent_v417(eventName, EventParams(), true);
    return;
  }
  // With interstitial_show_times at 4, "interstitial_ads_showed" raises it to 5 here, so the
  // "ads_showed" summary built below carries ads_showed_times 5.
  if (row->bump != C::None) ++CounterOf(*this, row->bump);
  // The row that has this effect does not report the count itself; later summaries such as
  // "ads_showed" read it back from the preferences.
  if (row->effect == Effect::CountSubappClick && SubappPlacement(showReason))
    engine::PlayerPrefs::SetInt("subapp_click_times",
                                engine::PlayerPrefs::GetInt("subapp_click_times", 0) + 1);
  EventParams incoming = Build(*this, row->params, id, reason);
  // Image and video views share this one time, so a newer view replaces the older. A view shown at
  // 40.0 and closed at 47.6 reports view_time "7".
  if (row->effect == Effect::MarkViewStart) viewStartTime = engine::Time::time();
  if (!row->summary.empty())
    AnalyticsManager::SendEvent_v417(std::string(row->summary),
                                     Build(*this, row->summaryParams, id, reason), true);
  AnalyticsManager::SendEvent_v417(eventName, std::move(incoming), true);
}

}  // namespace sprout
