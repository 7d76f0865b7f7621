/*
 * Turns a JSON text into timed steps and plays them on the game clock. Show requests go to
 * SDKManager, taps to buttons of the self-promotion view, and the remaining kinds to the ad_script
 * helpers. Parse does all the checking, and Run relies on its result: step times never decrease
 * and each step has exactly one kind. Callbacks of the show requests fill a list shared with Run,
 * which waits for them for a limited time after the last step.
 */
#include "sprout/ads/ad_script.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "sprout/ads/ad_script_promotion.h"
#include "sprout/ads/sdk_manager.h"
#include "sprout/ads/vitial_manager.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/media/video_player.h"
#include "sprout/engine/scene/ui_elements.h"

namespace sprout {

namespace {

// The lambda runs on the first call only, so the reset handler is registered once. A world reset
// empties the value but not the storage, and references handed out earlier stay valid.
std::optional<AdScript>& Slot() {
  static std::optional<AdScript>* slot = [] {
    static std::optional<AdScript> storage;
    engine::World::OnReset([] { storage.reset(); });
    return &storage;
  }();
  return *slot;
}

// Matches exact upper-case names; on anything else `out` is left untouched.
bool ParseType(const std::string& s, AdsType* out) {
  if (s == "INTERSTITIAL")
    *out = AdsType::INTERSTITIAL;
  else if (s == "REWARDED")
    *out = AdsType::REWARDED;
  else if (s == "BANNER")
    *out = AdsType::BANNER;
  else
    return false;
  return true;
}

// The button a tap lands on, or null with the reason.
engine::Button* Target(const std::string& tap, std::string* why) {
  // Looked up at every tap, since the view on screen can change between steps.
  VitialManager* view = VitialManager::Active();
  if (!view) {
    *why = "no self-promotion view on screen";
    return nullptr;
  }
  // "promotion" means the video while its object is active, otherwise the image. A part that the
  // view lacks leaves this null.
  engine::GameObject* go = nullptr;
  if (tap == "promotion")
    go = view->videoPlayer && view->videoPlayer->gameObject()->activeSelf()
             ? view->videoPlayer->gameObject()
         : view->adImage ? view->adImage->gameObject()
                         : nullptr;
  else if (tap == "close")
    go = view->btnClose.get();
  else if (tap == "left")
    go = view->closeleft.get();
  engine::Button* b = go ? go->GetComponent<engine::Button>() : nullptr;
  // `why` stays empty when a button is found; Run uses that to tell a missing control from one
  // that refused the click.
  if (!b) *why = "the view has no such control";
  return b;
}

// "call", "wait" or "pictures", with their settings.
bool ParsePromotionStep(const nlohmann::json& s, AdScript::Step* step, std::string* why) {
  // The caller has made sure that exactly one of "call", "wait" and "pictures" is present.
  if (s.contains("call")) {
    if (!s["call"].is_string() || s["call"].get<std::string>() != "ShowMoreGameBtn") {
      *why = "\"call\" is ShowMoreGameBtn";
      return false;
    }
    step->call = "ShowMoreGameBtn";
    return true;
  }
  // Zero is refused but 0.5 passes. A "call" step has already returned, so the key is ignored
  // there.
  if (s.contains("within")) {
    if (!s["within"].is_number() || s["within"].get<double>() <= 0 ||
        s["within"].get<double>() > 3600) {
      *why = "\"within\" is seconds from 0 to 3600";
      return false;
    }
    step->within = s["within"].get<double>();
  }
  if (s.contains("wait")) {
    if (!s["wait"].is_string() || s["wait"].get<std::string>() != "moregame_icons") {
      *why = "\"wait\" is moregame_icons";
      return false;
    }
    step->wait = "moregame_icons";
    if (s.contains("count")) {
      // A count written as 3.0 is refused too, as JSON numbers with a fraction part are not
      // integers here. The range is checked in long long, before the narrowing to int.
      if (!s["count"].is_number_integer() || s["count"].get<long long>() < 1 ||
          s["count"].get<long long>() > 100) {
        *why = "\"count\" is a whole number from 1 to 100";
        return false;
      }
      step->count = int(s["count"].get<long long>());
    }
    return true;
  }
  // The key must exist: reading a missing one from a const JSON object is undefined in this
  // library.
  const nlohmann::json& urls = s["pictures"];
  if (!urls.is_array() || urls.empty() || urls.size() > 16) {
    *why = "\"pictures\" is a list of 1 to 16 urls";
    return false;
  }
  for (const nlohmann::json& u : urls) {
    if (!u.is_string() || u.get<std::string>().empty()) {
      *why = "\"pictures\" holds urls (texts)";
      return false;
    }
    step->pictures.push_back(u.get<std::string>());
  }
  return true;
}

}  // namespace

// Gives the same names ParseType accepts, and "?" for a value outside the enum.
const char* AdsTypeName(AdsType type) {
  switch (type) {
    case AdsType::INTERSTITIAL:
      return "INTERSTITIAL";
    case AdsType::REWARDED:
      return "REWARDED";
    case AdsType::BANNER:
      return "BANNER";
  }
  return "?";
}

std::optional<AdScript>& AdScript::Current() { return Slot(); }

// Stops at the first fault, returning no script and, if `error` is given, the reason.
std::optional<AdScript> AdScript::Parse(const std::string& text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<AdScript> {
    if (error) *error = why;
    return std::nullopt;
  };
  // The false turns exceptions off, so malformed text comes back as a discarded value.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("the script is not a JSON object");
  if (!doc.contains("steps") || !doc["steps"].is_array())
    return fail("the script needs a list \"steps\"");
  AdScript script;
  if (doc.contains("answerWithin")) {
    if (!doc["answerWithin"].is_number() || doc["answerWithin"].get<double>() < 0 ||
        doc["answerWithin"].get<double>() > 3600)
      return fail("answerWithin must be a number of seconds from 0 to 3600");
    script.answerWithin = doc["answerWithin"].get<double>();
  }
  // Time of the previous step, the base for "after". Steps with at 2, after 3 and no time run at
  // 2, 5 and 5; a following "at" 4 is refused.
  double t = 0;
  int n = 0;
  std::string why;
  for (const nlohmann::json& s : doc["steps"]) {
    const std::string where = "steps[" + std::to_string(n++) + "]: ";
    if (!s.is_object()) return fail(where + "a step is an object");
    Step step;
    // A missing key counts as success and leaves `out` alone, so the -1 set by the caller still
    // means "not given".
    auto seconds = [&](const char* key, double* out) {
      if (!s.contains(key)) return true;
      if (!s[key].is_number() || s[key].get<double>() < 0 || s[key].get<double>() > 86400)
        return false;
      *out = s[key].get<double>();
      return true;
    };
    double at = -1, after = -1;
    if (!seconds("at", &at) || !seconds("after", &after))
      return fail(where + "\"at\" and \"after\" are seconds from 0 to 86400");
    if (at >= 0 && after >= 0) return fail(where + "give \"at\" or \"after\", not both");
    const double when = at >= 0 ? at : t + (after >= 0 ? after : 0);
    if (when < t) return fail(where + "runs before the step above it");
    step.at = t = when;
    // A misspelt kind gives 0 and is refused here, whereas other unknown keys pass unnoticed.
    const int kinds = int(s.contains("show")) + int(s.contains("tap")) + int(s.contains("call")) +
                      int(s.contains("wait")) + int(s.contains("pictures"));
    if (kinds != 1)
      return fail(where + "a step is one of \"show\", \"tap\", \"call\", \"wait\" or \"pictures\"");
    if (!s.contains("show") && !s.contains("tap")) {
      step.show = false;
      if (!ParsePromotionStep(s, &step, &why)) return fail(where + why);
    } else if (s.contains("show")) {
      if (!s["show"].is_string() || !ParseType(s["show"].get<std::string>(), &step.type))
        return fail(where + "\"show\" is INTERSTITIAL, REWARDED or BANNER");
      if (s.contains("reason")) {
        if (!s["reason"].is_string()) return fail(where + "\"reason\" is a text");
        step.reason = s["reason"].get<std::string>();
      }
    } else {
      step.show = false;
      // A value that is not text becomes empty and is refused by the check below.
      step.tap = s["tap"].is_string() ? s["tap"].get<std::string>() : "";
      if (step.tap != "promotion" && step.tap != "close" && step.tap != "left" &&
          step.tap != "moregame")
        return fail(where + "\"tap\" is promotion, close, left or moregame");
    }
    script.steps.push_back(std::move(step));
  }
  return script;
}

// The script is taken by value so that it lives in the coroutine and `step` stays valid across
// each wait.
engine::Task<std::vector<AdScript::Answer>> AdScript::Run(AdScript script) {
  // Answers may come after this task is gone (a run cut short): they land in shared state.
  auto answers = std::make_shared<std::vector<Answer>>();
  const double start = engine::Time::timeD();
  for (const Step& step : script.steps) {
    // Measured from the start, so delays do not add up: if icons kept the run busy until 7 s, a
    // step at 5 s gives -2 and runs at once.
    const double wait = start + step.at - engine::Time::timeD();
    if (wait > 0) co_await engine::Seconds(float(wait));
    if (!step.call.empty()) {
      ad_script::ShowMoreGameButton();
      continue;
    }
    if (!step.wait.empty()) {
      co_await ad_script::WaitForIcons(step.count, step.within);
      continue;
    }
    if (!step.pictures.empty()) {
      co_await ad_script::LoadPictures(step.pictures, step.within);
      continue;
    }
    if (!step.show) {
      std::string why;
      engine::Button* b =
          step.tap == "moregame" ? ad_script::MoreGameIcon(&why) : Target(step.tap, &why);
      if (b && b->Click())
        engine::Log::Info("AdScript: tap " + step.tap);
      else
        engine::Log::Info("AdScript: tap " + step.tap + ": " +
                          (why.empty() ? "the control is not shown" : why));
      continue;
    }
    // The callback keeps an index because later push_backs may move the elements. The entry is
    // added before ShowAds, so even an immediate answer finds its place.
    const std::size_t i = answers->size();
    answers->push_back({step.type, step.reason, std::nullopt});
    const std::string label =
        std::string("ShowAds(") + AdsTypeName(step.type) + ", " + step.reason + ")";
    engine::Log::Info("AdScript: " + label);
    // Not awaited: later steps run while the ad is up, which lets a tap close it.
    SDKManager::Instance()->ShowAds(step.type, step.reason, [answers, i, label](bool shown) {
      if ((*answers)[i].shown) {
        engine::Log::Error("AdScript: " + label + " answered twice");
        return;
      }
      (*answers)[i].shown = shown;
      engine::Log::Info("AdScript: " + label + " -> " + (shown ? "true" : "false"));
    });
  }
  // True for an empty list, so a script without show steps ends without waiting.
  auto answered = [answers] {
    for (const Answer& a : *answers)
      if (!a.shown) return false;
    return true;
  };
  // Counted from the end of the last step, not from each request. The polling can overrun it by
  // about 0.1 s.
  const double deadline = engine::Time::timeD() + script.answerWithin;
  while (!answered() && engine::Time::timeD() < deadline) co_await engine::Seconds(0.1f);
  for (const Answer& a : *answers)
    if (!a.shown)
      engine::Log::Warning(std::string("AdScript: ShowAds(") + AdsTypeName(a.type) + ", " +
                           a.reason + ") was not answered");
  // Returns a copy; an answer arriving later changes only the shared list, and unanswered entries
  // stay without a value.
  co_return *answers;
}

}  // namespace sprout
