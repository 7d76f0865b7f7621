/*
 * Checks the promotion steps of an ad script twice: as parsed text, and as a whole run against the
 * real button and picture loader. The run has no view into the script's progress, so it judges by
 * the log lines, the analytics events and the scene left behind. The wording of those lines is
 * therefore part of what is tested.
 */
#include "sprout/ads/ad_script_promotion.h"

#include <gtest/gtest.h>

#include "sprout/ads/ad_script.h"
#include "sprout/ads/more_game_button.h"
#include "sprout/ads/sdk_manager.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/host/desktop_activity.h"
#include "sprout/platform/analytics_manager.h"
#include "sprout/ui/dynamic_load.h"

namespace sprout {
namespace {

class AdScriptPromotionTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine::Application::settings().platform = engine::RuntimePlatform::Android;
    host::AndroidActivity::SetCurrent(std::make_shared<host::DesktopActivity>());
    SDKManager::adNetworkFactory() = nullptr;
  }
};

TEST_F(AdScriptPromotionTest, PromotionStepsAreReadStrictly) {
  std::string error;
  auto ok = AdScript::Parse(R"({"steps": [
      {"at": 1, "call": "ShowMoreGameBtn"},
      {"at": 1, "pictures": ["ui/a.png", "ui/a.png"]},
      {"after": 1, "wait": "moregame_icons", "count": 2, "within": 12},
      {"after": 0.5, "tap": "moregame"}]})",
                            &error);
  ASSERT_TRUE(ok) << error;
  ASSERT_EQ(ok->steps.size(), 4u);
  EXPECT_EQ(ok->steps[0].call, "ShowMoreGameBtn");
  EXPECT_FALSE(ok->steps[0].show);
  EXPECT_EQ(ok->steps[1].pictures, (std::vector<std::string>{"ui/a.png", "ui/a.png"}));
  EXPECT_EQ(ok->steps[2].wait, "moregame_icons");
  EXPECT_EQ(ok->steps[2].count, 2);
  EXPECT_EQ(ok->steps[2].within, 12);
  // "after" is resolved while parsing: the step before runs at 1, so "after": 1 is stored as 2.
  EXPECT_EQ(ok->steps[2].at, 2);
  EXPECT_EQ(ok->steps[3].tap, "moregame");

  // Each row breaks one rule and names a fragment the error has to contain, so the rest of the
  // message may change freely.
  const struct {
    const char* step;
    const char* says;
  } bad[] = {
      {R"({"call": "Explode"})", "\"call\" is ShowMoreGameBtn"},
      {R"({"call": "ShowMoreGameBtn", "tap": "moregame"})", "a step is one of"},
      {R"({"wait": "forever"})", "\"wait\" is moregame_icons"},
      {R"({"wait": "moregame_icons", "count": 0})", "\"count\" is a whole number"},
      {R"({"wait": "moregame_icons", "count": 1.5})", "\"count\" is a whole number"},
      {R"({"wait": "moregame_icons", "within": -1})", "\"within\" is seconds"},
      {R"({"pictures": []})", "\"pictures\" is a list"},
      {R"({"pictures": "ui/a.png"})", "\"pictures\" is a list"},
      {R"({"pictures": [""]})", "\"pictures\" holds urls"},
      {R"({"tap": "icon"})", "\"tap\" is promotion, close, left or moregame"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.step);
    // Without this, a message left by the row before could satisfy the search below.
    error.clear();
    EXPECT_FALSE(AdScript::Parse(std::string(R"({"steps": [)") + b.step + "]}", &error));
    EXPECT_NE(error.find(b.says), std::string::npos) << error;
  }
}

TEST_F(AdScriptPromotionTest, AScriptShowsTheButtonWaitsForTwoIconsTapsItAndLoadsAPictureGroup) {
  SDKManager* sdk = SDKManager::Instance();
  std::vector<MoregameStruct> list(2);
  for (int i = 0; i < 2; ++i) {
    // Ids and icon names carry the index, so the link opened at the end tells which icon was
    // tapped.
    list[std::size_t(i)].store_id = "com.sprout.app" + std::to_string(i);
    list[std::size_t(i)].icon_name = "moregame_app" + std::to_string(i) + ".png";
    list[std::size_t(i)].sprite = engine::Sprite::Create(std::make_shared<engine::Texture2D>(4, 4),
                                                         {0, 0, 4, 4}, {0.5f, 0.5f});
  }
  sdk->moregameList = list;
  // Both files have to exist before the script runs, as its third step loads them by these paths.
  WriteFile(packageDir, "ui/a.png", engine::EncodeToPNG(engine::Texture2D(3, 3)));
  WriteFile(packageDir, "ui/b.png", engine::EncodeToPNG(engine::Texture2D(5, 5)));
  std::string error;
  // The first tap comes at 0.5 s, before the button is made at 1 s: it must log its reason and let
  // the script go on.
  auto script = AdScript::Parse(R"({"steps": [
      {"after": 0.5, "tap": "moregame"},
      {"at": 1, "call": "ShowMoreGameBtn"},
      {"at": 1, "pictures": ["ui/a.png", "ui/b.png", "ui/a.png"]},
      {"after": 0, "wait": "moregame_icons", "count": 2, "within": 20},
      {"after": 0.5, "tap": "moregame"}]})",
                                &error);
  ASSERT_TRUE(script) << error;
  engine::TaskHandle h = Runner()->StartCoroutine(AdScript::Run(*script));
  ASSERT_TRUE(RunUntil([&] { return !h.IsRunning(); }, 30));
  EXPECT_LOGGED("AdScript: tap moregame: no more-games button on screen");
  EXPECT_LOGGED("AdScript: ShowMoreGameBtn");
  // Progress goes by distinct urls and the final count by images. With a.png listed twice, the
  // first of 2 urls gives 50% and the second 100%, while 3 of 3 pictures are shown.
  EXPECT_LOGGED("AdScript: pictures: 3 images, 2 urls");
  EXPECT_LOGGED("AdScript: pictures: 50%");
  EXPECT_LOGGED("AdScript: pictures: 100%");
  EXPECT_LOGGED("AdScript: pictures shown: 3 of 3");
  EXPECT_LOGGED("AdScript: saw 2 more-games icons");
  EXPECT_LOGGED("AdScript: tap moregame");
  // The second icon shown (position 1) was on screen when the tap came.
  EXPECT_LOGGED(
      "openApplicationMarket:market://details?id=com.sprout.app1&referrer=utm_source%3Dmoregame"
      "%26utm_medium%3Dmoregame%26utm_campaign%3Dmg_app1");
  int clicks = 0;
  // Two taps are in the script, but the early one found no button and must not count as a click.
  for (const auto& e : AnalyticsManager::eventList()) clicks += e.eventName == "button_click";
  EXPECT_EQ(clicks, 1);
  engine::GameObject* button = engine::GameObject::Find(MoreGameButton::kTemplate);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->parent()->name, "[PromotionCanvas]");
}

}  // namespace
}  // namespace sprout
