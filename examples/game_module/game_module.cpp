// A sample game-logic module. The launcher loads it from the data directory at the end of the
// launch and calls its entry point (host/module_abi.h), which creates the game's component; that
// component then uses the system's public operations like a real game would: it reads the
// key-value store, plays a sound, downloads a sub-app and logs what it did. Given an ad script
// (sprout launch --ad-script), it follows it meanwhile: show requests and taps on the
// self-promotion view. It draws a small screen of its own meanwhile (game_scene.h). When all of
// it is done it ends the run, or, while a window shows it, stays until the person closes that.
#include <string>

#include "examples/game_module/game_scene.h"
#include "sprout/ads/ad_script.h"
#include "sprout/assets/audio_manager.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/clock.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/render/game_window.h"
#include "sprout/host/module_abi.h"
#include "sprout/platform/sqlite.h"
#include "sprout/update/hot_update_and_download.h"

namespace {

class GameLogic : public sprout::engine::Component {
 public:
  std::string name = "Sample game";

  void Start() override {
    scene_ = sample_game::BuildScene(gameObject(), name);
    sample_game::SetDoing(scene_, "starting");
    if (auto& script = sprout::AdScript::Current()) ads_ = StartCoroutine(FollowAdScript(*script));
    StartCoroutine(Play());
  }

  sprout::engine::Task<> FollowAdScript(sprout::AdScript script) {
    sprout::engine::Log::Info("GameLogic: following the ad script (" +
                              std::to_string(script.steps.size()) + " steps)");
    sample_game::SetDoing(scene_, "showing ads (" + std::to_string(script.steps.size()) +
                                      " requests in the ad script)");
    std::vector<sprout::AdScript::Answer> answers =
        co_await sprout::AdScript::Run(std::move(script));
    int shown = 0;
    for (const auto& a : answers) shown += a.shown.value_or(false);
    sprout::engine::Log::Info("GameLogic: ad script done: " + std::to_string(answers.size()) +
                              " requests, " + std::to_string(shown) + " shown");
  }

  sprout::engine::Task<> Play() {
    auto& kv = sprout::SQLite::Instance();
    std::int64_t started = kv.GetValue("mainapp", "home_loading_start_time", std::int64_t(0));
    sprout::engine::Log::Info("GameLogic: launch began " +
                              std::to_string(sprout::engine::Clock::Now() - started) + " ms ago");
    int plays = kv.GetValue("game", "plays", std::int32_t(0)) + 1;
    kv.SetValue("game", "plays", plays);
    sprout::engine::Log::Info("GameLogic: this is play number " + std::to_string(plays));
    sample_game::SetPlays(scene_, plays);

    sprout::AudioManager::Instance()->PlayMusic_v417("click", 1, 1.0f, 0.0f);
    sprout::engine::Log::Info("GameLogic: played the sound \"click\"");

    auto* hot = sprout::HotUpdateAndDownload::Instance();
    const std::string app = "racer";
    if (hot->IsAppIsInstalled(app)) {
      sprout::engine::Log::Info("GameLogic: sub-app " + app + " is already installed");
    } else {
      // The service outlives this task: its slots hold shared state, not the task's locals, and
      // are bound to this component, so a report after the game is gone runs nothing.
      struct Outcome {
        bool done = false, ok = false;
      };
      auto outcome = std::make_shared<Outcome>();
      hot->OnProgress = nullptr;
      BindSlot(hot->OnComplete, [outcome](const std::string& name) {
        outcome->done = outcome->ok = true;
        sprout::engine::Log::Info("GameLogic: downloaded sub-app " + name);
      });
      BindSlot(hot->OnFail, [outcome](const std::string& name) {
        outcome->done = true;
        sprout::engine::Log::Warning("GameLogic: could not download sub-app " + name);
      });
      sprout::engine::Log::Info("GameLogic: downloading sub-app " + app);
      sample_game::SetDoing(scene_, "downloading the sub-app " + app);
      hot->DownloadSonApp(app, 0);
      auto finished = [outcome] { return outcome->done; };
      co_await sprout::engine::Until(finished);
      ReleaseSlot(hot->OnComplete);
      ReleaseSlot(hot->OnFail);
      const bool ok = outcome->ok;
      if (ok)
        sprout::engine::Log::Info("GameLogic: sub-app " + app +
                                  " installed: " + (hot->IsAppIsInstalled(app) ? "yes" : "no"));
    }
    co_await ads_;
    sprout::engine::Log::Info("GameLogic: done");
    if (sprout::engine::render::GameWindow::current()) {
      sample_game::SetDoing(scene_, "playing: close the window to quit");
      sprout::engine::Log::Info("GameLogic: playing until the window closes");
      co_return;
    }
    sample_game::SetDoing(scene_, "done");
    sprout::engine::Application::Quit(0);
  }

 private:
  sprout::engine::TaskHandle ads_;
  sample_game::Scene scene_;
};

void StartGame(const SproutModuleContext& context) {
  auto* go = sprout::engine::GameObject::Create("GameLogic");
  sprout::engine::DontDestroyOnLoad(go);
  auto* game = go->AddComponent<GameLogic>();
  if (context.moduleName && *context.moduleName) game->name = context.moduleName;
}

}  // namespace

SPROUT_MODULE(StartGame)
