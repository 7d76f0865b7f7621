// An ad session on the real clock, the way the demo's third launch plays it: the network ad
// manager over the simulated SDK (callbacks on its own thread), a rewarded ad and an interstitial
// shown by the network, then a rewarded request without fill that the self-promotion view
// serves (a full-HD end picture decoded and a large full-HD H.264 video prepared and decoded
// while it plays, tapped at +2 s, closed at +4 s), and a BANNER request. Prints one line of
// figures:
//   result=<ok|timeout> answers=<n> longest_frame_ms=<ms> prepare_longest_ms=<ms>
//   show_longest_ms=<ms> frames=<n>
// longest_frame is the longest frame of the whole session; prepare_longest the longest between a
// self-promotion request and its video playing (picture decode, container read and scan, the
// first frame decoded); show_longest
// the longest frame that ran a show request or an answer. Target: every one <= 16 ms.
//
// usage: ad_session_bench_prog [--fps N] [--video-mb N]
//   --fps N       cap the frame rate as a game would (default 60; 0: uncapped)
//   --video-mb N  about the size of the promotion video (lossless H.264 made at start, its moov
//                 box after the media data; default 64)
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/ads_bench_world.h"
#include "sprout/ads/applovin_manager.h"
#include "sprout/ads/sdk_manager.h"
#include "sprout/ads/vitial_manager.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/media/texture.h"
#include "sprout/engine/media/video_player.h"
#include "sprout/engine/scene/ui_elements.h"
#include "sprout/engine/testing/video_fixture.h"
#include "sprout/host/android_activity.h"
#include "sprout/host/desktop_activity.h"
#include "sprout/host/mobile_ads.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using sprout::bench::ParseInt;

// A 1920 x 1080 picture of noise: as slow to decode as an end picture gets.
std::string Picture() {
  sprout::engine::Texture2D t(1920, 1080, sprout::engine::TextureFormat::RGBA32, false);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < t.pixels.size(); ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    t.pixels[i] = (i % 4 == 3) ? 255 : std::uint8_t(x);
  }
  return sprout::engine::EncodeToPNG(t);
}

// The video: full-HD H.264 of about `mb` MiB (lossless, so a few seconds make it large), as the
// muxer writes it: moov after the media data, streaming-unfriendly.
bool WriteVideo(const fs::path& path, int mb) {
  sprout::engine::testing::FixtureVideo spec;
  spec.width = 1920, spec.height = 1080, spec.fps = 30, spec.detailed = true, spec.crf = 0;
  spec.seconds = 0.5;
  if (!sprout::engine::testing::EncodeFixtureVideo(path, spec)) return false;
  const double perSecond = double(fs::file_size(path)) / spec.seconds;
  spec.seconds = std::clamp(double(std::uint64_t(mb) << 20) / perSecond, 0.5, 60.0);
  return bool(sprout::engine::testing::EncodeFixtureVideo(path, spec));
}

// Plays the session; `phase` says what the frame being timed was doing.
class Session : public sprout::engine::Component {
 public:
  int answers = 0;
  bool done = false;
  bool preparing = false, showing = false;

  sprout::engine::Task<> Run() {
    sprout::SDKManager* m = sprout::SDKManager::Instance();
    m->LoadRewardAds();
    while (!m->isRewardedReady) co_await sprout::engine::Seconds(0.02f);
    co_await Show(sprout::AdsType::REWARDED, "unlock_subapp", false);
    co_await sprout::engine::Seconds(0.5f);
    co_await Show(sprout::AdsType::INTERSTITIAL, "level_end", false);
    co_await sprout::engine::Seconds(0.5f);
    co_await Show(sprout::AdsType::REWARDED, "bonus", true);
    co_await sprout::engine::Seconds(0.5f);
    co_await Show(sprout::AdsType::BANNER, "menu", true);
    done = true;
  }

 private:
  sprout::engine::Task<> Show(sprout::AdsType type, std::string reason, bool promotion) {
    bool answered = false;
    showing = true;
    preparing = promotion;
    sprout::SDKManager::Instance()->ShowAds(type, reason, [this, &answered](bool) {
      answered = true;
      ++answers;
      showing = true;  // the frame that runs the answer counts as the show path
    });
    if (promotion) {
      // Timed polls, not a per-frame one: uncapped, a polled wait would spin the loop and the
      // figure would measure the scheduler's preemptions instead of this code.
      while (auto* v = sprout::VitialManager::Active()) {
        if (v->ad && v->ad->activeSelf()) break;
        co_await sprout::engine::Seconds(0.005f);
      }
      preparing = false;
      co_await sprout::engine::Seconds(2.0f);
      Tap(true);
      co_await sprout::engine::Seconds(2.0f);
      Tap(false);
    }
    while (!answered) co_await sprout::engine::Seconds(0.02f);
  }
  void Tap(bool promotion) {
    auto* v = sprout::VitialManager::Active();
    if (!v) return;
    sprout::engine::GameObject* go = promotion ? v->videoPlayer->gameObject() : v->btnClose.get();
    if (auto* b = go->GetComponent<sprout::engine::Button>()) {
      showing = true;
      b->Click();
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  int fps = 60, videoMb = 64;
  for (int i = 1; i < argc; ++i) {
    int* target = !std::strcmp(argv[i], "--fps")        ? &fps
                  : !std::strcmp(argv[i], "--video-mb") ? &videoMb
                                                        : nullptr;
    if (!target || i + 1 >= argc || !ParseInt(argv[++i], target)) {
      std::fprintf(stderr, "usage: ad_session_bench_prog [--fps N] [--video-mb N]\n");
      return 2;
    }
  }
  const fs::path root = sprout::bench::MakeTempRoot("sprout-bench-ads");
  if (root.empty()) {
    std::fprintf(stderr, "ad_session_bench_prog: cannot make a temporary folder\n");
    return 1;
  }
  const fs::path data = root / "data";
  fs::create_directories(data / "sdk/vitial");
  if (!WriteVideo(data / "sdk/vitial/promo.mp4", videoMb) ||
      !sprout::engine::WriteFileAtomic(data / "sdk/vitial/promo.png", Picture())) {
    std::fprintf(stderr, "ad_session_bench_prog: cannot write the media\n");
    return 1;
  }

  sprout::bench::ConfigureDevice(root, fps);

  sprout::host::MobileAds::Settings sim;
  sim.callbacksOnOtherThread = true;
  sim.initLatency = 0.2;
  sim.defaults.loadLatency = 0.3;
  sim.defaults.onScreen = 1;
  sim.units["rew"] = sim.defaults;
  sim.units["rew"].loads = {"fill", "error:No fill."};
  sprout::host::MobileAds::Configure(sim);
  sprout::SDKManager::adNetworkFactory() = [] {
    return std::make_unique<sprout::ApplovinManager>();
  };
  sprout::SDKManager* m = sprout::SDKManager::Instance();
  m->applovin->Init();
  m->InitRemote(std::string(R"({"remote_config": {"PHONE_INTERSTITIAL_CROSS_IDS": "ADMOB-int",
                                 "PHONE_REWARDED_IDS": "ADMOB-rew", "INTERSTITIAL_REWARDED_TIMER": 60}})"));
  sprout::VitialStruct promo;
  promo.rank = 1;
  promo.frequency = promo.leftFrequency = 10000;
  promo.video_name = "promo.mp4";
  promo.image_name = "promo.png";
  promo.video_exist = promo.image_exist = true;
  promo.store_id = "com.sprout.promo";
  promo.video_click_url = promo.image_click_url = "market://details?id=com.sprout.promo";
  m->vitialList = std::vector<sprout::VitialStruct>{promo};

  auto* session = sprout::engine::GameObject::Create("Session")->AddComponent<Session>();
  double longest = 0, prepare = 0, show = 0;
  sprout::engine::Engine::hooks().frameTimed = [&](double frame) {
    longest = std::max(longest, frame);
    if (session->preparing) prepare = std::max(prepare, frame);
    if (session->showing) show = std::max(show, frame);
    session->showing = false;
  };
  const auto t0 = Clock::now();
  session->StartCoroutine(session->Run());
  sprout::engine::Engine::Run([&] {
    return session->done || std::chrono::duration<double>(Clock::now() - t0).count() > 60;
  });
  sprout::engine::Engine::hooks().frameTimed = nullptr;
  std::printf(
      "result=%s answers=%d longest_frame_ms=%.2f prepare_longest_ms=%.2f show_longest_ms=%.2f "
      "frames=%ld\n",
      session->done ? "ok" : "timeout", session->answers, longest * 1000, prepare * 1000,
      show * 1000, sprout::engine::Time::frameCount());
  const bool ok = session->done;
  sprout::engine::World::Reset();
  std::error_code ec;
  fs::remove_all(root, ec);
  return ok ? 0 : 1;
}
