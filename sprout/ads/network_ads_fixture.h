// Test support: SDKManager with the real ApplovinManager over the simulated SDK, on an Android
// phone, with the self-promotion media the tests ask for.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sprout/ads/applovin_manager.h"
#include "sprout/ads/sdk_manager.h"
#include "sprout/ads/vitial_manager.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/media/mp4_reader.h"
#include "sprout/engine/media/texture.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/engine/testing/video_fixture.h"
#include "sprout/host/desktop_activity.h"
#include "sprout/host/mobile_ads.h"
#include "sprout/platform/analytics_manager.h"

namespace sprout::testing {

class NetworkAdsTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine::Application::settings().platform = engine::RuntimePlatform::Android;
    engine::Application::settings().version = "1.3.0";
    host::AndroidActivity::SetCurrent(std::make_shared<host::DesktopActivity>());
    SDKManager::adNetworkFactory() = [] { return std::make_unique<ApplovinManager>(); };
    sim = {};
    sim.initLatency = 0.2;
    sim.defaults.loadLatency = 0.5;
    sim.defaults.onScreen = 3;
    m = nullptr;
    net = nullptr;
    engine::Log::messageReceived.Subscribe(
        [this](const std::string& text, const std::string&, engine::LogType) {
          timed.push_back({engine::Time::timeD(), text});
        });
  }

  // Creates the manager, starts the SDK and applies `remoteConfig` (the "remote_config" record).
  void Start(const std::string& remoteConfig = "{}") {
    host::MobileAds::Configure(sim);
    m = SDKManager::Instance();
    net = static_cast<ApplovinManager*>(m->applovin.get());
    ASSERT_NE(net, nullptr);
    net->Init();
    m->InitRemote(std::string(R"({"remote_config": )") + remoteConfig + "}");
  }

  // A real 6-second H.264 promotion at 2 frames a second, encoded once per size.
  std::string PromoVideo(int w, int h) {
    static std::map<std::pair<int, int>, std::string> made;
    std::string& bytes = made[{w, h}];
    if (bytes.empty()) {
      engine::testing::FixtureVideo spec;
      spec.seconds = 6, spec.fps = 2, spec.width = w, spec.height = h;
      bytes = engine::testing::FixtureVideoBytes(root / "scratch", spec);
      EXPECT_FALSE(bytes.empty()) << "the promotion video could not be encoded";
    }
    return bytes;
  }

  // Self-promotion entries whose files are on disk (unless `files` is false for one).
  VitialStruct Entry(const std::string& stem, std::int32_t rank, std::int32_t frequency,
                     bool files = true, int videoW = 1280, int videoH = 720) {
    VitialStruct v;
    v.rank = rank;
    v.frequency = v.leftFrequency = frequency;
    v.store_id = "com.sprout." + stem;
    v.video_name = stem + ".mp4";
    v.image_name = stem + ".png";
    v.video_click_url = "market://details?id=com.sprout." + stem + "&referrer=video";
    v.image_click_url = "https://play.google.com/store/apps/details?id=com.sprout." + stem;
    v.video_exist = v.image_exist = files;
    if (files) {
      const std::filesystem::path dir = std::filesystem::path(m->fileDir) / "vitial";
      WriteFile(dir, v.video_name, PromoVideo(videoW, videoH));
      WriteFile(dir, v.image_name, engine::EncodeToPNG(engine::Texture2D(400, 300)));
    }
    return v;
  }

  // The names of the ad events sent so far (summaries included), from index `from`.
  std::vector<std::string> Sent(std::size_t from = 0) const {
    std::vector<std::string> out;
    auto events = AnalyticsManager::eventList();
    for (std::size_t i = from; i < events.size(); ++i) out.push_back(events[i].eventName);
    return out;
  }
  static std::size_t SentCount() { return AnalyticsManager::eventList().size(); }
  // The last event of that name, or null.
  static std::optional<eventStruct> Last(const std::string& name) {
    auto events = AnalyticsManager::eventList();
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->eventName == name) return *it;
    return std::nullopt;
  }
  // A parameter of the last event of that name; "<none>" when there is no such event or parameter.
  static std::string Param(const std::string& event, const std::string& key) {
    auto e = Last(event);
    const std::string* v = e ? e->param.Find(key) : nullptr;
    return v ? *v : "<none>";
  }
  static int Count(const std::vector<std::string>& v, const std::string& name) {
    return int(std::count(v.begin(), v.end(), name));
  }
  // Game time at which `text` was first logged, or -1.
  double LoggedAt(const std::string& text) const {
    for (const auto& [t, line] : timed)
      if (line == text) return t;
    return -1;
  }

  host::MobileAds::Settings sim;
  SDKManager* m = nullptr;
  ApplovinManager* net = nullptr;
  std::vector<std::pair<double, std::string>> timed;
};

}  // namespace sprout::testing
