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

#include "ads/sdk_manager.h"
#include "engine/application.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/object.h"
#include "host/analytics_client.h"
#include "platform/analytics_manager.h"

namespace fs = std::filesystem;

namespace {

fs::path g_root;

void Prepare(engine::RuntimePlatform platform) {
  if (g_root.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "sprout-bench-ads-XXXXXX").string();
    g_root = mkdtemp(tmpl.data());
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(g_root, ec);
    });
  }
  engine::World::Reset();
  engine::Application::Settings s;
  s.platform = platform;
  s.persistentDataPath = g_root.string();
  s.temporaryCachePath = g_root.string();
  s.streamingAssetsPath = g_root.string();
  s.dataPath = g_root.string();
  engine::Application::Configure(s);
  engine::Engine::UseClock(std::make_unique<engine::ManualClock>());
  engine::Log::SetMainThread();
  engine::Log::SetConsole(engine::Log::Console::None);
  host::AnalyticsClient::Settings a;
  a.logPath = "/dev/null";
  host::AnalyticsClient::Configure(a);
  engine::GameObject::Create("AnalyticsManager")->AddComponent<sprout::AnalyticsManager>();
  for (int i = 0; i < 100000 && platform == engine::RuntimePlatform::Android &&
                  !sprout::AnalyticsManager::analyticsInitialized();
       ++i) {
    engine::Engine::Step();
    usleep(100);
  }
  sprout::SDKManager* m = sprout::SDKManager::Instance();
  m->showReason = "unlock_subapp";
  m->adsType = sprout::AdsType::REWARDED;
}

void Run(benchmark::State& state, engine::RuntimePlatform platform, const char* name) {
  Prepare(platform);
  if (platform == engine::RuntimePlatform::Android &&
      !sprout::AnalyticsManager::analyticsInitialized()) {
    state.SkipWithError("the analytics client did not become ready");
    return;
  }
  sprout::SDKManager* m = sprout::SDKManager::Instance();
  const std::string event = name, id = "ca-app-pub-4172093856203114/1928374650", reason;
  int n = 0;
  for (auto _ : state) {
    m->SendEvent_v417(event, id, reason);
    if (++n % 64 == 0) engine::Engine::Step();
  }
  state.SetItemsProcessed(state.iterations());
  engine::World::Reset();
}

void Device(benchmark::State& s, const char* name) {
  Run(s, engine::RuntimePlatform::Android, name);
}
void Editor(benchmark::State& s, const char* name) {
  Run(s, engine::RuntimePlatform::LinuxPlayer, name);
}

BENCHMARK_CAPTURE(Device, reward_ads_request, "reward_ads_request");
BENCHMARK_CAPTURE(Device, reward_ads_closed_with_summary, "reward_ads_closed");
BENCHMARK_CAPTURE(Device, unknown_name, "level_won");
BENCHMARK_CAPTURE(Editor, reward_ads_request, "reward_ads_request");
BENCHMARK_CAPTURE(Editor, reward_ads_closed_with_summary, "reward_ads_closed");

}  // namespace

BENCHMARK_MAIN();
