/*
 * Carries out the promotion steps of an ad script on live scene objects. The canvas and the button
 * are looked up by name on each call, so no pointer to them is kept between steps. The button has
 * to be made first: a tap or a wait that finds none gives a reason or a warning and ends. Both
 * waits poll the game clock every 0.1 s up to a deadline and report through the log only, so the
 * caller goes on after a timeout as after a success.
 */
#include "sprout/ads/ad_script_promotion.h"

#include <memory>
#include <set>

#include "sprout/ads/more_game_button.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/scene/event_system.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/ui_elements.h"
#include "sprout/ui/dynamic_load.h"

namespace sprout::ad_script {

namespace {

constexpr const char* kCanvas = "[PromotionCanvas]";

// Looks for the canvas by name first, so repeated steps share one instead of stacking a new one
// each time.
engine::GameObject* Canvas() {
  if (engine::GameObject* go = engine::GameObject::Find(kCanvas)) return go;
  engine::GameObject* go = engine::GameObject::Create(kCanvas);
  engine::RectTransform::Of(go);
  auto* canvas = go->AddComponent<engine::Canvas>();
  canvas->sortingOrder = 500;  // over the game, under the self-promotion view
  go->AddComponent<engine::GraphicRaycaster>();
  engine::DontDestroyOnLoad(go);
  return go;
}

MoreGameButton* Button() {
  engine::GameObject* go = engine::GameObject::Find(MoreGameButton::kTemplate);
  return go ? go->GetComponent<MoreGameButton>() : nullptr;
}

// Both anchors sit on the same corner, so `at` is an offset from that corner: {1, 1} with {-100,
// -100} lies 100 left of and 100 below the top right.
engine::RectTransform* Corner(engine::GameObject* go, engine::Vector2 corner, engine::Vector2 at) {
  engine::RectTransform* rt = engine::RectTransform::Of(go);
  rt->anchorMin = rt->anchorMax = corner;
  rt->anchoredPosition = at;
  return rt;
}

}  // namespace

void ShowMoreGameButton() {
  engine::GameObject* go = MoreGameButton::ShowMoreGameBtn();
  if (!go) {
    engine::Log::Warning("AdScript: ShowMoreGameBtn made no button");
    return;
  }
  go->SetParent(Canvas());
  Corner(go, {1, 1}, {-100, -100});
  engine::Log::Info("AdScript: ShowMoreGameBtn");
}

// `why` must not be null; it is written only when the result is null.
engine::Button* MoreGameIcon(std::string* why) {
  MoreGameButton* b = Button();
  if (!b) {
    *why = "no more-games button on screen";
    return nullptr;
  }
  engine::GameObject* icon = b->gameObject()->FindChild("IconButton");
  engine::Button* button = icon ? icon->GetComponent<engine::Button>() : nullptr;
  if (!button) *why = "the more-games button has no icon button";
  return button;
}

engine::Task<> WaitForIcons(int count, double within) {
  MoreGameButton* b = Button();
  if (!b) {
    engine::Log::Warning("AdScript: wait for more-games icons: no button on screen");
    co_return;
  }
  // The button may be destroyed while this task sleeps, so the loop tests the Ref after each wait
  // and the raw pointer is not used past the first one.
  engine::Ref<MoreGameButton> button(b);
  // The target counts from now: a button that has already shown 3 icons, asked for 2 more, is
  // awaited until 5.
  const std::int64_t target = b->shownCount() + count;
  const double deadline = engine::Time::timeD() + within;
  while (button && button->shownCount() < target && engine::Time::timeD() < deadline)
    co_await engine::Seconds(0.1f);
  if (button && button->shownCount() >= target)
    engine::Log::Info("AdScript: saw " + std::to_string(count) + " more-games icons");
  else
    engine::Log::Warning("AdScript: saw fewer than " + std::to_string(count) + " more-games icons");
}

engine::Task<> LoadPictures(std::vector<std::string> urls, double within) {
  engine::GameObject* canvas = Canvas();
  std::vector<engine::Ref<DynamicLoad>> loads;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    engine::GameObject* go = engine::GameObject::Create("Picture" + std::to_string(i));
    go->SetParent(canvas);
    // A column with a step of 110: pictures 0, 1 and 2 sit at y -70, -180 and -290, which leaves
    // 14 between the 96 high squares.
    Corner(go, {0, 1}, {70, -70 - 110 * float(i)})->sizeDelta = {96, 96};
    go->AddComponent<engine::Image>()->raycastTarget = false;
    auto* d = go->AddComponent<DynamicLoad>();
    d->autoLoad = true;  // the group loads; the start step then finds the picture loaded
    d->set_url(urls[i]);
    loads.emplace_back(d);
  }
  const std::size_t distinct = std::set<std::string>(urls.begin(), urls.end()).size();
  engine::Log::Info("AdScript: pictures: " + std::to_string(urls.size()) + " images, " +
                    std::to_string(distinct) + " urls");
  // The group may answer after this task is gone: its state is shared.
  auto done = std::make_shared<bool>(false);
  DynamicLoad::Init(
      loads, [done] { *done = true; },
      [](float f) {
        // Adding 0.5 rounds to the nearest percent, where the cast alone would cut 0.667 down to
        // 66.
        engine::Log::Info("AdScript: pictures: " + std::to_string(int(f * 100 + 0.5f)) + "%");
      });
  const double deadline = engine::Time::timeD() + within;
  while (!*done && engine::Time::timeD() < deadline) co_await engine::Seconds(0.1f);
  // An image still on the transparent placeholder does not count as shown.
  int shown = 0;
  for (auto& d : loads)
    if (d && d->image() && d->image()->sprite &&
        d->image()->sprite != DynamicLoad::transparentSprite())
      ++shown;
  if (*done)
    engine::Log::Info("AdScript: pictures shown: " + std::to_string(shown) + " of " +
                      std::to_string(urls.size()));
  else
    engine::Log::Warning("AdScript: pictures: the group did not finish within " +
                         std::to_string(int(within)) + " s");
}

}  // namespace sprout::ad_script
