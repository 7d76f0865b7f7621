/*
 * Keeps a list of ad units loaded, shows the first ready one of the wanted kind and reports each
 * stage as an event. SDK callbacks pass through an inbox that brings them to the main thread; the
 * list, the queue and the flags have no lock of their own and rely on that. Once initialisation
 * sets isInit, two passes load the units one at a time, then a single loop reloads whatever
 * failList holds. A closed or failed show puts its unit back on that queue and answers the caller
 * through onHide. When no unit is ready, the self-promotion view takes the request.
 */
#include "sprout/ads/applovin_manager.h"

#include <charconv>
#include <mutex>

#include "sprout/ads/sdk_manager.h"
#include "sprout/ads/vitial_manager.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/event.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/io/player_prefs.h"

namespace sprout {

// Callbacks from the SDK, in arrival order. Posted from any thread; run on the main thread by the
// pump, or at once when they arrive there. Closed when the manager goes: nothing runs after.
class ApplovinManager::Inbox {
 public:
  void Run(std::function<void()> fn) {
    if (engine::Log::OnMainThread()) {
      // The lock is held only inside closed(), not while callbacks run: mu_ is not recursive, and
      // a callback may itself post here or close the inbox.
      if (closed()) return;
      Drain();  // what arrived earlier from another thread goes first
      fn();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return;
      queue_.push_back(std::move(fn));
    }
    // A sleeping loop would otherwise leave the callback queued until something else woke it.
    engine::Engine::Wake();
  }
  // Takes one callback per turn and releases the lock before running it. closed_ is read again
  // each time, so a callback that closes the inbox also stops the ones behind it.
  void Drain() {
    while (true) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (closed_ || queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }
  bool HasWork() const {
    std::lock_guard<std::mutex> lock(mu_);
    return !closed_ && !queue_.empty();
  }
  bool closed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }
  void Close() {
    // Declared before the lock so that it is destroyed after the unlock: whatever the dropped
    // callbacks own is then released without the mutex held.
    std::deque<std::function<void()>> dropped;
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    dropped.swap(queue_);
  }

 private:
  mutable std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool closed_ = false;
};

namespace {

// Runs the SDK callbacks that arrived on other threads, on the main thread, in the frame after
// they arrived (the post wakes a sleeping loop).
class SdkCallbackPump : public engine::Component {
 public:
  // Shared, because the pump sits on another object and can outlive the manager; after Close,
  // HasWork is false and the pump asks for no more updates.
  std::shared_ptr<ApplovinManager::Inbox> inbox;
  bool wantsUpdate() const override { return inbox && inbox->HasWork(); }
  void Update() override {
    if (inbox) inbox->Drain();
  }
};

SDKManager* Sdk() { return SDKManager::Instance(); }

// std::to_chars gives the shortest text that reads back as the same value and ignores the locale:
// 1.0 becomes "1", where std::to_string would give "1.000000". The longest such text for a double
// fits in 32 characters.
std::string Number(double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Every type other than REWARDED is named as an interstitial, here and in Prefix.
const char* KindName(AdsType t) { return t == AdsType::REWARDED ? "Rewarded" : "Interstitial"; }
const char* Prefix(AdsType t) {
  return t == AdsType::REWARDED ? "reward_ads_" : "interstitial_ads_";
}

}  // namespace

// Wraps a handler so that the SDK may keep it longer than the manager lives. It holds the inbox
// weakly and does nothing once that is gone, which is what lets the handlers capture `this`.
template <class... A, class F>
std::function<void(A...)> ApplovinManager::Marshal(F fn) {
  return [weak = std::weak_ptr<Inbox>(inbox_), fn = std::move(fn)](A... args) {
    auto inbox = weak.lock();
    if (!inbox) return;
    // The arguments are copied, references included: the call may run a frame later, when the
    // SDK's own objects may no longer exist.
    inbox->Run([fn, ... a = std::decay_t<A>(args)] { fn(a...); });
  };
}

ApplovinManager::ApplovinManager() : inbox_(std::make_shared<Inbox>()) {}

ApplovinManager::~ApplovinManager() {
  // Closed before the ads are destroyed, so an event raised by Destroy cannot reach a manager that
  // is half gone.
  inbox_->Close();
  for (AdsStruct& u : adsList) {
    if (u._interstitialAd) u._interstitialAd->Destroy();
    if (u._rewardedAd) u._rewardedAd->Destroy();
  }
}

void ApplovinManager::Report(const std::string& event, const std::string& id,
                             const std::string& reason) {
  Sdk()->SendEvent_v417(event, id, reason);
}

// ------------------------------------------------------------------ initialisation

void ApplovinManager::Init() {
  engine::GameObject* owner = Sdk()->gameObject();
  // An existing pump is reused and pointed at this manager's inbox, so a second Init adds no
  // second pump.
  auto* pump = owner->GetComponent<SdkCallbackPump>();
  if (!pump) pump = owner->AddComponent<SdkCallbackPump>();
  pump->inbox = inbox_;
  host::MobileAds::Initialize(Marshal<const host::InitializationStatus&>(
      [this](const host::InitializationStatus& status) { OnInitialized(status); }));
}

// One ready adapter is enough to set isInit. While none is ready it stays false, and the
// interstitial pass keeps waiting.
void ApplovinManager::OnInitialized(const host::InitializationStatus& status) {
  for (const auto& [name, adapter] : status) {
    if (adapter.state != host::AdapterState::Ready) {
      engine::Log::Info("Adapter: " + name + " not ready.");
      continue;
    }
    engine::Log::Info("Adapter: " + name + " is initialized.");
    isInit = true;
    // Matched by parts of the name: one that holds .fyber. together with .vungle. or .ironsource.
    // gets no consent call from here.
    if (name.find(".fyber.") != std::string::npos && name.find(".vungle.") == std::string::npos &&
        name.find(".ironsource.") == std::string::npos)
      GiveConsent(name);
  }
}

void ApplovinManager::GiveConsent(const std::string& adapter) {
  // The network gets what the user answered in the consent dialog, and nothing when there is no
  // stored answer: consent must never be claimed on the user's behalf.
  if (!engine::PlayerPrefs::HasKey("Agreed")) {
    engine::Log::Info("SDKManage no stored consent answer for " + adapter);
    return;
  }
  // Only a stored 1 means yes; any other stored value is passed on as a refusal.
  const bool given = engine::PlayerPrefs::GetInt("Agreed", 0) == 1;
  host::Fyber::SetGDPRConsent(given);
  engine::Log::Info(std::string("SDKManage consent for ") + adapter + ": " +
                    (given ? "given" : "refused"));
}

// ------------------------------------------------------------------ units and passes

bool ApplovinManager::AddAdsItem(const std::string& str, AdsType type, AdsStatus status) {
  // Splits at the first dash, so the id may hold more of them: "NET-ab-12" gives platform "NET"
  // and id "ab-12". An entry without a dash, or with nothing after it, is refused.
  const auto dash = str.find('-');
  if (dash == std::string::npos || dash + 1 == str.size()) {
    engine::Log::Warning("SDKManage skipped the ad entry '" + str + "' (not NETWORK-unitid)");
    return false;
  }
  AdsStruct unit;
  unit.platform = str.substr(0, dash);
  unit.id = str.substr(dash + 1);
  if (FindAdsById(unit.id)) {
    // Events are matched to units by id, so a second unit with the same id would never learn
    // of its own ad; one load serves it.
    engine::Log::Warning("SDKManage skipped the ad entry '" + str +
                         "' (its unit id is listed already)");
    return false;
  }
  unit.type = type;
  unit.status = status;
  unit.revenue = -1;
  adsList.push_back(std::move(unit));
  return true;
}

// Also fills the list for both kinds, which the rewarded pass depends on: that one waits until the
// list is no longer empty.
engine::Task<> ApplovinManager::InterstitialLoadPass() {
  while (!isInit) co_await engine::Seconds(0.1f);
  if (SDKManager* sdk = Sdk(); sdk->remoteAds) {
    const RemoteStruct ids = *sdk->remoteAds;
    for (const std::string& e : ids.interstitialId)
      AddAdsItem(e, AdsType::INTERSTITIAL, AdsStatus::Wait);
    for (const std::string& e : ids.rewardId) AddAdsItem(e, AdsType::REWARDED, AdsStatus::Wait);
  }
  // Walks by index because the task sleeps inside the loop, and an iterator would not survive the
  // list growing meanwhile.
  for (std::size_t i = 0; i < adsList.size(); ++i) {
    if (adsList[i].type != AdsType::INTERSTITIAL) continue;
    while (!interstitialReady) co_await engine::Seconds(0.1f);
    LoadAds(int(i));
    co_await engine::Seconds(1.0f);
  }
  // Says that the pass is over, not that an ad is loaded: it is set even if each load failed.
  Sdk()->isInterstitialReady = true;
  StartReloadLoop();
}

engine::Task<> ApplovinManager::RewardedLoadPass() {
  while (adsList.empty()) co_await engine::Seconds(0.1f);
  co_await engine::Seconds(2.0f);
  for (std::size_t i = 0; i < adsList.size(); ++i) {
    if (adsList[i].type != AdsType::REWARDED) continue;
    while (!rewardedReady) co_await engine::Seconds(0.1f);
    LoadAds(int(i));
    co_await engine::Seconds(1.0f);
  }
  SDKManager* sdk = Sdk();
  sdk->isRewardedReady = true;
  // If the interstitial pass is still running, nothing starts here; that pass starts the loop when
  // it ends.
  if (sdk->isInterstitialReady) StartReloadLoop();
}

void ApplovinManager::StartReloadLoop() {
  // Several passes end; one loop reloads the queue, or a failed unit would be fetched by each.
  if (!reloadLoop_.IsRunning()) reloadLoop_ = Sdk()->StartCoroutine(ReloadLoop());
}

engine::Task<> ApplovinManager::ReloadLoop() {
  while (isInit) {
    // Read again on each turn, so new remote settings apply from the next period; without them the
    // period is 5 s.
    const SDKManager* sdk = Sdk();
    // A period below a second would reload at frame rate.
    const int period = sdk->remoteAds ? sdk->remoteAds->INTERSTITIAL_REWARDED_TIMER : 5;
    co_await engine::Seconds(float(period < 1 ? 1 : period));
    while (!(interstitialReady && rewardedReady)) co_await engine::Seconds(0.1f);
    LoadFailAds();
  }
}

// A unit that is neither interstitial nor rewarded is passed over without a request.
void ApplovinManager::LoadAds(int index) {
  engine::Log::Info("SDKManage init LoadAds " + std::to_string(index));
  if (index < 0 || std::size_t(index) >= adsList.size()) {
    engine::Log::Error("SDKManage LoadAds: no unit at " + std::to_string(index));
    return;
  }
  AdsStruct& unit = adsList[std::size_t(index)];
  if (unit.type == AdsType::INTERSTITIAL) {
    Report("interstitial_ads_request", unit.id);
    LoadInterstitialAd(unit);
  } else if (unit.type == AdsType::REWARDED) {
    Report("reward_ads_request", unit.id);
    LoadRewardedAd(unit);
  }
}

// Handles one unit per call. The reload loop calls it once per period, so with a period of 5 s
// three queued units take at least 15 s.
void ApplovinManager::LoadFailAds() {
  if (failList.empty()) return;
  // A copy, as pop_front below destroys the string that front() refers to.
  const std::string id = failList.front();
  AdsStruct* unit = FindAdsById(id);
  if (!unit) return;
  // Off the queue before the load: a load that fails at once must be able to queue it again.
  failList.pop_front();
  if (unit->type == AdsType::REWARDED) {
    Report("reward_ads_request", id);
    LoadRewardedAd(*unit);
  } else {
    Report("interstitial_ads_request", id);
    LoadInterstitialAd(*unit);
  }
  engine::Log::Info("SDKManage Load Fail Ads " + id);
}

AdsStruct* ApplovinManager::FindAdsById(const std::string& id) {
  for (AdsStruct& u : adsList)
    if (u.id == id) return &u;
  return nullptr;
}

// ------------------------------------------------------------------ loading

// What differs between the two kinds of ad on the way from a load request to a ready unit.
template <class Ad>
struct ApplovinManager::Kind {
  AdsType type;
  bool ApplovinManager::*ready;        // the kind's load slot
  std::shared_ptr<Ad> AdsStruct::*ad;  // where the unit keeps its ad
  const char* loading;                 // the log lines
  const char* loaded;
  const char* failed;
};

// Static objects, so the load callback can safely keep a reference to its kind however late the
// answer comes.
const ApplovinManager::Kind<host::InterstitialAd> ApplovinManager::kInterstitial{
    AdsType::INTERSTITIAL,
    &ApplovinManager::interstitialReady,
    &AdsStruct::_interstitialAd,
    "Loading the interstitial ad.",
    "Interstitial ad loaded with response : ",
    "interstitial ad failed to load an ad with error : "};
const ApplovinManager::Kind<host::RewardedAd> ApplovinManager::kRewarded{
    AdsType::REWARDED,
    &ApplovinManager::rewardedReady,
    &AdsStruct::_rewardedAd,
    "Loading the rewarded ad.",
    "Rewarded ad loaded with response : ",
    "Rewarded ad failed to load an ad with error : "};

void ApplovinManager::LoadInterstitialAd(AdsStruct& ads) { Load(kInterstitial, ads); }
void ApplovinManager::LoadRewardedAd(AdsStruct& ads) { Load(kRewarded, ads); }

// One path for both kinds, with the member pointers in `kind` picking the slot and the field. The
// unit has no ad from here until OnLoaded stores a new one.
template <class Ad>
void ApplovinManager::Load(const Kind<Ad>& kind, AdsStruct& ads) {
  if (showing_ && showingId_ == ads.id) {
    // Destroying the ad on screen would lose its close, and with it the caller's answer.
    engine::Log::Warning("SDKManage " + ads.id + " is on screen; it is reloaded after it closes");
    return;
  }
  // Takes the kind's load slot. The passes and the reload loop wait for it to be true again, which
  // keeps their loads of one kind from overlapping.
  this->*kind.ready = false;
  // Cleared before the load starts: an answer that arrives at once on the main thread stores the
  // new ad, and clearing later would wipe it.
  if (std::shared_ptr<Ad>& old = ads.*kind.ad) {
    old->Destroy();
    old = nullptr;
  }
  engine::Log::Info(kind.loading);
  // The callback carries the id and looks the unit up again, since a reference into the list may
  // be stale by then.
  const std::string id = ads.id;
  Ad::Load(id, host::AdRequest{},
           Marshal<std::shared_ptr<Ad>, std::optional<host::AdError>>(
               [this, &kind, id](std::shared_ptr<Ad> ad, std::optional<host::AdError> error) {
                 OnLoaded(kind, id, std::move(ad), std::move(error));
               }));
}

template <class Ad>
void ApplovinManager::OnLoaded(const Kind<Ad>& kind, const std::string& id, std::shared_ptr<Ad> ad,
                               std::optional<host::AdError> error) {
  // Freed first, on success and failure alike; a path that left it false would stall the passes
  // and the reload loop.
  this->*kind.ready = true;
  const std::string prefix = Prefix(kind.type);
  AdsStruct* unit = FindAdsById(id);
  if (ad && !error && unit) {
    engine::Log::Info(kind.loaded + ad->GetResponseInfo());
    unit->*kind.ad = ad;
    unit->status = AdsStatus::Ready;
    Report(prefix + "loaded", id);
    Watch(*ad, kind.type);
    return;
  }
  // A missing ad without an error also counts as a failure, and so does an ad whose id is not in
  // the list.
  const std::string why = error ? error->message : "no ad";
  engine::Log::Error(kind.failed + why);
  if (unit) unit->status = AdsStatus::Fail;
  if (failList.empty() || failList.front() != id) failList.push_back(id);
  Report(prefix + "loaded_failed", id, why);
}

// ------------------------------------------------------------------ ad events

void ApplovinManager::Watch(host::FullScreenAd& ad, AdsType type) {
  // The handlers capture copies of the id and the names, not the ad or its unit, so they neither
  // keep the ad alive nor depend on the unit staying in place.
  const std::string id = ad.GetAdUnitID();
  const std::string kind = KindName(type);
  const std::string prefix = Prefix(type);
  ad.OnAdPaid.Subscribe(Marshal<host::AdValue>([kind](host::AdValue v) {
    engine::Log::Info(kind + " ad paid " + std::to_string(v.value) + " " + v.currencyCode + ".");
  }));
  ad.OnAdImpressionRecorded.Subscribe(
      Marshal<>([kind] { engine::Log::Info(kind + " ad recorded an impression."); }));
  ad.OnAdClicked.Subscribe(Marshal<>([this, kind, prefix, id] {
    engine::Log::Info(kind + " ad was clicked.");
    if (AdsStruct* u = FindAdsById(id)) Report(prefix + "clicked", u->id);
  }));
  ad.OnAdFullScreenContentOpened.Subscribe(Marshal<>([this, kind, prefix, id] {
    engine::Log::Info(kind + " ad full screen content opened.");
    if (AdsStruct* u = FindAdsById(id)) Report(prefix + "showed", u->id);
  }));
  ad.OnAdFullScreenContentClosed.Subscribe(Marshal<>([this, kind, type, id] {
    engine::Log::Info(kind + " ad full screen content closed.");
    OnClosed(id, type);
  }));
  ad.OnAdFullScreenContentFailed.Subscribe(Marshal<host::AdError>([this, kind, type,
                                                                   id](host::AdError e) {
    engine::Log::Error(kind + " ad failed to open full screen content with error : " + e.message);
    OnShowFailed(id, type, e.message);
  }));
}

// Ends a show with the answer true. The unit goes back on the queue and the reload loop fetches
// its next ad; the request for that is already reported here.
void ApplovinManager::OnClosed(const std::string& id, AdsType type) {
  if (AdsStruct* u = FindAdsById(id)) {
    const std::string prefix = Prefix(type);
    Report(prefix + "closed", u->id);
    Report(prefix + "request", u->id);
    u->status = AdsStatus::Wait;
    failList.push_back(u->id);
  }
  // Must be down before the callback runs: a callback that asks for the next ad would otherwise be
  // refused because one is on screen. The id check keeps a late event of another unit from ending
  // the current show.
  if (showingId_ == id) showing_ = false;
  // Taken before the call: the callback may start the next show, which sets its own.
  auto callback = std::move(onHide);
  // Moving out leaves the source in an unspecified state, so it is emptied outright and the same
  // callback cannot be called twice.
  onHide = nullptr;
  engine::Invoke(callback, true);
}

// The counterpart of OnClosed for an ad that could not open: same order of steps, but the unit is
// marked as failed and the caller is answered false.
void ApplovinManager::OnShowFailed(const std::string& id, AdsType type, const std::string& error) {
  if (AdsStruct* u = FindAdsById(id)) {
    u->status = AdsStatus::Fail;
    failList.push_back(u->id);
    Report(std::string(Prefix(type)) + "show_failed", u->id, error);
  }
  if (showingId_ == id) showing_ = false;
  auto callback = std::move(onHide);
  onHide = nullptr;
  engine::Invoke(callback, false);
}

// ------------------------------------------------------------------ showing

bool ApplovinManager::AdOnScreen() const { return showing_ || VitialManager::Active() != nullptr; }

// The callback goes exactly one way: answered false at once, kept in onHide until the ad closes or
// fails, or handed to the self-promotion view.
void ApplovinManager::ShowAds(AdsType type, std::function<void(bool)> callback) {
  if (AdOnScreen()) {
    // onHide holds one callback: taking a second request would leave the first unanswered.
    engine::Log::Warning("SDKManage ShowAds: an ad is on screen; the request is answered false");
    engine::Invoke(callback, false);
    return;
  }
  if (type == AdsType::INTERSTITIAL) Report("interstitial_ads_placement", "");
  if (type == AdsType::REWARDED) Report("reward_ads_placement", "");
  // List order decides, not revenue: the first unit of the type that can show is taken.
  for (AdsStruct& u : adsList) {
    if (u.type != type) continue;
    const bool ready = type == AdsType::INTERSTITIAL
                           ? u._interstitialAd && u._interstitialAd->CanShowAd()
                           : u._rewardedAd && u._rewardedAd->CanShowAd();
    if (!ready) continue;
    // Set before the show: an SDK that closes or fails at once must find the callback.
    onHide = std::move(callback);
    showing_ = true;
    showingId_ = u.id;
    // Copied for the log line after the show, because the show may run other callbacks before it
    // returns.
    const std::string id = u.id;
    if (type == AdsType::INTERSTITIAL)
      ShowInterstitialAd(u);
    else
      ShowRewardedAd(u);
    engine::Log::Info(std::string(type == AdsType::INTERSTITIAL ? "SDKManage ShowInterstitial "
                                                                : "SDKManage ShowRewardedAd ") +
                      id);
    return;
  }
  // Reached only when no unit was ready, so the callback has not been moved away yet.
  VitialManager::CreateVitialAd(type, std::move(callback));
}

// Shows one given unit without a callback and without the self-promotion view to fall back on;
// onHide is left as it is.
void ApplovinManager::ShowAds(int index) {
  if (index < 0 || std::size_t(index) >= adsList.size()) {
    engine::Log::Error("SDKManage ShowAds: no unit at " + std::to_string(index));
    return;
  }
  if (AdOnScreen()) {
    engine::Log::Warning("SDKManage ShowAds: an ad is on screen");
    return;
  }
  AdsStruct& u = adsList[std::size_t(index)];
  if (u.type == AdsType::INTERSTITIAL) {
    Report("interstitial_ads_placement", u.id);
    // Raised only when the ad can show. Otherwise no close or failure would follow to lower it,
    // and later requests would be refused.
    if (u._interstitialAd && u._interstitialAd->CanShowAd()) showing_ = true, showingId_ = u.id;
    ShowInterstitialAd(u);
  } else if (u.type == AdsType::REWARDED) {
    Report("reward_ads_placement", u.id);
    // Same condition as for the interstitial, and the one ShowRewardedAd tests again before it
    // shows.
    if (u._rewardedAd && u._rewardedAd->CanShowAd()) showing_ = true, showingId_ = u.id;
    ShowRewardedAd(u);
  }
}

void ApplovinManager::ShowInterstitialAd(AdsStruct& ads) {
  if (ads._interstitialAd && ads._interstitialAd->CanShowAd()) {
    engine::Log::Info("Showing interstitial ad.");
    ads._interstitialAd->Show();
  } else {
    engine::Log::Error("Interstitial ad is not ready yet.");
  }
}

void ApplovinManager::ShowRewardedAd(AdsStruct& ads) {
  // Returns without a log line, unlike the interstitial, which logs an error when it is not ready.
  if (!ads._rewardedAd || !ads._rewardedAd->CanShowAd()) return;
  // The reward is only logged: the show's callback answers true on close either way.
  ads._rewardedAd->Show(Marshal<host::Reward>([](host::Reward r) {
    engine::Log::Info("Rewarded ad rewarded the user. Type: " + r.type +
                      ", amount: " + Number(r.amount) + ".");
  }));
}

}  // namespace sprout
