/*
 * Runs a MoreGameButton against the simulated Android phone of NetworkAdsTest and checks what it
 * shows, stores, reports and opens as game time is stepped. A test that needs an icon at once
 * fills SDKManager::moregameList before Make, because the cycle takes its first look in the frame
 * Make runs. NextShown then steps to the next icon, while RunFor stops at chosen moments inside
 * the 0.1 s, 0.3 s and 5 s waits. Results are read from the stored position, the sent events, the
 * log and the button's fields. Events pile up during a test, so checks take the last one or
 * compare counts.
 */
#include "sprout/ads/more_game_button.h"

#include <gtest/gtest.h>

#include "sprout/ads/network_ads_fixture.h"
#include "sprout/ads/sdk_manager.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/engine/scene/particle_system.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/platform/analytics_manager.h"

namespace sprout {
namespace {

using sprout::engine::GameObject;

// Ends in the application version that the fixture's SetUp sets, 1.3.0, so the two have to change
// together.
const std::string kAdsId = "VELD417GP-Phone-Moregame-v1.3.0";
// The referrer is a single query value, so its own "=" and "&" appear as %3D and %26. The campaign
// comes from "moregame_farm.png": cut at the dot, then "moregame" becomes "mg", giving "mg_farm".
const std::string kFarmLink =
    "market://details?id=pixel.meadow.play&referrer=utm_source%3Dmoregame%26utm_medium%3Dmoregame"
    "%26utm_campaign%3Dmg_farm";

// An Android phone with the promotion identity VELD417GP-Phone-Vitial-v1.3.0; no ads are shown.
class MoreGameButtonTest : public testing::NetworkAdsTest {
 protected:
  // The base class goes first: it sets the platform, the version and the network factory that
  // SDKManager should find when it is created. The fixture's Start() is not called, so `m` and
  // `net` stay null here and tests use `sdk`.
  void SetUp() override {
    NetworkAdsTest::SetUp();
    sdk = SDKManager::Instance();
  }

  // Entries app0, app1, ... whose icon is loaded where `loaded` says so.
  static std::vector<MoregameStruct> Entries(std::vector<bool> loaded) {
    // The number in each name is the entry's position, so {false, true} gives app0 without an icon
    // and app1 with one.
    std::vector<MoregameStruct> out;
    for (std::size_t i = 0; i < loaded.size(); ++i) {
      MoregameStruct m;
      m.store_id = "com.sprout.app" + std::to_string(i);
      m.icon_name = "moregame_app" + std::to_string(i) + ".png";
      // The width is the position plus one, which keeps the texture of position 0 from being zero
      // pixels wide.
      if (loaded[i]) m.sprite = Icon(int(i) + 1);
      out.push_back(m);
    }
    return out;
  }
  // A sprite w pixels wide, so a shown icon tells which it is.
  static std::shared_ptr<engine::Sprite> Icon(int w) {
    // Each call makes a new sprite object, so comparing pointers is enough to tell two icons
    // apart.
    return engine::Sprite::Create(std::make_shared<engine::Texture2D>(w, 1), {0, 0, float(w), 1},
                                  {0.5f, 0.5f});
  }

  // Makes a button and runs its first frame (the first activation).
  MoreGameButton* Make() {
    // EXPECT rather than ASSERT, since ASSERT can only be used in a function returning void; hence
    // the null check on the next line.
    GameObject* go = MoreGameButton::ShowMoreGameBtn();
    EXPECT_NE(go, nullptr);
    auto* b = go ? go->GetComponent<MoreGameButton>() : nullptr;
    // The images are looked up at the first activation, so m_childImage is null until this frame
    // has run.
    RunFrames(1);
    return b;
  }
  // Runs until the button shows a new icon (or `limit` seconds passed); the index shown.
  int NextShown(MoreGameButton* b, double limit = 6) {
    // Compares sprite pointers, so showing the very same sprite again does not count as a new
    // icon. Use it only where the next entry differs from the one on screen.
    auto before = b->m_childImage ? b->m_childImage->sprite : nullptr;
    // The default of 6 s covers a full pass: 5 s of waiting, 0.1 s before the spin and 0.3 s of
    // fading out, 5.4 s in all.
    const double end = engine::Time::timeD() + limit;
    while (engine::Time::timeD() < end) {
      RunFrames(1);
      if (b->m_childImage->sprite != before) return b->shownIndex();
    }
    // Neither a list position nor the -1 of a button that has shown nothing, so a timeout fails
    // whatever index the test expects.
    return -99;
  }
  static engine::Button* IconButton(MoreGameButton* b) {
    return b->gameObject()->FindChild("IconButton")->GetComponent<engine::Button>();
  }
  // The fallback -7 tells a missing key from a stored -1, which is a valid "start from the
  // beginning".
  static std::int32_t Stored() { return engine::PlayerPrefs::GetInt("moregameicon", -7); }

  // Keeps the order of sending, so back() is the latest event of that name.
  static std::vector<eventStruct> Events(const std::string& name) {
    std::vector<eventStruct> out;
    for (auto& e : AnalyticsManager::eventList())
      if (e.eventName == name) out.push_back(e);
    return out;
  }
  // As a plain vector the parameters compare by order and number too, so an extra or moved one
  // fails the test.
  static std::vector<EventParams::Entry> Params(const eventStruct& e) {
    return {e.param.begin(), e.param.end()};
  }

  SDKManager* sdk = nullptr;
};

TEST_F(MoreGameButtonTest, TheTemplateStartsInvisibleAndReportsTheShow) {
  GameObject* go = MoreGameButton::ShowMoreGameBtn();
  ASSERT_NE(go, nullptr);
  EXPECT_EQ(go->name, "[MoreGameButton]");
  EXPECT_EQ(engine::Transform::Of(go)->localPosition(), engine::Vector3(0, 0, 0));
  EXPECT_EQ(engine::Transform::Of(go)->localScale, engine::Vector3::one);
  auto* b = go->GetComponent<MoreGameButton>();
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->particle);
  ASSERT_GE(b->particle->children().size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(b->particle->children()[std::size_t(i)]->GetComponent<engine::ParticleSystem>(),
              nullptr);
  EXPECT_FALSE(b->m_bgImage) << "found at the first activation";
  RunFrames(1);
  EXPECT_LOGGED(">>>>>>Start");
  ASSERT_TRUE(b->m_bgImage && b->m_frontImage && b->m_childImage);
  // Hidden by alpha alone: the objects stay active, so the cycle can run while nothing is visible.
  EXPECT_EQ(b->m_bgImage->color, engine::Color(1, 1, 1, 0));
  EXPECT_EQ(b->m_frontImage->color, engine::Color(1, 1, 1, 0));
  EXPECT_FALSE(b->m_childImage->raycastTarget);
  ASSERT_TRUE(b->material);
  EXPECT_EQ(b->m_bgImage->material, b->material);
  EXPECT_EQ(b->m_childImage->material, b->material);
  EXPECT_EQ(b->ads_id, kAdsId);
  auto shows = Events("moregame_show");
  ASSERT_EQ(shows.size(), 1u);
  EXPECT_EQ(Params(shows[0]), (std::vector<EventParams::Entry>{{"ads_id", kAdsId}}));
  EXPECT_FALSE(shows[0].isSDK);
  // Nothing to show: it stays invisible and a tap does nothing.
  RunFor(11);
  // Eleven seconds take in the looks at about 0, 5 and 10 s, each of which finds no entry.
  EXPECT_EQ(b->m_bgImage->color.a, 0);
  // Clicks the button directly rather than through a touch on the screen, so the refusal has to
  // come from the click handler and not from raycastTarget being off.
  IconButton(b)->Click();
  EXPECT_TRUE(Events("button_click").empty());
}

TEST_F(MoreGameButtonTest, TheCycleShowsLoadedIconsAndStoresThePositionsItPassesOver) {
  sdk->moregameList = Entries({false, true, false, true});
  MoreGameButton* b = Make();
  // The search starts at position 0, finds no icon there, stores 0 and stops at 1. The chosen
  // position itself is not stored, only the one passed over.
  EXPECT_EQ(b->m_iconIndex, 1);
  EXPECT_EQ(Stored(), 0);
  // 0.1 s, then the spin and fade-out, 0.3 s, then the icon.
  RunFor(0.38);
  // The icon changes 0.1 + 0.3 = 0.4 s after the look, so 0.38 s is just before it and the next
  // 0.05 s crosses it.
  EXPECT_EQ(b->shownIndex(), -1);
  RunFor(0.05);
  EXPECT_EQ(b->shownIndex(), 1);
  EXPECT_EQ(b->m_childImage->sprite, (*sdk->moregameList)[1].sprite);
  EXPECT_TRUE(b->m_childImage->raycastTarget);
  EXPECT_EQ(b->m_bgImage->color, engine::Color::white);
  EXPECT_EQ(b->m_frontImage->color, engine::Color::white);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(b->particle->children()[std::size_t(i)]
                  ->GetComponent<engine::ParticleSystem>()
                  ->playCount(),
              1);
  RunFor(0.35);
  EXPECT_NEAR(b->m_childImage->color.a, 1, 1e-6) << "faded in";
  // A full turn may end at 0 or at a multiple of 360, and the remainder is 0 for both.
  EXPECT_NEAR(std::fmod(engine::Transform::Of(b->gameObject())->localEulerAngles.z, 360.0f), 0,
              1e-3);

  // From 1 the search passes 2, stores it and shows 3. The next one wraps round, passes 0, stores
  // it and shows 1 again.
  EXPECT_EQ(NextShown(b), 3);
  EXPECT_EQ(Stored(), 2);
  EXPECT_EQ(NextShown(b), 1);
  EXPECT_EQ(Stored(), 0);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(b->particle->children()[std::size_t(i)]
                  ->GetComponent<engine::ParticleSystem>()
                  ->playCount(),
              3);
  EXPECT_EQ(Events("moregame_show").size(), 1u) << "the cycle reports no new show";
}

TEST_F(MoreGameButtonTest, ShowStartsFromTheStoredPositionAndOutOfRangePositionsCountAsNone) {
  const struct {
    std::int32_t stored;
    int first;
  } cases[] = {{-1, 1}, {2, 3}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {99, 1}, {-2, 1}, {-3, 1}, {-5, 1}};
  // The search begins one past the stored position: 2 leads to 3, while 3 wraps to 0, which has no
  // icon, and ends at 1. Values such as 99 or -5 count as -1 and also end at 1.
  sdk->moregameList = Entries({false, true, false, true});
  MoreGameButton* b = Make();
  ASSERT_EQ(NextShown(b), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    engine::PlayerPrefs::SetInt("moregameicon", c.stored);
    // What the media queue sends once the icons are in; a configuration refresh stores -1 first.
    b->gameObject()->SendMessage("OnMoreGameDownloadImagesFinished", "");
    EXPECT_LOGGED(">>>>>>OnMoreGameDownloadImagesFinished");
    // No frame has run since the message, so the entry is chosen while the message is being
    // handled.
    EXPECT_EQ(b->m_iconIndex, c.first);
    RunFor(0.45);
    EXPECT_EQ(b->shownIndex(), c.first);
    // Show again at once, while shownIndex still names the same position.
    b->m_childImage->sprite = nullptr;
  }
  // One report from the first activation and one for each message, 11 with the ten cases.
  EXPECT_EQ(Events("moregame_show").size(), 1u + std::size(cases));
}

TEST_F(MoreGameButtonTest, ATapReportsItsSourceAndTheAppAndOpensItsStorePage) {
  const struct {
    const char* subApp;  // null: not stored
    const char* object;  // a scene object present, or null
    const char* from;
  } cases[] = {{nullptr, nullptr, "map"},
               {"mainapp", nullptr, "map"},
               {"decorate", nullptr, "decorate"},
               {"fishing", nullptr, "subapp"},
               {"decorate", "CreatePerson(Clone)", "doll_in"},
               {nullptr, "SelectPerson(Clone)", "doll_out"}};
  // With one entry and no frames run inside the loop, the same icon stays on screen for every
  // case, although each tap restarts the cycle.
  std::vector<MoregameStruct> list = Entries({true});
  list[0].store_id = "pixel.meadow.play";
  list[0].icon_name = "moregame_farm.png";
  sdk->moregameList = list;
  MoreGameButton* b = Make();
  ASSERT_EQ(NextShown(b), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    // Settings outlive a case, so the key is removed first; otherwise the last case would still
    // find "decorate" instead of no key.
    engine::PlayerPrefs::DeleteKey("sub_app_id");
    if (c.subApp) engine::PlayerPrefs::SetString("sub_app_id", c.subApp);
    GameObject* extra = c.object ? GameObject::Create(c.object) : nullptr;
    // Clears the link logged by the previous case, which is the same text and would satisfy the
    // check below.
    ClearLogs();
    IconButton(b)->Click();
    auto clicks = Events("button_click");
    ASSERT_FALSE(clicks.empty());
    EXPECT_EQ(Params(clicks.back()),
              (std::vector<EventParams::Entry>{{"from", c.from}, {"button", "moregame"}}));
    EXPECT_FALSE(clicks.back().isSDK);
    auto opened = Events("moregame_clicked");
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(
        Params(opened.back()),
        (std::vector<EventParams::Entry>{
            {"icon", "moregame_farm.png"}, {"store_id", "pixel.meadow.play"}, {"ads_id", kAdsId}}));
    EXPECT_LOGGED("openApplicationMarket:" + kFarmLink);
    // Removed at once because no frame runs before the next case, whose source would otherwise be
    // judged with this object still in the scene.
    if (extra) engine::DestroyImmediate(extra);
  }
}

TEST_F(MoreGameButtonTest, ATapOpensTheAppOnScreenNotTheOneTheCycleMovedOnTo) {
  sdk->moregameList = Entries({false, true, false, true});
  MoreGameButton* b = Make();
  ASSERT_EQ(NextShown(b), 1);
  // The next pass has chosen position 3 and spins; position 1 is still on screen.
  RunFor(5.2);
  // At 5.2 s the 5 s wait is over and 3 is chosen, but the icon only changes at about 5.4 s. A tap
  // in this gap tells m_iconIndex and shownIndex apart.
  ASSERT_EQ(b->m_iconIndex, 3);
  ASSERT_EQ(b->shownIndex(), 1);
  IconButton(b)->Click();
  EXPECT_EQ(*Events("moregame_clicked").back().param.Find("icon"), "moregame_app1.png");
  EXPECT_TRUE(HasLog(
      "openApplicationMarket:market://details?id=com.sprout.app1&referrer=utm_source%3Dmoregame"
      "%26utm_medium%3Dmoregame%26utm_campaign%3Dmg_app1"));
  // The cycle starts over after the tapped icon: 3 follows after the short wait and the spin.
  RunFor(0.45);
  EXPECT_EQ(b->shownIndex(), 3);
  // A refreshed list does not change what the icon on screen opens.
  sdk->moregameList = Entries({true});
  IconButton(b)->Click();
  // The new list holds only app0 and ends before shownIndex 3, so app3 can only come from the copy
  // taken when its icon was shown.
  EXPECT_EQ(*Events("moregame_clicked").back().param.Find("store_id"), "com.sprout.app3");
}

TEST_F(MoreGameButtonTest, StoreLinksNeedAPackageNameAndEncodeTheCampaign) {
  EXPECT_EQ(MoreGameButton::StoreLink("pixel.meadow.play", "moregame_farm.png"), kFarmLink);
  // The name is cut at the first dot, not the last, so "v2" is dropped, and both occurrences of
  // "moregame" are replaced.
  EXPECT_EQ(MoreGameButton::StoreLink("com.a_b.C9", "moregame_moregame.v2.png"),
            "market://details?id=com.a_b.C9&referrer=utm_source%3Dmoregame%26utm_medium%3Dmoregame"
            "%26utm_campaign%3Dmg_mg");
  // Encoded as a value inside the referrer and then with it: the store decodes the referrer,
  // its reader decodes the value.
  EXPECT_EQ(MoreGameButton::StoreLink("a.b", "moregame x&id=evil#1.png"),
            "market://details?id=a.b&referrer=utm_source%3Dmoregame%26utm_medium%3Dmoregame"
            "%26utm_campaign%3Dmg%2520x%2526id%253Devil%25231");
  // An empty icon name still gives a link, with an empty campaign; only the store_id can make the
  // result nullopt.
  EXPECT_EQ(MoreGameButton::StoreLink("a.b", ""),
            "market://details?id=a.b&referrer=utm_source%3Dmoregame%26utm_medium%3Dmoregame"
            "%26utm_campaign%3D");
  // The first five have an empty segment; the others contain a character outside ASCII letters,
  // digits, "_" and ".".
  for (const char* bad :
       {"", ".", "a..b", ".a", "a.", "com.x&id=evil", "com x", "a/b", "a.b#c", "ü.a"})
    EXPECT_EQ(MoreGameButton::StoreLink(bad, "moregame_farm.png"), std::nullopt) << bad;

  std::vector<MoregameStruct> list = Entries({true});
  list[0].store_id = "com.x&id=evil";
  sdk->moregameList = list;
  MoreGameButton* b = Make();
  ASSERT_EQ(NextShown(b), 0);
  ClearLogs();
  IconButton(b)->Click();
  // The tap is still reported when the store page is not opened.
  EXPECT_EQ(Events("moregame_clicked").size(), 1u);
  EXPECT_LOGGED("MoreGameButton>>> store page not opened: \"com.x&id=evil\" is not a package name");
  for (const std::string& line : LogTexts())
    EXPECT_FALSE(line.starts_with("openApplicationMarket")) << line;
}

TEST_F(MoreGameButtonTest, DisablingStopsTheCycleAndEnablingRestartsItFromTheStoredPosition) {
  sdk->moregameList = Entries({false, true, false, true});
  MoreGameButton* b = Make();
  ASSERT_EQ(NextShown(b), 1);
  ASSERT_EQ(NextShown(b), 3);
  EXPECT_EQ(Stored(), 2);
  // The cases depend on their order: the first starts with 2 stored, shows 3 and wraps to 1, which
  // stores the 0 that the second starts from.
  const struct {
    bool wholeObject;
    std::int32_t stored;
    int first, then;
  } cases[] = {{false, 2, 3, 1}, {true, 0, 1, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wholeObject ? "object deactivated" : "component disabled");
    ASSERT_EQ(Stored(), c.stored);
    const std::size_t shows = Events("moregame_show").size();
    if (c.wholeObject)
      b->gameObject()->SetActive(false);
    else
      b->set_enabled(false);
    EXPECT_EQ(b->m_iconIndex, -1);
    const int shown = b->shownIndex();
    // Longer than two full passes of about 5.4 s, so a cycle still running would have changed the
    // icon.
    RunFor(12);
    EXPECT_EQ(b->shownIndex(), shown) << "the cycle stopped";
    if (c.wholeObject)
      b->gameObject()->SetActive(true);
    else
      b->set_enabled(true);
    EXPECT_EQ(Events("moregame_show").size(), shows + 1);
    EXPECT_EQ(b->m_iconIndex, c.first) << "from the stored position";
    auto* sparks = b->particle->children()[0]->GetComponent<engine::ParticleSystem>();
    // Read after enabling but before the burst, which comes with the icon about 0.4 s later.
    const auto played = sparks->playCount();
    RunFor(0.45);
    EXPECT_EQ(b->shownIndex(), c.first);
    // The restart shows the icon that was already on screen, so neither the index nor the sprite
    // changes; the burst count is what proves it was shown again.
    EXPECT_EQ(sparks->playCount(), played + 1) << "shown again with its burst";
    EXPECT_EQ(NextShown(b), c.then);
  }
}

TEST_F(MoreGameButtonTest, IconsThatArriveLaterAreFoundOnTheNextLook) {
  MoreGameButton* b = Make();  // no configuration yet
  RunFor(2);
  sdk->moregameList = Entries({false, false});
  RunFor(3.1);  // the look at 5 s finds no icon
  EXPECT_EQ(b->shownIndex(), -1);
  (*sdk->moregameList)[1].sprite = Icon(4);
  // Nothing sends OnMoreGameDownloadImagesFinished here, so the new sprite waits for the next
  // regular look. This stops at about 9.6 s, just before it.
  RunFor(4.5);
  EXPECT_EQ(b->shownIndex(), -1);
  RunFor(1);  // the look at 10 s, then 0.4 s of animation
  EXPECT_EQ(b->shownIndex(), 1);
}

TEST_F(MoreGameButtonTest, BetweenIconsTheButtonAsksForNoFrames) {
  sdk->moregameList = Entries({true, true});
  MoreGameButton* b = Make();
  ASSERT_EQ(NextShown(b), 0);
  RunFor(2);  // the fade, the spin and the bursts are over
  // Goes through the components first so that a failure names the object still asking for updates;
  // the engine-wide check after it gives no name.
  for (auto* c : engine::World::LiveComponents())
    EXPECT_FALSE(c->isActiveAndEnabled() && c->wantsUpdate()) << c->gameObject()->name;
  EXPECT_FALSE(engine::Engine::NeedsFrame());
}

TEST_F(MoreGameButtonTest, AppearAndDisappearMessagesRaiseTheirEvents) {
  MoreGameButton* b = Make();
  int appear = 0, disappear = 0;
  b->OnMoreGameAppear.Subscribe([&] { ++appear; });
  b->OnMoreGameDisappear.Subscribe([&] { ++disappear; });
  b->gameObject()->SendMessage("OnMoreGameDidAppear", "x");
  // Sent without an argument on purpose: the handler takes a string, yet must still be called.
  b->gameObject()->SendMessage("OnMoreGameDidDisappear");
  EXPECT_EQ(appear, 1);
  EXPECT_EQ(disappear, 1);
  EXPECT_LOGGED(">>>>>>OnMoreGameDidAppear");
  EXPECT_LOGGED(">>>>>>OnMoreGameDidDisappear");
}

}  // namespace
}  // namespace sprout
