// Golden pictures: the screens a player sees, rendered and compared with checked-in PNGs in
// golden/. A layout, colour or text change shows up as a failing picture; the picture that was
// rendered is left in golden-actual/ (in the test's working directory) to look at. When the
// change is meant, tools/sprout/regenerate_goldens.sh rewrites the PNGs.
//
// Tolerance: fonts and rounding may move a few edge pixels by a little, so a picture passes when
// at most 0.05 % of its pixels differ by more than 40 in a channel and the PSNR is 35 dB or
// more. Moving the loading text by 4 pixels already fails (0.12 % of the launch page differs).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "examples/game_module/game_scene.h"
#include "sprout/ads/network_ads_fixture.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/media/video_player.h"
#include "sprout/engine/render/canvas_renderer.h"
#include "sprout/engine/render/font.h"
#include "sprout/engine/render/png.h"
#include "sprout/engine/scene/event_system.h"
#include "sprout/engine/scene/screen.h"
#include "sprout/engine/scene/tween.h"
#include "sprout/engine/scene/ui.h"
#include "sprout/engine/testing/fake_web.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/host/desktop_activity.h"
#include "sprout/host/mobile_ads.h"
#include "sprout/launch/identification.h"
#include "sprout/launch/launch_page_manager.h"
#include "sprout/launch/policy_gate.h"
#include "sprout/platform/event_tip_manager.h"
#include "tools/sprout/scene_file.h"
#include "tools/sprout/ui_command.h"

namespace sprout {
namespace {

namespace fs = std::filesystem;
using sprout::engine::render::Surface;

fs::path GoldenDir() { return fs::path(__FILE__).parent_path() / "golden"; }

// Renders the scene and compares it with golden/<name>.png (or rewrites that file when
// SPROUT_REGENERATE_GOLDENS is set).
void CheckGolden(const std::string& name) {
  SCOPED_TRACE(name);
  if (!engine::render::Font::Default())
    GTEST_SKIP() << "the UI fonts are not installed (./dev setup)";
  Surface actual(engine::Screen::width, engine::Screen::height);
  engine::render::CanvasRenderer renderer;
  renderer.Render(actual);
  const fs::path golden = GoldenDir() / (name + ".png");
  if (std::getenv("SPROUT_REGENERATE_GOLDENS")) {
    ASSERT_TRUE(engine::WriteFileAtomic(golden, engine::render::EncodePng(actual)).ok()) << golden;
    std::printf("wrote %s\n", golden.string().c_str());
    return;
  }
  auto bytes = engine::ReadFile(golden);
  ASSERT_TRUE(bytes) << "no golden picture " << golden
                     << " (run tools/sprout/regenerate_goldens.sh)";
  Surface expected;
  std::string error;
  ASSERT_TRUE(engine::render::DecodePng(*bytes, &expected, &error)) << golden << ": " << error;
  engine::render::PictureDiff d = engine::render::Compare(actual, expected, 40);
  const bool ok = d.sameSize && d.differingFraction <= 0.0005 && d.psnr >= 35;
  if (!ok) {
    fs::path out = fs::absolute("golden-actual") / (name + ".png");
    (void)engine::WriteFileAtomic(out, engine::render::EncodePng(actual));
    ADD_FAILURE() << name << " differs from " << golden << ": " << d.differing << " pixels ("
                  << d.differingFraction * 100 << " %) differ by more than 40, PSNR " << d.psnr
                  << " dB, size " << (d.sameSize ? "same" : "different") << "; rendered: " << out;
  }
}

class GoldenPictures : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine::Application::settings().platform = engine::RuntimePlatform::Android;
    engine::testing::FakeWeb::Install();  // nothing of the launch leaves the machine
    host::AndroidActivity::SetCurrent(std::make_shared<host::DesktopActivity>());
  }

  // The launch page as it shows right after start, with its bar at `fill`.
  LaunchPageManager* LaunchPage(int width, int height, float fill,
                                engine::SystemLanguage language = engine::SystemLanguage::English) {
    engine::Screen::SetResolution(width, height);
    engine::Application::settings().language = language;
    LaunchPageManager* page = BuildLaunchScene();
    RunFrames(1);  // the start routine lays the page out for the screen and language
    SetFill(page, fill);
    return page;
  }
  static void SetFill(LaunchPageManager* page, float fill) {
    engine::tween::Kill(page->progress.get(), false);
    page->progress->set_fillAmount(fill);
  }

  void Check(const std::string& name) { CheckGolden(name); }
};

TEST_F(GoldenPictures, LaunchPageAtItsProgressSteps) {
  LaunchPageManager* page = LaunchPage(1280, 720, 0);
  Check("launch-0");
  SetFill(page, 0.5f);
  Check("launch-50");
  SetFill(page, 1);
  Check("launch-100");
}

TEST_F(GoldenPictures, LaunchPageOnAPhoneInChinese) {
  LaunchPage(2400, 1080, 0.5f, engine::SystemLanguage::ChineseSimplified);
  Check("launch-50-phone-zh");
}

TEST_F(GoldenPictures, LaunchPageOnATablet) {
  LaunchPage(2048, 1536, 0.5f);
  Check("launch-50-tablet");
}

TEST_F(GoldenPictures, ConsentDialogsOverTheLaunchPage) {
  LaunchPageManager* page = LaunchPage(1280, 720, 0.2f);
  engine::GameObject* gate = engine::GameObject::Instantiate(PolicyGate::kTemplateName);
  ASSERT_NE(gate, nullptr);
  RunFor(PolicyGate::kAnimationSeconds + 0.1);  // the panel has grown to its full size
  SetFill(page, 0.2f);
  Check("consent-policy");

  engine::Destroy(gate);
  engine::GameObject* id = engine::GameObject::Instantiate(Identification::kTemplateName);
  ASSERT_NE(id, nullptr);
  RunFor(PolicyGate::kAnimationSeconds + 0.1);
  SetFill(page, 0.2f);
  Check("consent-identification");
}

TEST_F(GoldenPictures, DiagnosticsTipOverTheLaunchPage) {
  LaunchPageManager* page = LaunchPage(1280, 720, 0.4f);
  EventTipManager* tips = EventTipManager::Instance();
  ASSERT_NE(tips, nullptr);
  tips->CreateTip(
      "resource_loading_finish(unzip:success)(time_spent:3)(api_network_status:available)");
  tips->CreateTip("second tip stays hidden until the first is tapped");
  RunFor(0.3);  // the tip has faded in
  SetFill(page, 0.4f);
  Check("tip");
}

// The simulated SDK's rewarded ad on screen, over the launch page, after the user's tap.
TEST_F(GoldenPictures, TheSimulatedSdksAdCard) {
  LaunchPageManager* page = LaunchPage(1280, 720, 1);
  host::MobileAds::Settings sim;
  sim.initLatency = 0;
  sim.defaults.loadLatency = 0;
  sim.defaults.onScreen = 5;
  sim.defaults.click = true;
  host::MobileAds::Configure(sim);
  host::MobileAds::Initialize([](const host::InitializationStatus&) {});
  std::shared_ptr<host::RewardedAd> ad;
  host::RewardedAd::Load("ca-app-pub-3940256099942544/5224354917", {},
                         [&](std::shared_ptr<host::RewardedAd> loaded,
                             std::optional<host::AdError>) { ad = std::move(loaded); });
  ASSERT_TRUE(ad);
  ad->Show([](host::Reward) {});
  RunFor(2.6);  // tapped at 2.5 s; 2.4 s to go
  SetFill(page, 1);
  EXPECT_TRUE(host::MobileAds::adOnScreen());
  Check("sdk-ad-card");
  RunFor(2.5);
  EXPECT_FALSE(host::MobileAds::adOnScreen());
  EXPECT_EQ(engine::GameObject::Find("[SimulatedAd]"), nullptr) << "the card goes with the ad";
}

// The sample game's own screen after the hand-over, over the finished launch page.
TEST_F(GoldenPictures, TheSampleGamesOwnScreen) {
  LaunchPageManager* page = LaunchPage(1280, 720, 1);
  engine::GameObject* game = engine::GameObject::Create("GameLogic");
  sample_game::Scene scene = sample_game::BuildScene(game, "GameLogic");
  sample_game::SetPlays(scene, 3);
  sample_game::SetDoing(scene, "downloading the sub-app racer");
  RunFrames(1);
  SetFill(page, 1);
  Check("game-scene");
}

TEST_F(GoldenPictures, ADraggedItemOverItsBasket) {
  // The `sprout ui` basket scene: the apple pressed and carried over the basket, not yet let go.
  tools::ui::Script script;
  using A = engine::EventSystem::Action;
  script.steps = {{10, A::Press, {200, 300}},
                  {12, A::Move, {260, 310}},
                  {14, A::Move, {400, 320}},
                  {16, A::Move, {560, 310}},
                  {18, A::Move, {600, 300}},
                  // Once it has caught up with the pointer, a small move reports what it is over.
                  {30, A::Move, {602, 302}},
                  {32, A::Move, {600, 300}}};
  script.frames = 40;
  tools::ui::RunView view;
  view.finish = [this] { Check("drag-over-basket"); };
  tools::ui::SceneFile basket;
  std::string error;
  ASSERT_TRUE(
      tools::ui::LoadSceneFile(SPROUT_SOURCE_DIR "/examples/ui/basket.json", &basket, &error))
      << error;
  std::string transcript = tools::ui::Run(basket, script, &view);
  EXPECT_NE(transcript.find("\"OnHover\""), std::string::npos) << "the apple is over the basket:\n"
                                                               << transcript;
}

// The self-promotion view over a game screen: a frame of the demo's promotion video (its frame at
// 0.5 s, decoded) and, after a tap, the end image with its close button.
class GoldenPromotion : public testing::NetworkAdsTest {
 protected:
  std::vector<bool> answers;  // outlives the view, which answers when it is torn down
};

TEST_F(GoldenPromotion, TheSelfPromotionVideoAndItsEndImage) {
  engine::Screen::SetResolution(1280, 720);
  sim.adapters = {{"com.google.android.gms.ads.MobileAds", {host::AdapterState::NotReady, ""}}};
  Start();
  VitialStruct entry = Entry("promo_a", 1, 3);
  // An end picture with something to see: four coloured bands and a frame.
  engine::Texture2D picture(400, 300);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) {
      const bool frame = x < 12 || y < 12 || x >= 388 || y >= 288;
      const engine::Color32 bands[4] = {
          {70, 160, 90, 255}, {250, 200, 60, 255}, {240, 110, 70, 255}, {90, 140, 230, 255}};
      picture.SetPixel32(x, y, frame ? engine::Color32(255, 255, 255, 255) : bands[x / 100]);
    }
  WriteFile(std::filesystem::path(m->fileDir) / "vitial", entry.image_name,
            engine::EncodeToPNG(picture));
  const fs::path demoClip =
      fs::path(__FILE__).parent_path() / "../../examples/ads/promo_garden.mp4";
  WriteFile(std::filesystem::path(m->fileDir) / "vitial", entry.video_name, ReadFile(demoClip));
  m->vitialList = {entry};
  // Decoding is seen in the frame after it was asked for, so the frame on screen at a given
  // time is always the same one.
  engine::ThreadPool::Shared().SetFrameSynchronous(true);
  m->ShowAds(AdsType::INTERSTITIAL, "level_end", [&](bool r) { answers.push_back(r); });
  ASSERT_TRUE(RunUntil(
      [] { return VitialManager::Active() && VitialManager::Active()->ad->activeSelf(); }));
  ASSERT_TRUE(RunUntil([] { return VitialManager::Active()->videoPlayer->frameTime() == 0.5; }));
  CheckGolden("selfpromo-video");

  VitialManager* view = VitialManager::Active();
  view->videoPlayer->gameObject()->GetComponent<engine::Button>()->Click();  // the tap on the video
  RunFrames(2);
  CheckGolden("selfpromo-end-image");
  EXPECT_TRUE(answers.empty()) << "still on screen";
}

}  // namespace
}  // namespace sprout
