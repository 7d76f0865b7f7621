// SDKManager::SendEvent_v417, which runs on every ad and promotion event: nanoseconds per call,
// the frame step that ends its one-frame task included (one frame every 64 calls).
//   Device/<name>  Android with a ready analytics client writing to /dev/null: the whole path a
//                  phone takes, less the disk.
//   Editor/<name>  the development environment, where the analytics manager only logs the event
//                  (console off).
// The names cover a plain event, one with a summary event (two sends) and one not in the tables.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "sprout/ads/sdk_manager.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/host/analytics_client.h"
#include "sprout/platform/analytics_manager.h"

namespace fs = std::filesystem;

namespace {

fs::path g_root;

void Prepare(sprout::engine::RuntimePlatform platform) {
  if (g_root.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "sprout-bench-ads-XXXXXX").string();
    g_root = mkdtemp(tmpl.data());
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(g_root, ec);
    });
  }
  sprout::engine::World::Reset();
  sprout::engine::Application::Settings s;
  s.platform = platform;
  s.persistentDataPath = g_root.string();
  s.temporaryCachePath = g_root.string();
  s.streamingAssetsPath = g_root.string();
  s.dataPath = g_root.string();
  sprout::engine::Application::Configure(s);
  sprout::engine::Engine::UseClock(std::make_unique<sprout::engine::ManualClock>());
  sprout::engine::Log::SetMainThread();
  sprout::engine::Log::SetConsole(sprout::engine::Log::Console::None);
  sprout::host::AnalyticsClient::Settings a;
  a.logPath = "/dev/null";
  sprout::host::AnalyticsClient::Configure(a);
  sprout::engine::GameObject::Create("AnalyticsManager")->AddComponent<sprout::AnalyticsManager>();
  for (int i = 0; i < 100000 && platform == sprout::engine::RuntimePlatform::Android &&
                  !sprout::AnalyticsManager::analyticsInitialized();
       ++i) {
    sprout::engine::Engine::Step();
    usleep(100);
  }
  sprout::SDKManager* m = sprout::SDKManager::Instance();
  m->showReason = "unlock_subapp";
  m->adsType = sprout::AdsType::REWARDED;
}

void Run(benchmark::State& state, sprout::engine::RuntimePlatform platform, const char* name) {
  Prepare(platform);
  if (platform == sprout::engine::RuntimePlatform::Android &&
      !sprout::AnalyticsManager::analyticsInitialized()) {
    state.SkipWithError("the analytics client did not become ready");
    return;
  }
  sprout::SDKManager* m = sprout::SDKManager::Instance();
  const std::string event = name, id = "ca-app-pub-4172093856203114/1928374650", reason;
  int n = 0;
  for (auto _ : state) {
    m->SendEvent_v417(event, id, reason);
    if (++n % 64 == 0) sprout::engine::Engine::Step();
  }
  state.SetItemsProcessed(state.iterations());
  sprout::engine::World::Reset();
}

void Device(benchmark::State& s, const char* name) {
  Run(s, sprout::engine::RuntimePlatform::Android, name);
}
void Editor(benchmark::State& s, const char* name) {
  Run(s, sprout::engine::RuntimePlatform::LinuxPlayer, name);
}

BENCHMARK_CAPTURE(Device, reward_ads_request, "reward_ads_request");
BENCHMARK_CAPTURE(Device, reward_ads_closed_with_summary, "reward_ads_closed");
BENCHMARK_CAPTURE(Device, unknown_name, "level_won");
BENCHMARK_CAPTURE(Editor, reward_ads_request, "reward_ads_request");
BENCHMARK_CAPTURE(Editor, reward_ads_closed_with_summary, "reward_ads_closed");

}  // namespace

BENCHMARK_MAIN();
