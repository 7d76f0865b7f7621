// An ad session through the real program: `sprout launch --ads-sim --ad-script` on a real clock
// against a CDN on 127.0.0.1 that serves the ads configuration document and promotion media; the
// sample game module follows the script. Checked: the analytics file, one answer per request and
// the log lines of each road an ad request takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sprout/engine/io/files.h"
#include "sprout/engine/io/signature.h"
#include "sprout/engine/media/texture.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/engine/testing/video_fixture.h"
#include "tools/sprout/e2e_support.h"
#include "tools/sprout/publish.h"
#include "tools/sprout/serve.h"

namespace fs = std::filesystem;

namespace sprout::tools {
namespace {

// The session test runs the built program once as a child command and judges it afterwards from
// two outputs: the console text, searched by substring, and the events file, which ReadEvents
// turns into Event records. The server has to be started before the ads document is written,
// because the document's URLs contain the server's address. The configuration, the simulator file
// and the script are tuned together, so changing a time or a load result in one moves the counts
// and event order expected below. ExpectInOrder returns a position that is passed to the next
// check, which ties the later phases of the session to their order.
struct Event {
  std::string name;
  std::map<std::string, std::string> params;
};

// A file that can't be read counts as empty, so it shows up later as missing events. A line that
// is not valid JSON, or a name or parameter that is not a string, throws and fails the test at
// once.
std::vector<Event> ReadEvents(const fs::path& file) {
  std::vector<Event> out;
  std::istringstream in(engine::ReadFile(file).value_or(""));
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line);
    Event e{j["name"].get<std::string>(), {}};
    // An event without "params" ends up with an empty map: indexing the missing key yields null,
    // and iterating over null visits nothing.
    for (auto it = j["params"].begin(); it != j["params"].end(); ++it)
      e.params[it.key()] = it.value().get<std::string>();
    out.push_back(std::move(e));
  }
  return out;
}

// `want` appears in `events` in this order from `from` on (other events may come between); each
// wanted parameter must match ("-" = must be absent). Returns the position after the last match.
std::size_t ExpectInOrder(
    const std::vector<Event>& events, std::size_t from,
    const std::vector<std::pair<std::string, std::map<std::string, std::string>>>& want) {
  std::size_t i = from;
  for (const auto& [name, params] : want) {
    bool found = false;
    // The increment still runs after a match, before the condition ends the loop. A match at index
    // 4 therefore leaves i at 5, and one event can't satisfy two wanted entries.
    for (; i < events.size() && !found; ++i) {
      if (events[i].name != name) continue;
      bool match = true;
      for (const auto& [k, v] : params) {
        auto it = events[i].params.find(k);
        // Parameters of the event that are not listed in the wanted entry are ignored, so an empty
        // map matches on the name alone.
        match = match && (v == "-" ? it == events[i].params.end()
                                   : it != events[i].params.end() && it->second == v);
      }
      // An event with the right name but other parameters is no failure; the search goes on to the
      // next event of that name.
      found = match;
    }
    // EXPECT is needed here because the ASSERT macros can only be used in functions that return
    // void.
    EXPECT_TRUE(found) << "missing in order: " << name;
    // Returning the end position makes a later search that starts from it fail as well, so the
    // first "missing in order" message is the one to look at.
    if (!found) return events.size();
  }
  return i;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class AdsEndToEnd : public engine::testing::EngineTest {};

TEST_F(AdsEndToEnd, AScriptedSessionAnswersEveryRequestOnceAndReportsEachRoad) {
  // The private key signs the publish below, and the launch gets keys/public.pem from the same
  // pair, so both must come from this one call.
  auto keys = e2e::WriteSigningKeys(root);
  ASSERT_TRUE(keys);
  auto module = engine::ReadFile(SPROUT_GAME_MODULE);
  ASSERT_TRUE(module) << SPROUT_GAME_MODULE;
  fs::path content = root / "content";
  for (int i = 0; i < 5; ++i)
    WriteFile(content, "mainapp/mainapp/f" + std::to_string(i) + ".txt", "file");
  ASSERT_TRUE(e2e::WriteModuleBytes(content, *module));
  std::string error;
  // Publishing fills both out/cdn, which the server uses as its root, and out/package, which the
  // launch command installs from.
  ASSERT_TRUE(e2e::PublishTree(
      e2e::SignedUpdatePublish(content, root / "out", keys->privatePem, 30), &error))
      << error;

  const ServeOptions so = e2e::QuietServe(root / "out/cdn");
  CdnServer server;
  ASSERT_TRUE(server.Start(so, &error)) << error;
  // Paths are appended to this without a separator, so it has to end in a slash.
  const std::string base = server.url();
  engine::testing::FixtureVideo promo;
  // Three seconds is longer than the one second the script waits between asking for the bonus ad
  // and tapping the promotion.
  promo.seconds = 3, promo.fps = 5, promo.width = 640, promo.height = 360;
  ASSERT_TRUE(engine::testing::EncodeFixtureVideo(so.root / "ads/promo_a.mp4", promo).ok());
  WriteFile(so.root, "ads/promo_a.png", engine::EncodeToPNG(engine::Texture2D(160, 90)));
  // With one app in the list, each promotion view shows promo_a at rank 1, reported as
  // "promo_a-rank1". The video and the image have different click URLs so that the log tells which
  // of the two was tapped.
  WriteFile(so.root, "config/doc.json",
            R"({
    "remote_config": {"PHONE_INTERSTITIAL_CROSS_IDS": "ADMOB-ca-app-pub-1/int", "PHONE_REWARDED_IDS": "ADMOB-ca-app-pub-1/rew",
                      "INTERSTITIAL_REWARDED_TIMER": 2},
    "vitial_phone": {"apps": [{"store_id": "com.sprout.a", "rank": 1, "frequency": 5,
      "video_download_url": ")" +
                base + R"(ads/promo_a.mp4", "image_download_url": ")" + base + R"(ads/promo_a.png",
      "video_click_url": "market://details?id=com.sprout.a", "image_click_url": "https://play.google.com/store/apps/details?id=com.sprout.a"}]}
  })");
  // Each unit's load results are used in order. The interstitial fails once and then fills; the
  // rewarded unit fills once, and its reload after the first show finds nothing, which leaves the
  // bonus request without a network ad.
  WriteFile(root, "sim.json", R"({
    "seed": 3, "callbacks": "thread", "initLatency": 0.1,
    "adapters": {"com.google.android.gms.ads.MobileAds": "ready", "com.google.ads.mediation.fyber.FyberMediationAdapter": "ready"},
    "defaults": {"loadLatency": 0.2, "onScreen": 1},
    "units": {"ca-app-pub-1/int": {"loads": ["error:No fill.", "fill"], "click": true},
              "ca-app-pub-1/rew": {"loads": ["fill", "error:No fill."]}}
  })");
  // The second request comes 0.3 s after the first, at about 3.8 s, while the rewarded ad opened
  // at 3.5 s is on screen for one second. The steps add up to five shows, three promotion taps and
  // one close tap, the numbers checked below, and the last tap falls at about 14 s, well within
  // the 60 of --play.
  WriteFile(root, "script.json", R"({"steps": [
    {"at": 3.5, "show": "REWARDED", "reason": "unlock_subapp"},
    {"after": 0.3, "show": "INTERSTITIAL", "reason": "overlap"},
    {"at": 6, "show": "INTERSTITIAL", "reason": "level_end"},
    {"at": 8.5, "show": "REWARDED", "reason": "bonus"},
    {"after": 1, "tap": "promotion"},
    {"after": 1, "tap": "close"},
    {"at": 12, "show": "BANNER", "reason": "menu"},
    {"after": 1, "tap": "promotion"},
    {"after": 1, "tap": "promotion"}
  ], "answerWithin": 20})");

  const fs::path events = root / "events.jsonl";
  std::string cmd =
      std::string(SPROUT_BIN) + " launch --package " + (root / "out/package").string() +
      " --data " + (root / "data").string() + " --cdn " + base + " --public-key " +
      (root / "keys/public.pem").string() + " --ads-config " + base + "config/doc.json --ads-sim " +
      (root / "sim.json").string() + " --ad-script " + (root / "script.json").string() +
      " --events " + events.string() + " --play 60 --timeout 60 --verbose";
  int rc = -1;
  const std::string out = e2e::RunCommand(cmd, &rc);
  server.Stop();
  ASSERT_EQ(rc, 0) << out;

  // One answer per request, each as the road it took decides.
  EXPECT_NE(out.find("ad requests         5 answered"), std::string::npos) << out;
  // The overlapping request is the one expected to be refused. Requiring each line exactly once,
  // next to the total of five, rules out a lost answer being hidden by a repeated one.
  for (const char* answer :
       {"AdScript: ShowAds(REWARDED, unlock_subapp) -> true",
        "AdScript: ShowAds(INTERSTITIAL, overlap) -> false",
        "AdScript: ShowAds(INTERSTITIAL, level_end) -> true",
        "AdScript: ShowAds(REWARDED, bonus) -> true", "AdScript: ShowAds(BANNER, menu) -> true"})
    EXPECT_EQ(Count(out, answer), 1) << answer << "\n" << out;
  EXPECT_EQ(Count(out, "answered twice"), 0);
  EXPECT_EQ(Count(out, "was not answered"), 0);
  // The newline in the pattern counts only lines that end right after the word.
  EXPECT_EQ(Count(out, "AdScript: tap promotion\n"), 3) << out;
  EXPECT_EQ(Count(out, "AdScript: tap close\n"), 1) << out;
  EXPECT_NE(out.find("SDKManage ShowRewardedAd ca-app-pub-1/rew"), std::string::npos);
  EXPECT_NE(out.find("SDKManage ShowInterstitial ca-app-pub-1/int"), std::string::npos);
  EXPECT_NE(out.find("SDKManage Load Fail Ads ca-app-pub-1/int"), std::string::npos);
  // The path lies in the data directory, so the video has to be played from its downloaded copy
  // and not from the server.
  EXPECT_NE(out.find("SDKManage Video Play: " + (root / "data/sdk/vitial/promo_a.mp4").string()),
            std::string::npos);
  EXPECT_NE(out.find("openApplicationMarket:market://details?id=com.sprout.a"), std::string::npos);
  EXPECT_NE(
      out.find("openApplicationMarket:https://play.google.com/store/apps/details?id=com.sprout.a"),
      std::string::npos);
  EXPECT_NE(
      out.find("Adapter: com.google.ads.mediation.fyber.FyberMediationAdapter is initialized."),
      std::string::npos);

  // The first two ordered searches both start at 0, because the two units load side by side and
  // their events may interleave. After the rewarded show the position is carried forward.
  const std::vector<Event> ev = ReadEvents(events);
  // The id is read from the events so that the version at its end need not be fixed here. If no
  // promotion video was shown it stays empty and the prefix check fails.
  std::string tavo;
  for (const Event& e : ev)
    if (e.name == "tavo_vitial_video_showed") tavo = e.params.at("ads_id");
  EXPECT_TRUE(tavo.starts_with("VELD417GP-Phone-Vitial-v")) << tavo;

  // The interstitial's first load finds no fill; the reload loop loads it again.
  ExpectInOrder(
      ev, 0,
      {{"interstitial_ads_request", {{"ads_id", "ca-app-pub-1/int"}, {"ads_number", "0"}}},
       {"interstitial_ads_loaded_failed", {{"ads_number", "0"}, {"failed_reason", "No fill."}}},
       {"interstitial_ads_request", {{"ads_id", "ca-app-pub-1/int"}, {"ads_number", "0"}}},
       {"interstitial_ads_loaded", {{"ads_id", "ca-app-pub-1/int"}, {"ads_number", "1"}}}});
  // The network's rewarded ad, for a sub-app unlock: the counters and the unlock count move.
  std::size_t at = ExpectInOrder(
      ev, 0,
      {{"reward_ads_request", {{"ads_id", "ca-app-pub-1/rew"}, {"ads_number", "0"}}},
       {"reward_ads_loaded", {{"ads_number", "1"}}},
       {"reward_ads_placement", {{"ads_number", "1"}}},
       {"ads_showed",
        {{"ads_id", "ca-app-pub-1/rew"},
         {"ad_placement", "unlock_subapp"},
         {"ads_showed_times", "1"},
         {"times", "1"}}},
       {"reward_ads_showed", {{"ads_id", "ca-app-pub-1/rew"}, {"ads_number", "1"}}},
       {"ads_closed", {{"ads_id", "ca-app-pub-1/rew"}, {"ad_rewarded", "no"}, {"times", "1"}}},
       {"reward_ads_closed", {{"ads_id", "ca-app-pub-1/rew"}}},
       {"reward_ads_request", {{"ads_id", "ca-app-pub-1/rew"}}}});
  // The interstitial, clicked; the refused overlapping request left no trace in the events.
  at = ExpectInOrder(
      ev, at,
      {{"interstitial_ads_placement", {{"ads_number", "1"}}},
       {"ads_showed",
        {{"ads_id", "ca-app-pub-1/int"}, {"ad_placement", "level_end"}, {"times", "-"}}},
       {"interstitial_ads_clicked", {{"ads_id", "ca-app-pub-1/int"}}},
       {"ads_closed", {{"ads_id", "ca-app-pub-1/int"}, {"ads_showed_times", "1"}}},
       {"interstitial_ads_closed", {}},
       {"interstitial_ads_request", {}}});
  // No rewarded fill: the self-promotion view stands in, is tapped, then closed.
  at = ExpectInOrder(
      ev, at,
      {{"reward_ads_placement", {{"ads_number", "2"}}},
       {"ads_showed", {{"ads_id", tavo}, {"ads_showed_times", "2"}, {"ad_placement", "bonus"}}},
       {"reward_ads_showed", {{"ads_id", tavo}}},
       {"tavo_vitial_video_showed", {{"name", "promo_a-rank1"}}},
       {"back_to_game_after_ads_out_app", {{"ads_number", "2"}}},
       {"tavo_vitial_video_clicked", {{"name", "promo_a-rank1"}}},
       {"tavo_vitial_video_closed", {}},
       {"tavo_vitial_image_showed", {}},
       {"reward_ads_clicked", {{"ads_id", tavo}}},
       {"tavo_vitial_image_closed", {}},
       {"ads_closed", {{"ads_id", tavo}, {"ad_rewarded", "yes"}}},
       {"reward_ads_closed", {{"ads_id", tavo}}}});
  // The banner goes straight to the view: no placement, no network events of its own.
  at = ExpectInOrder(ev, at,
                     {{"tavo_vitial_video_showed", {}},
                      {"tavo_vitial_video_clicked", {}},
                      {"tavo_vitial_image_clicked", {{"name", "promo_a-rank1"}}}});
  int placements = 0;
  // The comparison adds 1 for each match. The unlock, level_end and bonus requests give one
  // placement each, hence 3 for five requests.
  for (const Event& e : ev) placements += e.name.ends_with("_ads_placement");
  EXPECT_EQ(placements, 3) << "BANNER and the refused request place nothing";
}

}  // namespace
}  // namespace sprout::tools
