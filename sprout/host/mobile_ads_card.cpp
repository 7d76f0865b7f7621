#include "sprout/host/mobile_ads_card.h"

#include <algorithm>
#include <cmath>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/task.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/ui_elements.h"

namespace sprout::host::ad_card {

namespace {

using engine::Color;
using engine::GameObject;
using engine::RectTransform;
using engine::Vector2;

RectTransform* Fill(GameObject* go) {
  RectTransform* rt = RectTransform::Of(go);
  rt->anchorMin = Vector2(0, 0);
  rt->anchorMax = Vector2(1, 1);
  rt->sizeDelta = Vector2(0, 0);
  return rt;
}

// A line of text across the card, `y` pixels above its middle.
engine::Text* Line(GameObject* card, const std::string& name, float y, int fontSize, Color color) {
  GameObject* go = GameObject::Create(name);
  go->SetParent(card);
  RectTransform* rt = RectTransform::Of(go);
  rt->anchorMin = Vector2(0, 0.5f);
  rt->anchorMax = Vector2(1, 0.5f);
  rt->sizeDelta = Vector2(-80, float(fontSize) * 1.6f);
  rt->anchoredPosition = Vector2(0, y);
  auto* t = go->AddComponent<engine::Text>();
  t->fontSize = fontSize;
  t->alignment = engine::TextAnchor::MiddleCenter;
  t->color = color;
  t->raycastTarget = false;
  return t;
}

std::string CountdownText(bool rewarded, double left) {
  return std::string(rewarded ? "reward in " : "closes in ") +
         std::to_string(long(std::ceil(left))) + " s";
}

// Keeps the countdown: it changes once a second, so the card asks for no frame in between.
class Card : public engine::Component {
 public:
  engine::Ref<engine::Text> countdown, tapped;
  bool rewarded = false;
  double closesAt = 0, clickAt = -1;

  void Start() override { StartCoroutine(Count()); }

 private:
  engine::Task<> Count() {
    for (;;) {
      const double now = engine::Time::timeD();
      const double left = std::max(0.0, closesAt - now);
      if (countdown) countdown->text = CountdownText(rewarded, left);
      if (tapped && clickAt >= 0 && now >= clickAt) tapped->text = "tapped: the advertiser's page";
      // Next: the next whole second of the countdown, or the tap if that comes first.
      double next = left - std::floor(left);
      if (next <= 0) next = 1;
      if (clickAt > now) next = std::min(next, clickAt - now);
      co_await engine::Seconds(float(std::max(next, 0.01)));
    }
  }
};

}  // namespace

GameObject* Show(const std::string& unitId, const std::string& response, bool rewarded,
                 double seconds, double clickAt) {
  GameObject* root = GameObject::Create(kName);
  engine::DontDestroyOnLoad(root);
  Fill(root);
  auto* canvas = root->AddComponent<engine::Canvas>();
  canvas->overrideSorting = true;
  canvas->sortingOrder = kSortingOrder;
  // The card takes every tap, as a full-screen ad does.
  root->AddComponent<engine::GraphicRaycaster>();
  GameObject* back = GameObject::Create("Backdrop");
  back->SetParent(root);
  Fill(back);
  back->AddComponent<engine::Image>()->color = Color(0.13f, 0.16f, 0.22f, 1);

  const Color light(0.92f, 0.94f, 0.97f, 1), dim(0.62f, 0.67f, 0.75f, 1);
  Line(root, "Title", 150, 56, Color(1, 0.8f, 0.1f, 1))->text =
      rewarded ? "Ad · rewarded video" : "Ad · interstitial";
  Line(root, "Unit", 60, 30, light)->text = "unit " + unitId;
  Line(root, "Response", 10, 24, dim)->text = response;
  auto* card = root->AddComponent<Card>();
  card->rewarded = rewarded;
  card->closesAt = engine::Time::timeD() + seconds;
  card->clickAt = clickAt >= 0 ? engine::Time::timeD() + clickAt : -1;
  card->countdown = Line(root, "Countdown", -80, 40, light);
  card->tapped = Line(root, "Tapped", -150, 26, dim);
  card->countdown->text = CountdownText(rewarded, seconds);
  return root;
}

void Close(GameObject* card) {
  if (card) engine::Destroy(card);
}

}  // namespace sprout::host::ad_card
