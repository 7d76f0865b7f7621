/*
 * Drives the self-promotion view through SDKManager::ShowAds with simulated networks, files and
 * time, and checks answers, sent events, logs and the view's state. A test fills the entry list
 * with StartPromotions, asks with Show, waits with Playing and then taps controls or lets time
 * run. Answers gather in one vector, so its length also shows that a request was answered exactly
 * once. Event checks take SentCount as a mark and look only at what was sent after it.
 */
#include "sprout/ads/vitial_manager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "sprout/ads/network_ads_fixture.h"
#include "sprout/assets/audio_manager.h"
#include "sprout/engine/core/random.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/engine/media/video_player.h"
#include "sprout/engine/scene/raw_image.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/screen.h"
#include "sprout/engine/scene/ui_elements.h"
#include "sprout/platform/interface_manager.h"

namespace sprout {
namespace {

class VitialManagerTest : public testing::NetworkAdsTest {
 protected:
  // The manager without network units: every request goes to the self-promotion view.
  void StartPromotions(std::vector<VitialStruct> entries) {
    // The one adapter is reported as not ready, which leaves the request to the self-promotion
    // view.
    sim.adapters = {{"com.google.android.gms.ads.MobileAds", {host::AdapterState::NotReady, ""}}};
    Start();
    // The list is set after Start, because m is ready only then and the test's entries should be
    // the ones in force.
    m->vitialList = std::move(entries);
  }
  void StartPromotions(std::function<std::vector<VitialStruct>()> make) {
    sim.adapters = {{"com.google.android.gms.ads.MobileAds", {host::AdapterState::NotReady, ""}}};
    Start();
    // The function is called after Start, so it can use m->fileDir to write or replace promotion
    // files. Use this form for entries that need files.
    m->vitialList = make();
  }
  // Asks for an ad; answers land in `answers`.
  void Show(AdsType type, const std::string& reason = "level_end") {
    // The callback captures the fixture, so it can still answer while frames run later in the
    // test.
    m->ShowAds(type, reason, [this](bool r) { answers.push_back(r); });
  }
  bool Playing() {
    // OnPrepared turns the badge on when playback begins, which makes it the sign to wait for.
    // Active() is asked anew at each check, since the view may close while waiting.
    return RunUntil([] {
      return VitialManager::Active() && VitialManager::Active()->ad &&
             VitialManager::Active()->ad->activeSelf();
    });
  }
  static engine::Button* Control(const std::string& name) {
    VitialManager* v = VitialManager::Active();
    // Null without a view or without such a control, so tests that click directly first make sure
    // that a view is up.
    if (!v) return nullptr;
    engine::GameObject* go = v->gameObject()->FindChild(name);
    if (!go) {
      // Controls move under the end picture in the end-image phase.
      if (engine::GameObject* picture = v->gameObject()->FindChild("AdImage"))
        go = picture->FindChild(name);
    }
    return go ? go->GetComponent<engine::Button>() : nullptr;
  }

  std::vector<bool> answers;
};

TEST_F(VitialManagerTest, OnAndroidTheVideoPlaysThenTheTapOpensTheStoreAndTheCloseButtonCloses) {
  // The numbers are the rank and the allowance; they return in the log lines as "0 2 3", after the
  // index.
  StartPromotions([&] { return std::vector<VitialStruct>{Entry("promo_a", 2, 3)}; });
  const std::size_t before = SentCount();
  Show(AdsType::INTERSTITIAL);
  // The view exists as soon as Show returns, before a single frame has run.
  VitialManager* view = VitialManager::Active();
  ASSERT_NE(view, nullptr);
  EXPECT_LOGGED("SDKManage Video list Start: 0 2 3");
  EXPECT_LOGGED("SDKManage Video Random: 0 2 3");
  EXPECT_LOGGED("SDKManage Video Play: " + m->fileDir + "/vitial/promo_a.mp4");
  // Nothing is reported as shown while the video prepares.
  EXPECT_EQ(Sent(before), std::vector<std::string>{"interstitial_ads_placement"});
  view->GotoStore();  // before the video started: nothing happens
  EXPECT_FALSE(HasLog("SDKManage Video GotoStore: com.sprout.promo_a"));

  ASSERT_TRUE(Playing());
  EXPECT_TRUE(view->videoPlayer->isPlaying());
  // The texture began at 128x128 and took the video's size when it was prepared.
  EXPECT_EQ(view->renderTexture()->width, 1280);
  EXPECT_EQ(view->renderTexture()->height, 720);
  EXPECT_EQ(Sent(before),
            (std::vector<std::string>{"interstitial_ads_placement", "ads_showed",
                                      "interstitial_ads_showed", "tavo_vitial_video_showed"}));
  EXPECT_EQ(Param("tavo_vitial_video_showed", "name"), "promo_a-rank2");
  EXPECT_FALSE(view->closeleft->activeSelf());
  // Slightly more than the 5 s wait, so the control is due.
  RunFor(5.05);
  EXPECT_TRUE(view->closeleft->activeSelf());
  EXPECT_TRUE(view->videoPlayer->isPlaying()) << "the 6 s video repeats until the user acts";
  // About 7 s after the start, past the end of the 6 s video, so playing now means it began again.
  RunFor(2);
  EXPECT_TRUE(view->videoPlayer->isPlaying());

  Control("Video")->Click();
  EXPECT_LOGGED("SDKManage Video GotoStore: com.sprout.promo_a");
  EXPECT_LOGGED("openApplicationMarket:market://details?id=com.sprout.promo_a&referrer=video");
  EXPECT_FALSE(view->videoPlayer->gameObject()->activeSelf());
  EXPECT_TRUE(view->btnClose->activeSelf());
  // GotoStore moves the button under the picture, and the offset of -60 is then measured there.
  EXPECT_EQ(view->btnClose->parent(), view->adImage->gameObject());
  EXPECT_EQ(engine::RectTransform::Of(view->btnClose.get())->anchoredPosition.x, -60);
  EXPECT_EQ(view->adImage->color.a, 1);
  EXPECT_FALSE(view->closeleft->GetComponent<engine::Image>()->enabled());
  // The first tap only changes the phase; the requester hears nothing until the view closes.
  EXPECT_TRUE(answers.empty());

  const std::size_t tapped = SentCount();
  Control("BtnClose")->Click();
  EXPECT_EQ(answers, std::vector<bool>{true});
  EXPECT_EQ(Sent(tapped), (std::vector<std::string>{"tavo_vitial_image_closed", "ads_closed",
                                                    "interstitial_ads_closed"}));
  // Closed views are no longer active at once, but the object itself is gone only after the next
  // frame.
  EXPECT_EQ(VitialManager::Active(), nullptr);
  RunFrames(1);
  EXPECT_EQ(engine::GameObject::Find(VitialManager::kTemplate), nullptr);
}

TEST_F(VitialManagerTest, TheSecondTapOnThePromotionOpensTheImageLinkAndCloses) {
  StartPromotions([&] { return std::vector<VitialStruct>{Entry("promo_a", 1, 3)}; });
  Show(AdsType::REWARDED);
  ASSERT_TRUE(Playing());
  Control("Video")->Click();
  // The mark is taken after the first tap, so only the events of the second tap are compared.
  const std::size_t tapped = SentCount();
  // btnClose is active by now, which sends this tap down the closing branch of GotoStore.
  Control("AdImage")->Click();
  EXPECT_LOGGED(
      "openApplicationMarket:https://play.google.com/store/apps/details?id=com.sprout.promo_a");
  EXPECT_EQ(answers, std::vector<bool>{true});
  auto sent = Sent(tapped);
  EXPECT_EQ(sent.front(), "back_to_game_after_ads_out_app");
  EXPECT_EQ(sent[1], "tavo_vitial_image_clicked");
  // A substitute for a rewarded ad that closed normally counts as rewarded.
  EXPECT_EQ(Param("ads_closed", "ad_rewarded"), "yes");
  EXPECT_EQ(sent.back(), "reward_ads_closed");
}

TEST_F(VitialManagerTest, TheLowestRankWinsAndTiesAreDrawnEvenly) {
  std::map<int, int> chosen;
  // Forty seeds give each of the two tied entries about twenty wins. Asking for at least ten
  // leaves room for chance and still catches a lopsided draw.
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    // Each round begins with a new setup, so no view from the round before stands in the way.
    SetUp();
    StartPromotions([&] {
      return std::vector<VitialStruct>{Entry("two", 2, 5), Entry("one_a", 1, 5),
                                       Entry("one_b", 1, 5), Entry("zero", 0, 5, /*files=*/false)};
    });
    // Seeded right before the request, so random numbers used during the start cannot shift the
    // draw.
    engine::Random::InitState(seed);
    Show(AdsType::INTERSTITIAL);
    ASSERT_NE(VitialManager::Active(), nullptr);
    ++chosen[VitialManager::Active()->selectIndex];
    if (seed == 1) {
      // Entry 0 leads with rank 2, entry 1 takes over with rank 1, and entry 2 ties, logged as
      // index 2, rank 1, count 2, allowance 5. Entry 3 has the lowest rank but no files, so it is
      // not logged.
      EXPECT_LOGGED("SDKManage Video list Start: 0 2 5");
      EXPECT_LOGGED("SDKManage Video list Start: 1 1 5");
      EXPECT_LOGGED("SDKManage Video list: 2 1 2 5");
      // The same seed picks the same one.
      const int first = VitialManager::Active()->selectIndex;
      SetUp();
      StartPromotions([&] {
        return std::vector<VitialStruct>{Entry("two", 2, 5), Entry("one_a", 1, 5),
                                         Entry("one_b", 1, 5), Entry("zero", 0, 5, false)};
      });
      engine::Random::InitState(seed);
      Show(AdsType::INTERSTITIAL);
      EXPECT_EQ(VitialManager::Active()->selectIndex, first);
    }
  }
  // Indexes that were never chosen read as 0, because the map creates them on access.
  EXPECT_EQ(chosen[0], 0);
  EXPECT_EQ(chosen[3], 0);
  EXPECT_GE(chosen[1], 10);
  EXPECT_GE(chosen[2], 10);
}

TEST_F(VitialManagerTest, TheAllowanceCountsDownAndNineThousandNineHundredNinetyNineNeverDoes) {
  StartPromotions([&] {
    // 10000 lies above the limit of 9999, so that entry should stay untouched; the other allows a
    // single show.
    return std::vector<VitialStruct>{Entry("once", 1, 1), Entry("always", 2, 10000)};
  });
  Show(AdsType::INTERSTITIAL);
  ASSERT_TRUE(Playing());
  EXPECT_EQ(VitialManager::Active()->selectIndex, 0);
  // The default of -1 tells a stored 0 from a value that was never written.
  EXPECT_EQ(engine::PlayerPrefs::GetInt("vitialLeftFrequency0", -1), 0);
  EXPECT_EQ((*m->vitialList)[0].leftFrequency, 0);
  // No frame runs before the next request, so this also shows that a closed view does not block a
  // new one.
  VitialManager::Active()->OnClose();
  for (int i = 0; i < 3; ++i) {
    Show(AdsType::INTERSTITIAL);
    ASSERT_TRUE(Playing());
    EXPECT_EQ(VitialManager::Active()->selectIndex, 1) << "the used-up entry is no longer eligible";
    VitialManager::Active()->OnClose();
    RunFrames(1);
  }
  EXPECT_EQ((*m->vitialList)[1].leftFrequency, 10000);
  // An unlimited entry writes no counter at all.
  EXPECT_FALSE(engine::PlayerPrefs::HasKey("vitialLeftFrequency1"));
}

TEST_F(VitialManagerTest, NoEligibleEntryClosesAtOnceWithFalse) {
  StartPromotions([&] {
    // Each entry fails for a different reason: one has no allowance left, the other has no files.
    return std::vector<VitialStruct>{Entry("spent", 1, 0), Entry("missing", 0, 5, false)};
  });
  const std::size_t before = SentCount();
  Show(AdsType::REWARDED);
  // The answer is there without any frame having run.
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(Sent(before), (std::vector<std::string>{"reward_ads_placement", "ads_show_failed",
                                                    "reward_ads_show_failed"}));
  // Nothing went wrong with a video or picture, so no reason was set before the close.
  EXPECT_EQ(Param("reward_ads_show_failed", "failed_reason"), "");
}

TEST_F(VitialManagerTest, AWideViewPutsTheBadgeAt35Minus35) {
  // The ratios are 2.22 and 1.78, one on each side of the limit of 2 at which the badge moves.
  for (auto [w, h, moved] : {std::tuple{2400, 1080, true}, {1920, 1080, false}}) {
    SetUp();
    // Set before the request, because the view measures itself when the end image and the video
    // are fitted.
    engine::Screen::SetResolution(w, h);
    StartPromotions(
        [&] { return std::vector<VitialStruct>{Entry("promo", 1, 3, true, 1920, 1080)}; });
    Show(AdsType::INTERSTITIAL);
    ASSERT_TRUE(Playing());
    VitialManager* view = VitialManager::Active();
    engine::Vector2 at = engine::RectTransform::Of(view->ad.get())->anchoredPosition;
    EXPECT_EQ(at.x == 35 && at.y == -35, moved) << w << "x" << h;
    // The video covers the view: scaled by the larger ratio.
    const float scale = std::max(float(w) / 1920, float(h) / 1080);
    EXPECT_FLOAT_EQ(view->videoImage->rectTransform()->localScale.x, scale);
    // The end image fits inside it: scaled by the smaller ratio.
    EXPECT_FLOAT_EQ(view->adImage->rectTransform()->localScale.x,
                    std::min(float(w) / 400, float(h) / 300));
  }
}

TEST_F(VitialManagerTest, AVideoThatFailsOrHasNoSizeClosesWithFalseAndIsNeverReportedShown) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"truncated", engine::BuildMp4(6, 640, 360).substr(0, 60)},
      {"no size", engine::BuildMp4(6, 0, 0)},
      {"not a video", "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // The answers belong to the fixture object and are cleared by hand, or the wait below would
    // end at once with the last case's answer.
    answers.clear();
    StartPromotions([&] {
      VitialStruct v = Entry("promo", 1, 3);
      // Written after Entry, so these bytes are the ones found under the entry's video name.
      WriteFile(std::filesystem::path(m->fileDir) / "vitial", "promo.mp4", c.bytes);
      return std::vector<VitialStruct>{v};
    });
    const std::size_t before = SentCount();
    Show(AdsType::REWARDED);
    // Reading the file takes frames, so unlike an empty choice this failure is not known when Show
    // returns.
    ASSERT_TRUE(RunUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<bool>{false});
    auto sent = Sent(before);
    EXPECT_EQ(Count(sent, "reward_ads_showed"), 0);
    EXPECT_EQ(sent.back(), "reward_ads_show_failed");
    // The player's error handler and the size check in OnPrepared use the same reason, so one
    // expectation fits all cases.
    EXPECT_EQ(Param("reward_ads_show_failed", "failed_reason"), "video_failed");
    EXPECT_EQ((*m->vitialList)[0].leftFrequency, 3) << "a show that never played is not counted";
    EXPECT_EQ(VitialManager::Active(), nullptr);
  }
}

TEST_F(VitialManagerTest, AVideoNotPreparedWithinFiveSecondsClosesWithFalse) {
  StartPromotions([&] { return std::vector<VitialStruct>{Entry("promo", 1, 3)}; });
  // Every worker busy: the container read (a slow disk) does not finish in time.
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu; the workers read it under that lock and sleep until it is true.
  bool release = false;
  std::vector<std::shared_ptr<engine::ThreadPool::Job>> blockers;
  // One job for each worker fills the shared pool, so background work asked for later has to
  // queue.
  for (int i = 0; i < engine::ThreadPool::Shared().size(); ++i)
    blockers.push_back(engine::ThreadPool::Shared().Submit([&] {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return release; });
    }));
  Show(AdsType::INTERSTITIAL);
  // The two checks stand at 4.9 s and 5.1 s, just before and just after the limit of 5 s.
  RunFor(4.9);
  EXPECT_TRUE(answers.empty());
  RunFor(0.2);
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(Param("interstitial_ads_show_failed", "failed_reason"), "video_timeout");
  {
    // Changed under the lock, so a worker between its test and its sleep cannot miss the change.
    // The lock is dropped before the wake-up, so the workers need not wait for it.
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  // The jobs hold references to the local mutex, condition and flag, so they must finish before
  // this test returns.
  for (auto& j : blockers) j->Wait();
  RunFor(1);  // the late preparation finds the view gone
  // Still one answer: the work that finishes late must not answer again.
  EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST_F(VitialManagerTest, AnEndImageThatDoesNotDecodeFailsAndIsDropped) {
  StartPromotions([&] {
    VitialStruct v = Entry("promo", 1, 3);
    // Replaces the picture under the entry's image name with text that cannot be decoded.
    WriteFile(std::filesystem::path(m->fileDir) / "vitial", "promo.png", "not a picture");
    return std::vector<VitialStruct>{v};
  });
  Show(AdsType::INTERSTITIAL);
  ASSERT_TRUE(RunUntil([&] { return !answers.empty(); }));
  EXPECT_EQ(answers, std::vector<bool>{false});
  // The flag keeps the entry from being chosen in this run, and the removed file leaves room for a
  // new download.
  EXPECT_FALSE((*m->vitialList)[0].image_exist);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(m->fileDir) / "vitial/promo.png"));
}

TEST_F(VitialManagerTest, ClosingRestoresTheVolumesInForceBeforeMuting) {
  StartPromotions([&] { return std::vector<VitialStruct>{Entry("promo", 1, 3)}; });
  AudioManager* audio = AudioManager::Instance();
  // Two values that differ from each other and from the default 1 would show a mix-up or a return
  // to defaults.
  audio->set_volume(0.4f);
  audio->set_bgMusicVolume(0.7f);
  Show(AdsType::INTERSTITIAL);
  ASSERT_TRUE(Playing());
  EXPECT_EQ(audio->volume(), 0);
  EXPECT_EQ(audio->bgMusicVolume(), 0);
  // The tap moves on to the end image without touching the sound; the close button then brings it
  // back.
  Control("Video")->Click();
  Control("BtnClose")->Click();
  EXPECT_FLOAT_EQ(audio->volume(), 0.4f);
  EXPECT_FLOAT_EQ(audio->bgMusicVolume(), 0.7f);

  // A view that never played leaves the volumes alone.
  audio->set_volume(0.3f);
  // The list is set but empty, so the view closes before Mute. Restoring without that check would
  // set the volume to the saved default of 1 instead of 0.3.
  m->vitialList = std::vector<VitialStruct>{};
  Show(AdsType::INTERSTITIAL);
  EXPECT_FLOAT_EQ(audio->volume(), 0.3f);
}

TEST_F(VitialManagerTest, OneViewAtATimeAndAViewDestroyedFromOutsideStillAnswers) {
  StartPromotions([&] { return std::vector<VitialStruct>{Entry("promo", 1, 3)}; });
  Show(AdsType::INTERSTITIAL);
  ASSERT_TRUE(Playing());
  // Refused because a view is active; the first request stays open, so the one answer so far
  // belongs to this call.
  Show(AdsType::REWARDED);
  EXPECT_EQ(answers, std::vector<bool>{false});
  // Destruction happens inside this call, so OnDestroy has answered the first request before the
  // next line. No frames are needed.
  engine::DestroyImmediate(VitialManager::Active()->gameObject());
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));
  // The show had muted the game, and the volume before it was 1.
  EXPECT_FLOAT_EQ(AudioManager::Instance()->volume(), 1);
}

TEST_F(VitialManagerTest, TheLeftControlAppearsAfterFiveSecondsAndCloses) {
  StartPromotions([&] { return std::vector<VitialStruct>{Entry("promo", 1, 3)}; });
  Show(AdsType::INTERSTITIAL);
  ASSERT_TRUE(Playing());
  // Click reports whether the press was taken; the control can be found while inactive but does
  // not respond.
  EXPECT_FALSE(Control("CloseLeft")->Click()) << "inactive until the timer runs out";
  RunFor(5.05);
  EXPECT_TRUE(Control("CloseLeft")->Click());
  // Closing early with this control still counts as shown.
  EXPECT_EQ(answers, std::vector<bool>{true});
}

TEST_F(VitialManagerTest, OnIosTheClipShowsAndAfterTenSecondsTheStoreOverlayTakesOver) {
  engine::Application::settings().platform = engine::RuntimePlatform::IPhonePlayer;
  StartPromotions([&] {
    VitialStruct v = Entry("promo", 1, 3);
    // With "0" the timer shows the clip when playback starts and GotoStore closes it again.
    v.pre_order = "0";
    return std::vector<VitialStruct>{v};
  });
  Show(AdsType::INTERSTITIAL);
  ASSERT_TRUE(Playing());
  VitialManager* view = VitialManager::Active();
  // Just short of the 10 s that iOS waits, and well past the end of the 6 s video.
  RunFor(9.9);
  EXPECT_FALSE(view->btnClose->activeSelf());
  EXPECT_FALSE(view->videoPlayer->isPlaying()) << "on iOS the 6 s video does not repeat";
  // Brings the time to 10.1 s; nobody taps, so the phase change comes from the timer alone.
  RunFor(0.2);
  EXPECT_TRUE(view->closeleft->activeSelf());
  EXPECT_TRUE(view->btnClose->activeSelf()) << "the timer went to the end-image phase";
  EXPECT_LOGGED("SDKManage Video GotoStore: com.sprout.promo");
  // The iOS branch shows the store overlay and does not open the market link.
  EXPECT_FALSE(HasLog("openApplicationMarket:market://details?id=com.sprout.promo&referrer=video"));
}

TEST_F(VitialManagerTest, WithoutAnAppliedConfigurationTheRequestFailsAtOnce) {
  StartPromotions(std::vector<VitialStruct>{});
  // An unset list is not the same as an empty one: CreateVitialAd then answers without building a
  // view and gives the reason itself.
  m->vitialList.reset();
  Show(AdsType::INTERSTITIAL);
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(Param("interstitial_ads_show_failed", "failed_reason"), "loaded_failed");
  EXPECT_EQ(Param("interstitial_ads_show_failed", "ads_id"), m->tavo_ads_id);
}

TEST_F(VitialManagerTest, OnlyMarketAndHttpsLinksAreOpened) {
  StartPromotions([&] {
    VitialStruct v = Entry("promo", 1, 3);
    // Changed after Entry filled it in; the rest of the entry stays playable, so the link is the
    // only thing that can be refused.
    v.video_click_url = "intent://evil#Intent;end";
    return std::vector<VitialStruct>{v};
  });
  Show(AdsType::INTERSTITIAL);
  ASSERT_TRUE(Playing());
  Control("Video")->Click();
  EXPECT_FALSE(HasLog("openApplicationMarket:intent://evil#Intent;end"));
  EXPECT_LOGGED(
      "openApplicationMarket refused (not a market:// or https:// link): intent://evil#Intent;end");
  // The last link has its scheme in capitals, so the check must not depend on letter case.
  for (const char* ok :
       {"market://details?id=a", "https://play.google.com/x", "HTTPS://play.google.com/y"}) {
    InterfaceManager::openApplicationMarket(ok);
    EXPECT_LOGGED(std::string("openApplicationMarket:") + ok);
  }
  // The first link names the same host as an accepted one and differs in having plain http, so the
  // scheme alone decides. The empty string covers an entry without a link.
  for (const char* bad :
       {"http://play.google.com/x", "file:///etc/passwd", "javascript:alert(1)", ""}) {
    InterfaceManager::openApplicationMarket(bad);
    EXPECT_FALSE(HasLog(std::string("openApplicationMarket:") + bad)) << bad;
  }
}

}  // namespace
}  // namespace sprout
