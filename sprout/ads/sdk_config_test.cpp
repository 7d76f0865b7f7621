/*
 * Checks how the advertising configuration text becomes records, how two such texts are compared,
 * and how identifier lists are split. The parsing and comparison tests start from one sample
 * document, built as a JSON value and serialised with dump() because the parsers and the
 * comparison take text. The comparison test edits a fresh copy of that sample for each case and
 * sets it against the unedited text. No state is shared between the tests, so they can run in any
 * order.
 */
#include "sprout/ads/sdk_config.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace sprout {
namespace {

using nlohmann::json;

// Both timers (12 and 7) differ from the built-in 10 and 5, so a member that was not read shows up
// as its default. The second more_games entry and the tablet entry leave members out on purpose,
// to exercise the defaults inside list elements.
json Document() {
  return json::parse(R"({
    "remote_config": {"ADMOB_APP_ID": "app~1", "APP_IDS": "a", "MOPUB_AD_UNIT_ID": "m",
      "ADNET_GAME_ID": "g", "PHONE_BANNER_IDS": "pb", "PHONE_REWARDED_IDS": "ADMOB-r1,ADMOB-r2",
      "PHONE_INTERSTITIAL_CROSS_IDS": "ADMOB-i1", "PAD_REWARDED_IDS": "ADMOB-tr",
      "PAD_INTERSTITIAL_CROSS_IDS": "ADMOB-ti", "PAD_BANNER_IDS": "tb", "BANNER_TIMER": 12,
      "INTERSTITIAL_REWARDED_TIMER": 7},
    "more_games": {"apps": [
      {"app_type": "t", "store_id": "com.a", "pt": "p", "bundle_app_install_num": "1",
       "icon_name": "moregame_a.png", "deeplink": "a://", "icon": "https://cdn/a.png"},
      {"store_id": "com.b", "icon_name": "moregame_b.png", "icon": "https://cdn/b.png"}]},
    "vitial_phone": {"apps": [
      {"video_click_url": "vc", "image_click_url": "ic", "store_id": "com.v", "format": "f",
       "icon_download_url": "idu", "gif_download_url": "gdu", "rank": 1, "gif_click_url": "gc",
       "frequency": 3, "image_download_url": "https://cdn/v.png", "type": "ty", "deeplink": "v://",
       "video_download_url": "https://cdn/v.mp4", "pre_order": "1", "app_name": "V"}]},
    "vitial_tablet": {"apps": [{"store_id": "com.tab", "rank": 2}]},
    "common_key": {"CloseBtns": []}
  })");
}

TEST(SdkConfig, RecordsReadEveryMemberAndKeepTheDefaultsOfMissingOnes) {
  auto r = Remotes::FromJson(Document().dump());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->remote_config.ADMOB_APP_ID, "app~1");
  EXPECT_EQ(r->remote_config.PHONE_REWARDED_IDS, "ADMOB-r1,ADMOB-r2");
  EXPECT_EQ(r->remote_config.PAD_BANNER_IDS, "tb");
  EXPECT_EQ(r->remote_config.BANNER_TIMER, 12);
  EXPECT_EQ(r->remote_config.INTERSTITIAL_REWARDED_TIMER, 7);
  EXPECT_TRUE(r->remote_config.interstitialId.empty());  // split later, not read

  auto m = Moregames::FromJson(Document().dump());
  ASSERT_TRUE(m);
  // Fatal on a mismatch, because the lines below index the list and would read past its end.
  ASSERT_EQ(m->more_games.apps.size(), 2u);
  EXPECT_EQ(m->more_games.apps[0].bundle_app_install_num, "1");
  EXPECT_EQ(m->more_games.apps[1].app_type, "");
  EXPECT_EQ(m->more_games.apps[1].sprite, nullptr);

  auto v = Vitials::FromJson(Document().dump());
  ASSERT_TRUE(v);
  ASSERT_EQ(v->vitial_phone.apps.size(), 1u);
  const VitialStruct& p = v->vitial_phone.apps[0];
  EXPECT_EQ(p.rank, 1);
  EXPECT_EQ(p.frequency, 3);
  EXPECT_EQ(p.pre_order, "1");
  EXPECT_EQ(p.video_download_url, "https://cdn/v.mp4");
  EXPECT_EQ(p.image_name, "");  // run time, never taken from the document
  ASSERT_EQ(v->vitial_tablet.apps.size(), 1u);
  EXPECT_EQ(v->vitial_tablet.apps[0].rank, 2);

  // A document without "remote_config" gives the built-in identifiers; without lists, none.
  auto bare = Remotes::FromJson(R"({"more_games": 5, "unknown": [1]})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->remote_config.ADMOB_APP_ID, "ca-app-pub-4172093856203114~5061728394");
  // The pad defaults are copied from the phone defaults as the struct is constructed, so the phone
  // members must stay declared ahead of the pad ones.
  EXPECT_EQ(bare->remote_config.PAD_REWARDED_IDS, bare->remote_config.PHONE_REWARDED_IDS);
  EXPECT_EQ(
      bare->remote_config.PAD_INTERSTITIAL_CROSS_IDS,
      "ADMOB-ca-app-pub-4172093856203114/8172635490,ADMOB-ca-app-pub-4172093856203114/3748291056");
  EXPECT_EQ(bare->remote_config.BANNER_TIMER, 10);
  EXPECT_EQ(bare->remote_config.INTERSTITIAL_REWARDED_TIMER, 5);
  // An empty object is still a JSON object, so it parses and the result can be dereferenced
  // directly.
  EXPECT_TRUE(Moregames::FromJson("{}")->more_games.apps.empty());
  EXPECT_TRUE(Vitials::FromJson(R"({"vitial_phone": {"apps": "no"}})")->vitial_phone.apps.empty());

  // A member of another type keeps its default; an element that is not an object keeps its place.
  auto odd =
      Vitials::FromJson(R"({"vitial_phone": {"apps": [7, {"rank": "high", "frequency": 2.0}]}})");
  ASSERT_TRUE(odd);
  // The 7 becomes a default entry instead of being dropped, so the object after it stays at index
  // 1. Positions matter: FirstConfigDifference compares entries at equal positions, and SDKManager
  // stores each remaining allowance under the entry's index.
  ASSERT_EQ(odd->vitial_phone.apps.size(), 2u);
  EXPECT_EQ(odd->vitial_phone.apps[1].rank, 0);
  // 2.0 is accepted for an integer member and gives 2, while the string "high" above leaves rank
  // at 0.
  EXPECT_EQ(odd->vitial_phone.apps[1].frequency, 2);
}

TEST(SdkConfig, TextThatIsNotAJsonObjectDoesNotParse) {
  // Covers no text, a web page, two valid JSON values that are not objects, and an object cut off
  // after its first key.
  for (const char* text : {"", "<html>captive portal</html>", "[1,2]", "\"text\"", "{\"a\":"}) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(Remotes::FromJson(text, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(Moregames::FromJson(text));
    EXPECT_FALSE(Vitials::FromJson(text));
  }
}

TEST(SdkConfig, FirstDifferenceFollowsTheComparedFieldsInOrder) {
  // One edit to the sample and the field name it must report; nullopt means the edit must not
  // count as a change.
  struct Case {
    std::string title;
    std::function<void(json&)> edit;
    bool tablet;
    std::optional<std::string> expected;
  };
  // The case with BANNER_TIMER erased compares the default 10 with the old 12, so leaving a member
  // out counts as a change unless the old value equals the default.
  const std::vector<Case> cases = {
      {"equal", [](json&) {}, false, std::nullopt},
      {"only MOPUB_AD_UNIT_ID", [](json& d) { d["remote_config"]["MOPUB_AD_UNIT_ID"] = "x"; },
       false, std::nullopt},
      {"only ADNET_GAME_ID", [](json& d) { d["remote_config"]["ADNET_GAME_ID"] = "x"; }, false,
       std::nullopt},
      {"unknown members",
       [](json& d) {
         d["extra"] = 1;
         d["remote_config"]["NEW"] = "y";
       },
       false, std::nullopt},
      {"the other device class's list", [](json& d) { d["vitial_tablet"]["apps"][0]["rank"] = 9; },
       false, std::nullopt},
      {"phone list on a tablet", [](json& d) { d["vitial_phone"]["apps"][0]["rank"] = 9; }, true,
       std::nullopt},
      {"ADMOB_APP_ID", [](json& d) { d["remote_config"]["ADMOB_APP_ID"] = "x"; }, false,
       "ADMOB_APP_ID"},
      {"APP_IDS", [](json& d) { d["remote_config"]["APP_IDS"] = "x"; }, false, "APP_IDS"},
      {"PAD_BANNER_IDS", [](json& d) { d["remote_config"]["PAD_BANNER_IDS"] = "x"; }, false,
       "PAD_BANNER_IDS"},
      {"BANNER_TIMER", [](json& d) { d["remote_config"]["BANNER_TIMER"] = 13; }, false,
       "BANNER_TIMER"},
      {"INTERSTITIAL_REWARDED_TIMER",
       [](json& d) { d["remote_config"]["INTERSTITIAL_REWARDED_TIMER"] = 1; }, false,
       "INTERSTITIAL_REWARDED_TIMER"},
      {"a missing member against its default",
       [](json& d) { d["remote_config"].erase("BANNER_TIMER"); }, false, "BANNER_TIMER"},
      {"the first field wins",
       [](json& d) {
         // APP_IDS is edited second but compared first, so it is the name reported; the order of
         // the edits has no influence.
         d["remote_config"]["PAD_BANNER_IDS"] = "x";
         d["remote_config"]["APP_IDS"] = "y";
         d["more_games"]["apps"][0]["pt"] = "z";
       },
       false, "APP_IDS"},
      {"more_games reordered",
       [](json& d) { std::swap(d["more_games"]["apps"][0], d["more_games"]["apps"][1]); }, false,
       "more_games"},
      {"more_games shorter", [](json& d) { d["more_games"]["apps"].erase(1); }, false,
       "more_games"},
      {"more_games icon", [](json& d) { d["more_games"]["apps"][1]["icon"] = "https://cdn/c.png"; },
       false, "more_games"},
      {"vitial_phone app_name", [](json& d) { d["vitial_phone"]["apps"][0]["app_name"] = "W"; },
       false, "vitial_phone"},
      {"vitial_phone frequency", [](json& d) { d["vitial_phone"]["apps"][0]["frequency"] = 4; },
       false, "vitial_phone"},
      {"vitial_tablet on a tablet",
       [](json& d) { d["vitial_tablet"]["apps"][0]["store_id"] = "x"; }, true, "vitial_tablet"},
      {"vitial_tablet removed on a tablet", [](json& d) { d.erase("vitial_tablet"); }, true,
       "vitial_tablet"},
  };
  const std::string old = Document().dump();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Rebuilt for each case so that one edit cannot leak into the next.
    json fresh = Document();
    c.edit(fresh);
    EXPECT_EQ(FirstConfigDifference(fresh.dump(), old, c.tablet), c.expected);
  }
  // Here the old text is the one that does not parse, and the result is "document" rather than a
  // field name.
  EXPECT_EQ(FirstConfigDifference(old, "not json", false), "document");
}

TEST(SdkConfig, IdentifierListsSplitAtEveryCommaKeepingEmptyPieces) {
  EXPECT_EQ(SplitIds("ADMOB-a,ADMOB-b"), (std::vector<std::string>{"ADMOB-a", "ADMOB-b"}));
  EXPECT_EQ(SplitIds(""), (std::vector<std::string>{""}));
  // Three commas give four pieces, the last one empty because the text ends in a comma.
  EXPECT_EQ(SplitIds("a,,b,"), (std::vector<std::string>{"a", "", "b", ""}));
}

}  // namespace
}  // namespace sprout
