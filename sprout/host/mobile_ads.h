// The mobile ads SDK's stand-in: a mediation SDK with simulated networks.
//
// The calls are those of a mediation SDK: initialise (completion with a status per mediation
// adapter class name), load an interstitial or a rewarded ad for an ad unit id with a default
// request (completion with the ad or an error), and per ad: can-show, show (rewarded: with an
// earned-reward handler), destroy, unit id, response description and the events paid,
// impression recorded, clicked, full-screen content opened / closed / failed to open. Fyber
// holds the consent settings of one mediated network.
//
// What happens is scripted by MobileAds::Settings (JSON: see ParseSettings and docs/ads.md):
// the adapters and their states, per ad unit a sequence of load outcomes ("fill", "error:TEXT",
// "rate:P" = a fill with probability P from the seeded generator), the load latency, how long a
// shown ad stays on screen, whether the user clicks it and whether it fails to open. Times are
// game-clock seconds, counted by tasks of a hidden object "[MobileAds]" (the frame loop may sleep
// meanwhile). A latency of 0 completes within the call, as an SDK that answers from its cache.
//
// Threads: every call is made on the main thread. Completions and ad events arrive on the main
// thread, or, with Settings::callbacksOnOtherThread, on the SDK's own callback thread (one
// thread, in order), as a real SDK may deliver them: a receiver must then bring them to the main
// thread before it touches anything else (the ad network manager does). Event subscriptions are
// thread-safe. A shown ad on screen: one at a time; showing a second fails to open. An ad is
// shown once; after Destroy it raises nothing. A World reset stops the callback thread (callbacks
// not yet delivered are dropped) and restores the default settings and counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sprout/engine/core/event.h"
#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::host {

struct AdError {
  std::string message;
};

// A paid event's value: micros of the currency.
struct AdValue {
  std::int64_t value = 0;
  std::string currencyCode;
};

struct Reward {
  std::string type;
  double amount = 0;
};

enum class AdapterState { NotReady, Ready };

struct AdapterStatus {
  AdapterState state = AdapterState::NotReady;
  std::string description;
};

// Adapter class name -> status, in the order of the settings.
using InitializationStatus = std::vector<std::pair<std::string, AdapterStatus>>;

// The default ad request.
struct AdRequest {};

class MobileAds;

// What interstitial and rewarded ads share. Made by Load, held by shared_ptr.
class FullScreenAd : public std::enable_shared_from_this<FullScreenAd> {
 public:
  virtual ~FullScreenAd() = default;
  // Loaded, not shown yet and not destroyed.
  bool CanShowAd() const;
  // Ends the ad: it can no longer be shown and raises nothing more.
  void Destroy();
  std::string GetAdUnitID() const { return unitId_; }
  // The response's description (the serving adapter and a response id).
  std::string GetResponseInfo() const { return response_; }

  engine::Event<AdValue> OnAdPaid;
  engine::Event<> OnAdImpressionRecorded;
  engine::Event<> OnAdClicked;
  engine::Event<> OnAdFullScreenContentOpened;
  engine::Event<> OnAdFullScreenContentClosed;
  engine::Event<AdError> OnAdFullScreenContentFailed;

 protected:
  FullScreenAd(std::string unitId, std::string response, bool rewarded);
  void ShowInternal(std::function<void(Reward)> onReward);

 private:
  friend class MobileAds;
  std::string unitId_;
  std::string response_;
  bool rewarded_;
  bool shown_ = false;
  std::atomic<bool> destroyed_{false};  // read on the callback thread
};

class InterstitialAd : public FullScreenAd {
 public:
  using LoadCallback = std::function<void(std::shared_ptr<InterstitialAd>, std::optional<AdError>)>;
  // `done` gets the ad, or null and the error.
  static void Load(const std::string& adUnitId, const AdRequest& request, LoadCallback done);
  void Show();

  InterstitialAd(std::string unitId, std::string response)
      : FullScreenAd(std::move(unitId), std::move(response), false) {}
};

class RewardedAd : public FullScreenAd {
 public:
  using LoadCallback = std::function<void(std::shared_ptr<RewardedAd>, std::optional<AdError>)>;
  static void Load(const std::string& adUnitId, const AdRequest& request, LoadCallback done);
  // `onEarned` is called (on the callback thread) when the user has watched long enough.
  void Show(std::function<void(Reward)> onEarned);

  RewardedAd(std::string unitId, std::string response)
      : FullScreenAd(std::move(unitId), std::move(response), true) {}
};

class MobileAds {
 public:
  // How one ad unit behaves.
  struct UnitScript {
    // One outcome per load request; the last repeats once the list is used up.
    std::vector<std::string> loads{"fill"};
    double loadLatency = 0.5;  // seconds from the request to its completion
    double onScreen = 3;       // seconds a shown ad stays on screen before it closes
    bool click = false;        // the user taps the ad (halfway through)
    std::string failToOpen;    // non-empty: showing fails to open with this error text
    std::int64_t revenueMicros = 1500;
    std::string currency = "USD";
    Reward reward{"coins", 10};
  };
  struct Settings {
    InitializationStatus adapters{
        {"com.google.android.gms.ads.MobileAds", {AdapterState::Ready, "Ready"}}};
    double initLatency = 0.2;
    std::uint32_t seed = 1;
    bool callbacksOnOtherThread = false;
    UnitScript defaults;
    std::map<std::string, UnitScript> units;
  };
  static void Configure(const Settings& s);
  static Settings settings();
  // Reads settings from JSON text (lenient about missing members, strict about values that make
  // no sense); false with a readable reason otherwise, `out` untouched.
  static bool ParseSettings(const std::string& text, Settings* out, std::string* error);

  // Completes after initLatency with the status of every adapter.
  static void Initialize(std::function<void(const InitializationStatus&)> done);

  // Diagnostics for tests and the launcher's summary.
  static int loadRequests(const std::string& adUnitId);
  static int shows();
  static bool adOnScreen();
  // True on the SDK's callback thread.
  static bool OnCallbackThread();

 private:
  friend class FullScreenAd;
  friend class InterstitialAd;
  friend class RewardedAd;
  // Runs `fn` after `seconds` of game time on the main thread (at once for 0).
  static void After(double seconds, std::function<void()> fn);
  // Hands `fn` to whoever receives callbacks: the main thread now, or the callback thread.
  static void Deliver(std::function<void()> fn);
  // The outcome of the next load of a unit: nullopt for a fill, else the error.
  static std::optional<std::string> NextOutcome(const std::string& unitId, UnitScript* script);
  template <class Ad>
  static void LoadAd(const std::string& unitId, typename Ad::LoadCallback done);
};

// Consent settings of the mediated Fyber network. Unset until a call sets them.
class Fyber {
 public:
  static void SetGDPRConsent(bool consent);
  static void SetGDPRConsentString(const std::string& consentString);
  static void SetCCPAString(const std::string& ccpaString);
  static std::optional<bool> gdprConsent();
  static std::optional<std::string> gdprConsentString();
  static std::optional<std::string> ccpaString();
};

}  // namespace sprout::host

SPROUT_API_END
