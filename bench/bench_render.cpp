// Software rendering of the screens a player sees: the launch page (bar at 50 %, English) at
// 1280x720, the phone and tablet sizes the tests use, and the privacy dialog over the page.
// BM_BuildLaunchScene is what the page's look costs a launch that draws nothing.
// One frame is one CanvasRenderer::Render into a reused surface, on this thread only (the
// renderer uses one core). The target is 4 ms a frame for the launch page at 1280x720.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/render/canvas_renderer.h"
#include "sprout/engine/render/font.h"
#include "sprout/engine/scene/screen.h"
#include "sprout/engine/scene/tween.h"
#include "sprout/engine/scene/ui.h"
#include "sprout/launch/launch_page_manager.h"
#include "sprout/launch/policy_gate.h"

namespace {

// The launch page as the start routine lays it out (anim scale and bar lift for the canvas
// height), without running the launch itself: the bench measures drawing, not start-up.
void BuildPage(int width, int height, bool dialog) {
  sprout::engine::World::Reset();
  sprout::engine::Engine::UseClock(std::make_unique<sprout::engine::ManualClock>());
  sprout::engine::Screen::SetResolution(width, height);
  sprout::LaunchPageManager* page = sprout::BuildLaunchScene();
  page->set_enabled(false);
  const float H = float(height);
  const float s = (H - 960.0f) * 0.2f / 369.0f + 0.75f;
  page->anim->localScale = sprout::engine::Vector3(s, s, s);
  page->loadingBarGroup->anchoredPosition.y = H / 960.0f * 144.0f;
  page->progress->set_fillAmount(0.5f);
  if (dialog) {
    sprout::engine::GameObject* gate =
        sprout::engine::GameObject::Instantiate(sprout::PolicyGate::kTemplateName);
    gate->GetComponent<sprout::PolicyGate>()->set_enabled(false);
    gate->FindChild("Container")->GetComponent<sprout::engine::RectTransform>()->localScale =
        sprout::engine::Vector3(1, 1, 1);
    gate->FindChild("Block")->SetActive(false);
  }
}

void Render(benchmark::State& state, int width, int height, bool dialog) {
  sprout::engine::Log::SetConsole(sprout::engine::Log::Console::Errors);
  if (!sprout::engine::render::Font::Default()) {
    state.SkipWithError("the UI fonts are not installed");
    return;
  }
  BuildPage(width, height, dialog);
  sprout::engine::render::Surface surface(width, height);
  sprout::engine::render::CanvasRenderer renderer;
  renderer.Render(surface);  // glyphs cached, as from the second frame of a run on
  for (auto _ : state) {
    renderer.Render(surface);
    benchmark::DoNotOptimize(surface.pixels().data());
  }
  state.counters["px/frame"] = double(width) * height;
  sprout::engine::World::Reset();
}

void BM_LaunchPage_1280x720(benchmark::State& s) { Render(s, 1280, 720, false); }
void BM_LaunchPage_Phone_2400x1080(benchmark::State& s) { Render(s, 2400, 1080, false); }
void BM_LaunchPage_Tablet_2048x1536(benchmark::State& s) { Render(s, 2048, 1536, false); }
void BM_PrivacyDialog_1280x720(benchmark::State& s) { Render(s, 1280, 720, true); }

// What the page's look adds to every launch, pictures or not: building the scene with its
// sprites (drawn once per process) and objects, then tearing it down.
void BM_BuildLaunchScene(benchmark::State& state) {
  sprout::engine::Log::SetConsole(sprout::engine::Log::Console::Errors);
  for (auto _ : state) {
    sprout::engine::World::Reset();
    sprout::engine::Screen::SetResolution(1280, 720);
    benchmark::DoNotOptimize(sprout::BuildLaunchScene());
  }
  sprout::engine::World::Reset();
}

BENCHMARK(BM_BuildLaunchScene)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LaunchPage_1280x720)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LaunchPage_Phone_2400x1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LaunchPage_Tablet_2048x1536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrivacyDialog_1280x720)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
