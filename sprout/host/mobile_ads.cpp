/*
 * Simulates a mobile ads SDK: scripted settings decide how each load and show turns out, and
 * results arrive after delays through callbacks. One State behind a mutex holds the settings,
 * counters and flags. Timed steps go through After, which runs them on the game clock, and each
 * step hands its callbacks to Deliver, which runs them in place or queues them on a callback
 * thread. Both may run the function before returning, so neither may be called with the mutex
 * held. Loads are refused until Initialize has completed with a ready adapter. ParseSettings
 * builds the settings from JSON, and Configure puts them into effect.
 */
#include "sprout/host/mobile_ads.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/task.h"
#include "sprout/engine/core/text.h"
#include "sprout/host/mobile_ads_card.h"

namespace sprout::host {

namespace {

// The SDK's callback thread: one thread, callbacks in the order handed over.
class CallbackThread {
 public:
  ~CallbackThread() { Stop(); }
  void Post(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mu_);
    // The thread starts with the first callback, and again with the first one after a Stop, which
    // leaves thread_ empty. stopping_ has to be cleared before the new Loop looks at it, or that
    // Loop would return at once.
    if (!thread_.joinable()) {
      stopping_ = false;
      thread_ = std::thread([this] { Loop(); });
    }
    queue_.push_back(std::move(fn));
    cv_.notify_one();
  }
  // Joins the thread; what was not delivered yet is dropped.
  void Stop() {
    // The thread and the queue are moved out under the lock, but the join happens after it is
    // released: Loop needs the mutex to wake up, see stopping_ and return. A callback already
    // running is waited for, and the dropped ones are destroyed outside the lock.
    std::thread t;
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      dropped.swap(queue_);
      t = std::move(thread_);
      cv_.notify_all();
    }
    if (t.joinable()) t.join();
  }
  bool OnThread() const {
    std::lock_guard<std::mutex> lock(mu_);
    // With no thread running, get_id() is the id that stands for no thread, which matches no
    // caller, so the answer is false.
    return thread_.get_id() == std::this_thread::get_id();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      std::function<void()> fn = std::move(queue_.front());
      queue_.pop_front();
      // Callbacks run unlocked, so they may call Post or OnThread themselves without deadlock.
      lock.unlock();
      fn();
      // Frees what the callback captured while the mutex is still released, since the destructors
      // of captured objects may run arbitrary code.
      fn = nullptr;
      lock.lock();
    }
  }
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::thread thread_;
  bool stopping_ = false;
};

// Runs the simulator's timed steps on the game clock.
class Driver : public engine::Component {
 public:
  // fn is taken by value so that it lives in the coroutine's own frame while the wait lasts; a
  // reference could dangle by then.
  engine::Task<> RunAfter(double seconds, std::function<void()> fn) {
    co_await engine::Seconds(float(seconds));
    fn();
  }
};

struct State {
  // Not recursive: a function holding it must not call another that locks it.
  std::mutex mu;  // guards everything below but the callback thread and the driver
  MobileAds::Settings settings;
  std::mt19937 gen{1};
  std::map<std::string, int> loads;
  int shows = 0;
  int responses = 0;
  bool initialised = false;
  bool onScreen = false;
  std::optional<bool> gdprConsent;
  std::optional<std::string> gdprConsentString, ccpaString;
  CallbackThread callbacks;
  engine::Ref<Driver> driver;  // main thread only
};

// The state is created on first use, and the reset handler is registered once along with it. A
// world reset brings everything back to its defaults, so consent values, load counts and settings
// do not carry over.
State& S() {
  static State* s = [] {
    static State storage;
    engine::World::OnReset([] {
      // Stopped before the mutex is taken: a callback still running may need that mutex, and
      // joining its thread while holding it would deadlock.
      storage.callbacks.Stop();
      std::lock_guard<std::mutex> lock(storage.mu);
      storage.settings = {};
      // Must follow the reset of settings, so that the generator starts from the default seed and
      // not from the last configured one.
      storage.gen.seed(storage.settings.seed);
      storage.loads.clear();
      storage.shows = storage.responses = 0;
      storage.initialised = storage.onScreen = false;
      storage.gdprConsent.reset();
      storage.gdprConsentString.reset();
      storage.ccpaString.reset();
      storage.driver = nullptr;
    });
    return &storage;
  }();
  return *s;
}

// The caller must hold the mutex. A unit's entry replaces the defaults as a whole; any merging of
// the two was done by ParseSettings. The result is a copy, usable after the lock is released.
MobileAds::UnitScript ScriptOf(const State& s, const std::string& unitId) {
  auto it = s.settings.units.find(unitId);
  return it != s.settings.units.end() ? it->second : s.settings.defaults;
}

// The caller must hold the mutex. The first ready adapter in list order wins, and an empty result
// tells NextOutcome that none is ready.
std::string ReadyAdapter(const State& s) {
  for (const auto& [name, status] : s.settings.adapters)
    if (status.state == AdapterState::Ready) return name;
  return {};
}

}  // namespace

// ------------------------------------------------------------------ MobileAds

void MobileAds::Configure(const Settings& settings) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.settings = settings;
  // Reseeding makes the rate draws repeat from the start for the same seed. Load and show counters
  // are kept, so a unit that has already loaded twice goes on with the third entry of its new
  // script.
  s.gen.seed(settings.seed);
}

MobileAds::Settings MobileAds::settings() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.settings;
}

void MobileAds::Initialize(std::function<void(const InitializationStatus&)> done) {
  double latency;
  {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    // Copied out so that the lock is gone before After: with a latency of 0 the step below runs
    // inside that call and locks the same mutex.
    latency = s.settings.initLatency;
  }
  After(latency, [done = std::move(done)] {
    InitializationStatus status;
    {
      State& s = S();
      std::lock_guard<std::mutex> lock(s.mu);
      // Set even when no adapter came up ready; NextOutcome checks the adapters separately. The
      // status is read at this point, so settings changed during the wait do count.
      s.initialised = true;
      status = s.settings.adapters;
    }
    Deliver([done, status] { done(status); });
  });
}

void MobileAds::After(double seconds, std::function<void()> fn) {
  // No delay means no coroutine: fn finishes before After returns, and no driver object is needed.
  if (seconds <= 0) {
    fn();
    return;
  }
  State& s = S();
  // Created on the first delayed step and kept across scene loads, so that a scene change does not
  // take the pending steps with it. A reset clears the reference, and the next delayed step makes
  // a new driver.
  if (!s.driver) {
    auto* go = engine::GameObject::Create("[MobileAds]");
    engine::DontDestroyOnLoad(go);
    s.driver = go->AddComponent<Driver>();
  }
  s.driver->StartCoroutine(s.driver->RunAfter(seconds, std::move(fn)));
}

void MobileAds::Deliver(std::function<void()> fn) {
  State& s = S();
  bool other;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    // Read for each delivery, so a Configure between two callbacks can change where the second one
    // runs. The lock ends before fn runs, because fn may call back into MobileAds.
    other = s.settings.callbacksOnOtherThread;
  }
  if (other)
    s.callbacks.Post(std::move(fn));
  else
    fn();
}

// Decides a load's result at the time of the request: nullopt means it fills, a text is the error.
// The unit's script is copied to *script in either case, because a failed load waits out its
// latency too.
std::optional<std::string> MobileAds::NextOutcome(const std::string& unitId, UnitScript* script) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  *script = ScriptOf(s, unitId);
  // Counted before any check, so requests refused for want of initialisation also use up script
  // entries.
  const int n = s.loads[unitId]++;
  if (!s.initialised || ReadyAdapter(s).empty())
    return "The SDK is not initialised: no adapter is ready.";
  if (unitId.empty()) return "Invalid ad unit id.";
  // A script without outcomes fills every time; otherwise the last entry repeats. With "error:x"
  // and "fill", the third request has n = 2, takes min(2, 1) = 1 and fills.
  if (script->loads.empty()) return std::nullopt;
  const std::string& o =
      script->loads[std::min<std::size_t>(std::size_t(n), script->loads.size() - 1)];
  if (o == "fill") return std::nullopt;
  if (o.starts_with("error:")) return o.substr(6);
  if (o.starts_with("rate:")) {
    double p = 0;  // checked when the script was read
    engine::ParseDouble(std::string_view(o).substr(5), &p);
    // The generator yields 0 to 4294967295, so the draw lies in [0, 1): rate:0 never fills and
    // rate:1 always does. With rate:0.25, a draw of 0.2 fills and one of 0.25 does not.
    double draw = double(s.gen()) / 4294967296.0;
    return draw < p ? std::nullopt : std::optional<std::string>("No fill.");
  }
  // Reached by settings handed to Configure without passing through ParseSettings, which rejects
  // such outcomes.
  return "simulator: unknown load outcome '" + o + "'";
}

int MobileAds::loadRequests(const std::string& adUnitId) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.loads.find(adUnitId);
  // Uses find, not operator[], so that asking about a unit does not add an entry for it.
  return it == s.loads.end() ? 0 : it->second;
}

int MobileAds::shows() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.shows;
}

bool MobileAds::adOnScreen() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.onScreen;
}

bool MobileAds::OnCallbackThread() { return S().callbacks.OnThread(); }

// ------------------------------------------------------------------ ads

template <class Ad>
void MobileAds::LoadAd(const std::string& unitId, typename Ad::LoadCallback done) {
  MobileAds::UnitScript script;
  // The outcome is settled now and only reported after the latency, so a Configure in between does
  // not alter a load under way.
  std::optional<std::string> error = NextOutcome(unitId, &script);
  std::string response;
  if (!error) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    // Only loads that fill take a number, so the ids run sim-1, sim-2 and so on without gaps for
    // failures.
    response = "ResponseId: sim-" + std::to_string(++s.responses) + ", Adapter: " + ReadyAdapter(s);
  }
  MobileAds::After(script.loadLatency, [unitId, error, response, done = std::move(done)] {
    if (error) {
      MobileAds::Deliver([done, e = *error] { done(nullptr, AdError{e}); });
      return;
    }
    // Made as a shared_ptr because ShowInternal calls shared_from_this, which needs one to own the
    // ad.
    auto ad = std::make_shared<Ad>(unitId, response);
    MobileAds::Deliver([done, ad] { done(ad, std::nullopt); });
  });
}

FullScreenAd::FullScreenAd(std::string unitId, std::string response, bool rewarded)
    : unitId_(std::move(unitId)), response_(std::move(response)), rewarded_(rewarded) {}

bool FullScreenAd::CanShowAd() const { return !shown_ && !destroyed_.load(); }

void FullScreenAd::Destroy() { destroyed_.store(true); }

void FullScreenAd::ShowInternal(std::function<void(Reward)> onReward) {
  // The callbacks and timed steps below hold self, so the ad lives until its show is over even if
  // the caller lets go of it.
  std::shared_ptr<FullScreenAd> self = shared_from_this();
  auto failed = [self](std::string why) {
    MobileAds::Deliver([self, why] {
      if (!self->destroyed_) self->OnAdFullScreenContentFailed.Invoke(AdError{why});
    });
  };
  // No failure is reported here: the handler would be skipped anyway, as each delivery checks
  // destroyed_ first.
  if (destroyed_) return;
  if (shown_) return failed("The ad has already been shown.");
  // Set before the script is consulted, so an ad that fails to open is used up as well and a
  // second Show reports it as already shown.
  shown_ = true;
  State& s = S();
  MobileAds::UnitScript script;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.shows;
    script = ScriptOf(s, unitId_);
    // The flag is tested and claimed under one lock, so one ad at a time can hold the screen. The
    // failure text goes into the local copy of the script, leaving the settings as they are.
    if (s.onScreen)
      script.failToOpen = "An ad is already showing.";
    else if (script.failToOpen.empty())
      s.onScreen = true;
  }
  if (!script.failToOpen.empty()) return failed(script.failToOpen);
  // Tests destroyed_ when the callback runs, not when it is queued, so Destroy also silences
  // events already on their way.
  auto raise = [self](auto member, auto... args) {
    MobileAds::Deliver([self, member, args...] {
      if (!self->destroyed_) ((*self).*member).Invoke(args...);
    });
  };
  engine::Ref<engine::GameObject> card(ad_card::Show(unitId_, response_, rewarded_, script.onScreen,
                                                     script.click ? script.onScreen / 2 : -1));
  raise(&FullScreenAd::OnAdFullScreenContentOpened);
  raise(&FullScreenAd::OnAdImpressionRecorded);
  raise(&FullScreenAd::OnAdPaid, AdValue{script.revenueMicros, script.currency});
  // The click falls halfway through: an ad on screen for 10 seconds is clicked at 5.
  if (script.click)
    MobileAds::After(script.onScreen / 2, [raise] { raise(&FullScreenAd::OnAdClicked); });
  // Runs even after Destroy, so that the card is closed and the screen freed; only the callbacks
  // are suppressed.
  MobileAds::After(script.onScreen, [self, raise, onReward, reward = script.reward, card] {
    ad_card::Close(card.get());
    {
      State& st = S();
      std::lock_guard<std::mutex> lock(st.mu);
      // Cleared before the reward and closed callbacks, so that a handler can show the next ad at
      // once.
      st.onScreen = false;
    }
    // The reward is handed over ahead of the closed event. Interstitials pass no onReward and skip
    // it.
    if (self->rewarded_ && onReward)
      MobileAds::Deliver([self, onReward, reward] {
        if (!self->destroyed_) onReward(reward);
      });
    raise(&FullScreenAd::OnAdFullScreenContentClosed);
  });
}

void InterstitialAd::Load(const std::string& adUnitId, const AdRequest&, LoadCallback done) {
  MobileAds::LoadAd<InterstitialAd>(adUnitId, std::move(done));
}

void InterstitialAd::Show() { ShowInternal(nullptr); }

void RewardedAd::Load(const std::string& adUnitId, const AdRequest&, LoadCallback done) {
  MobileAds::LoadAd<RewardedAd>(adUnitId, std::move(done));
}

void RewardedAd::Show(std::function<void(Reward)> onEarned) { ShowInternal(std::move(onEarned)); }

// ------------------------------------------------------------------ settings

namespace {

using Json = nlohmann::ordered_json;

struct Parser {
  std::string error;
  bool Fail(const std::string& where, const std::string& why) {
    // Keeps the first error only. Returning false lets callers report and leave in a single return
    // statement.
    if (error.empty()) error = where + ": " + why;
    return false;
  }
  bool Seconds(const Json& obj, const char* key, const std::string& where, double* out) {
    // A missing key is no error and leaves *out alone, so the value already there stands as the
    // default.
    if (!obj.contains(key)) return true;
    const Json& v = obj[key];
    if (!v.is_number()) return Fail(where + key, "must be a number of seconds");
    double d = v.get<double>();
    if (!(d >= 0 && d <= 3600)) return Fail(where + key, "must be between 0 and 3600 seconds");
    *out = d;
    return true;
  }
  bool Outcome(const std::string& o, const std::string& where) {
    if (o == "fill" || o.starts_with("error:")) return true;
    if (o.starts_with("rate:")) {
      double p = 0;
      // This range check is what lets NextOutcome use the parsed rate without testing it again.
      if (engine::ParseDouble(std::string_view(o).substr(5), &p) && p >= 0 && p <= 1) return true;
      return Fail(where, "'" + o + "': a fill rate is rate:P with P from 0 to 1");
    }
    return Fail(where, "'" + o + "' is not fill, error:TEXT or rate:P");
  }
  bool Unit(const Json& u, const std::string& where, MobileAds::UnitScript* out) {
    if (!u.is_object()) return Fail(where, "must be an object");
    // Works on a copy of what *out already holds: keys not given keep their inherited values, and
    // an error leaves *out unchanged.
    MobileAds::UnitScript s = *out;
    if (u.contains("loads")) {
      const Json& l = u["loads"];
      // A given list replaces the inherited one instead of extending it. A single text counts as a
      // list of one.
      s.loads.clear();
      if (l.is_string()) {
        s.loads.push_back(l.get<std::string>());
      } else if (l.is_array()) {
        for (const Json& o : l) {
          if (!o.is_string()) return Fail(where + "loads", "every outcome is a text");
          s.loads.push_back(o.get<std::string>());
        }
      } else {
        return Fail(where + "loads", "must be a text or a list of texts");
      }
      if (s.loads.empty()) return Fail(where + "loads", "needs at least one outcome");
      for (std::size_t i = 0; i < s.loads.size(); ++i)
        if (!Outcome(s.loads[i], where + "loads[" + std::to_string(i) + "]")) return false;
    }
    if (!Seconds(u, "loadLatency", where, &s.loadLatency) ||
        !Seconds(u, "onScreen", where, &s.onScreen))
      return false;
    if (u.contains("click")) {
      if (!u["click"].is_boolean()) return Fail(where + "click", "must be true or false");
      s.click = u["click"].get<bool>();
    }
    if (u.contains("failToOpen")) {
      const Json& f = u["failToOpen"];
      // false yields an empty text, meaning the ad opens, so a unit can switch off a failure set
      // in the defaults.
      if (f.is_boolean())
        s.failToOpen = f.get<bool>() ? "The ad failed to show." : "";
      else if (f.is_string())
        s.failToOpen = f.get<std::string>();
      else
        return Fail(where + "failToOpen", "must be true, false or an error text");
    }
    if (u.contains("revenueMicros")) {
      if (!u["revenueMicros"].is_number_integer())
        return Fail(where + "revenueMicros", "must be a whole number");
      s.revenueMicros = u["revenueMicros"].get<std::int64_t>();
    }
    if (u.contains("currency")) {
      if (!u["currency"].is_string()) return Fail(where + "currency", "must be a text");
      s.currency = u["currency"].get<std::string>();
    }
    if (u.contains("reward")) {
      const Json& r = u["reward"];
      if (!r.is_object() || (r.contains("type") && !r["type"].is_string()) ||
          (r.contains("amount") && !r["amount"].is_number()))
        return Fail(where + "reward", "must be {\"type\": TEXT, \"amount\": NUMBER}");
      // Each part is taken separately: a reward with only an amount keeps the inherited type.
      if (r.contains("type")) s.reward.type = r["type"].get<std::string>();
      if (r.contains("amount")) s.reward.amount = r["amount"].get<double>();
    }
    *out = std::move(s);
    return true;
  }
};

}  // namespace

bool MobileAds::ParseSettings(const std::string& text, Settings* out, std::string* error) {
  // The last argument turns exceptions off; malformed text gives a discarded value, tested below.
  Json doc = Json::parse(text, nullptr, false);
  Parser p;
  auto done = [&](bool ok) {
    if (!ok && error) *error = p.error;
    return ok;
  };
  if (doc.is_discarded() || !doc.is_object()) {
    p.error = "the settings are not a JSON object";
    return done(false);
  }
  // Everything is read into s, and *out is assigned only at the end, so a failed parse leaves the
  // caller's settings untouched.
  Settings s;
  if (doc.contains("seed")) {
    if (!doc["seed"].is_number_unsigned())
      return done(p.Fail("seed", "must be a whole number from 0"));
    s.seed = std::uint32_t(doc["seed"].get<std::uint64_t>());
  }
  if (doc.contains("callbacks")) {
    const Json& c = doc["callbacks"];
    if (c == "main")
      s.callbacksOnOtherThread = false;
    else if (c == "thread")
      s.callbacksOnOtherThread = true;
    else
      return done(p.Fail("callbacks", "must be \"main\" or \"thread\""));
  }
  if (!p.Seconds(doc, "initLatency", "", &s.initLatency)) return done(false);
  if (doc.contains("adapters")) {
    const Json& a = doc["adapters"];
    if (!a.is_object())
      return done(p.Fail("adapters", "must map adapter class names to \"ready\" or \"not ready\""));
    // Listing adapters replaces the default set. Json is the ordered variant, so they keep the
    // order of the text, which decides the one ReadyAdapter picks.
    s.adapters.clear();
    for (auto it = a.begin(); it != a.end(); ++it) {
      const Json& v = it.value();
      bool ready;
      if (v.is_boolean())
        ready = v.get<bool>();
      else if (v == "ready")
        ready = true;
      else if (v == "not ready" || v == "not_ready")
        ready = false;
      else
        return done(p.Fail("adapters." + it.key(), "must be \"ready\" or \"not ready\""));
      s.adapters.push_back(
          {it.key(),
           {ready ? AdapterState::Ready : AdapterState::NotReady, ready ? "Ready" : "Timeout"}});
    }
  }
  // Read before the units, wherever it stands in the text, because each unit starts from a copy of
  // it. With a default loadLatency of 2, a unit giving only "click" also waits 2 seconds.
  if (doc.contains("defaults") && !p.Unit(doc["defaults"], "defaults.", &s.defaults))
    return done(false);
  if (doc.contains("units")) {
    const Json& u = doc["units"];
    if (!u.is_object()) return done(p.Fail("units", "must map ad unit ids to their behaviour"));
    for (auto it = u.begin(); it != u.end(); ++it) {
      UnitScript unit = s.defaults;
      if (!p.Unit(it.value(), "units." + it.key() + ".", &unit)) return done(false);
      s.units[it.key()] = std::move(unit);
    }
  }
  *out = std::move(s);
  return done(true);
}

// ------------------------------------------------------------------ Fyber

void Fyber::SetGDPRConsent(bool consent) {
  // The consent values share the State mutex and its reset: each getter returns a copy, or nullopt
  // until the value has been set.
  std::lock_guard<std::mutex> lock(S().mu);
  S().gdprConsent = consent;
}
void Fyber::SetGDPRConsentString(const std::string& v) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().gdprConsentString = v;
}
void Fyber::SetCCPAString(const std::string& v) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().ccpaString = v;
}
std::optional<bool> Fyber::gdprConsent() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().gdprConsent;
}
std::optional<std::string> Fyber::gdprConsentString() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().gdprConsentString;
}
std::optional<std::string> Fyber::ccpaString() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().ccpaString;
}

}  // namespace sprout::host
