// sprout demo: a small real run of the engine. It reads config.json from a sample package
// through a web request, logs the configuration line, fills a progress bar through a tween and
// stores a value in the key-value store.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "engine/application.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/object.h"
#include "engine/tween.h"
#include "engine/ui_elements.h"
#include "engine/web_request.h"
#include "launch/app_const.h"
#include "platform/sqlite.h"
#include "tools/sprout/cli.h"
#include "tools/sprout/commands.h"

namespace fs = std::filesystem;

namespace sprout::tools {

namespace {

const char* kHelp = R"(usage: sprout demo [--workspace DIR] [--fps N]

Runs a small engine demo in a workspace folder: builds a sample package with a
config.json, reads it through a web request on the frame loop, logs the launch
configuration, fills a progress bar through a tween and stores the loading start
time in the key-value store (data/data.db).

options:
  --workspace DIR   folder for the sample package and data (default ./demo-workspace)
  --fps N           cap the frame rate (default uncapped)
)";

const char* kSampleConfig = R"({
  "DebugMode": false,
  "UpdateMode": true,
  "wrapVersion": 2,
  "resVersion": 1,
  "timeOut": 30,
  "eventLevel": 0,
  "testLocalUrl": false,
  "iosLocalPro": "puzzle",
  "androidLocalPro": "puzzle",
  "subappName": ["puzzle", "racer"],
  "subappVersion": [1, 1]
}
)";

class DemoRunner : public engine::Component {
 public:
  bool ok = false;

  void Start() override { StartCoroutine(Run()); }

  engine::Task Run() {
    auto req = engine::WebRequest::Get(engine::Application::streamingAssetsPath() + "/config.json");
    co_await req->SendWebRequest();
    if (req->result() != engine::WebRequest::Result::Success) {
      engine::Log::Error("config.json error");
      engine::Application::Quit(1);
      co_return;
    }
    AppConst::SetConfig(req->downloadHandler()->text());
    req->Dispose();

    auto* bar = engine::GameObject::Create("progress")->AddComponent<engine::Image>();
    bar->set_fillAmount(0);
    bool filled = false;
    const bool tty = cli::IsTerminal();
    engine::tween::FillAmount(bar, 1.0f, 1.5f)
        .SetEase(engine::tween::Ease::Linear)
        .OnUpdate([bar, tty] {
          if (tty) cli::DrawBar(bar->fillAmount(), "loading");
        })
        .OnComplete([&filled] { filled = true; });
    co_await engine::Until([&filled] { return filled; });
    if (tty) cli::EndBar();
    std::printf("progress bar filled in %.2f s over %ld frames\n", engine::Time::time(), engine::Time::frameCount());

    std::int64_t now = engine::Clock::Now();
    SQLite::Instance().SetValue("mainapp", "home_loading_start_time", now);
    std::int64_t back = SQLite::Instance().GetValue("mainapp", "home_loading_start_time", std::int64_t(0));
    std::printf("key-value store: mainapp/home_loading_start_time = %lld (data.db in %s)\n",
                static_cast<long long>(back), engine::Application::persistentDataPath().c_str());
    ok = back == now;
    engine::Application::Quit(ok ? 0 : 1);
  }
};

}  // namespace

int RunDemo(int argc, char** argv) {
  cli::Args args;
  std::string error;
  if (!args.Parse(argc, argv, {"help"}, {"workspace", "fps"}, &error)) {
    std::fprintf(stderr, "sprout demo: %s\n(see sprout demo --help)\n", error.c_str());
    return 2;
  }
  if (args.Has("help")) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  long long fps = -1;
  if (!args.GetInt("fps", 1, 1000, &fps, &error)) {
    std::fprintf(stderr, "sprout demo: %s\n", error.c_str());
    return 2;
  }
  fs::path ws = fs::absolute(args.Get("workspace", "demo-workspace"));
  fs::path package = ws / "package", data = ws / "data", cache = ws / "cache";
  std::error_code ec;
  for (auto& d : {package, data, cache}) fs::create_directories(d, ec);
  if (ec || !engine::WriteFileAtomic(package / "config.json", kSampleConfig, &error)) {
    std::fprintf(stderr, "sprout demo: cannot prepare the workspace %s: %s\n", ws.string().c_str(),
                 ec ? ec.message().c_str() : error.c_str());
    return 1;
  }

  engine::Application::Settings s;
  s.platform = engine::RuntimePlatform::Android;
  s.streamingAssetsPath = package.string();
  s.persistentDataPath = data.string();
  s.temporaryCachePath = cache.string();
  s.dataPath = ws.string();
  engine::Application::Configure(s);
  engine::Application::setTargetFrameRate(int(fps));
  engine::Engine::UseClock(std::make_unique<engine::RealClock>());
  engine::Log::SetMainThread();

  std::printf("sprout demo in %s\n", ws.string().c_str());
  auto* runner = engine::GameObject::Create("demo")->AddComponent<DemoRunner>();
  int code = engine::Engine::Run();
  (void)runner;
  engine::World::Reset();
  return code;
}

}  // namespace sprout::tools
