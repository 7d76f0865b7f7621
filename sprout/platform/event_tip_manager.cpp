/*
 * Shows event texts as tips, one at a time, in an overlay that is built on first use and kept
 * across scene loads. CreateTip adds a hidden copy of the tip template at the front of the
 * container, so the oldest tip is at the back. CloseTip reveals that oldest tip, and ClickTip
 * removes it and calls CloseTip for the next. The container's child list therefore serves as the
 * queue, and only tips may be placed in it.
 */
#include "sprout/platform/event_tip_manager.h"

#include <algorithm>
#include <vector>

#include "sprout/engine/core/log.h"
#include "sprout/engine/scene/event_system.h"
#include "sprout/engine/scene/ui.h"

namespace sprout {

engine::Ref<EventTipManager> EventTipManager::m_instance;

namespace {

using sprout::engine::GameObject;
using sprout::engine::RectTransform;

// Characters as the reader sees them: UTF-8 continuation bytes do not count.
std::size_t Characters(const std::string& s) {
  // Continuation bytes have the form 10xxxxxx. For "é", stored as C3 A9, C3 & C0 is C0 and counts,
  // while A9 & C0 is 80 and does not, giving one character.
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::vector<std::string> SplitAtParen(const std::string& s) {
  // Starts with one piece, so text without a parenthesis, even empty text, still measures as one
  // line.
  std::vector<std::string> pieces(1);
  for (char c : s) {
    if (c == '(')
      pieces.emplace_back();
    else
      pieces.back() += c;
  }
  return pieces;
}

std::string BreakBeforeParen(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    if (c == '(') out += '\n';
    out += c;
  }
  return out;
}

GameObject* BuildTip() {
  GameObject* tip = GameObject::Create("tip");
  tip->SetActive(false);
  RectTransform* rt = tip->AddComponent<RectTransform>();
  rt->anchorMin = rt->anchorMax = {0.5f, 1.0f};
  rt->pivot = {0.5f, 1.0f};
  auto* bg = tip->AddComponent<engine::Image>();
  bg->color = engine::Color(0, 0, 0, 0.75f);
  tip->AddComponent<engine::CanvasGroup>();
  auto* button = tip->AddComponent<engine::Button>();
  button->targetGraphic = bg;

  GameObject* info = GameObject::Create("info");
  info->SetParent(tip);
  RectTransform* irt = info->AddComponent<RectTransform>();
  irt->anchorMin = {0, 0};
  irt->anchorMax = {1, 1};
  irt->sizeDelta = {0, 0};
  auto* text = info->AddComponent<engine::Text>();
  text->fontSize = 26;
  text->color = engine::Color::white;
  text->alignment = engine::TextAnchor::MiddleLeft;
  // The label covers the whole tip; letting it take taps would put it in front of the image that
  // the button uses.
  text->raycastTarget = false;
  return tip;
}

GameObject* BuildOverlay() {
  GameObject* root = GameObject::Create(EventTipManager::kTemplate);
  RectTransform::Of(root);
  auto* canvas = root->AddComponent<engine::Canvas>();
  canvas->sortingOrder = 32000;  // above every view the system or the game opens
  canvas->overrideSorting = true;
  root->AddComponent<engine::GraphicRaycaster>();  // a tap on the shown tip dismisses it
  auto* mgr = root->AddComponent<EventTipManager>();

  GameObject* container = GameObject::Create("container");
  container->SetParent(root);
  RectTransform* crt = container->AddComponent<RectTransform>();
  crt->anchorMin = crt->anchorMax = crt->pivot = {0.5f, 1.0f};
  crt->anchoredPosition = {0, -40};

  // Parented to the root and not to the container, where the template would be counted as a
  // waiting tip.
  GameObject* tip = GameObject::Instantiate(EventTipManager::kTipTemplate, root);
  mgr->container = container;
  mgr->tipTemplate = tip;
  return root;
}

}  // namespace

void EventTipManager::RegisterTemplates() {
  engine::Templates::Register(kTipTemplate, BuildTip);
  engine::Templates::Register(kTemplate, BuildOverlay);
}

EventTipManager* EventTipManager::Instance() {
  // A failed build leaves m_instance empty, so the next call tries again. Callers must be ready
  // for null.
  if (!m_instance) {
    if (!engine::Templates::Has(kTemplate)) RegisterTemplates();
    GameObject* obj = GameObject::Instantiate(kTemplate);
    if (obj) {
      if (auto* mgr = obj->GetComponent<EventTipManager>())
        m_instance = mgr;
      else
        engine::Destroy(obj);
    }
  }
  return m_instance.get();
}

void EventTipManager::Awake() {
  // A second overlay removes itself and leaves the registered one in place.
  if (m_instance && m_instance.get() != this) {
    engine::Destroy(gameObject());
    return;
  }
  m_instance = this;
  engine::DontDestroyOnLoad(gameObject());
}

void EventTipManager::OnDestroy() {
  // Compared first because a duplicate destroyed by Awake also gets here and must not clear the
  // real instance.
  if (m_instance.get() == this) m_instance = nullptr;
}

void EventTipManager::CreateTip(const std::string& tip) {
  if (!engine::Log::OnMainThread()) {
    engine::Log::Warning("EventTipManager>>> CreateTip off the main thread, tip dropped: " + tip);
    return;
  }
  if (!tipTemplate || !container) return;

  // A copy of the hidden template stays hidden until CloseTip shows it.
  const std::string& tmpl = tipTemplate->templateName();
  GameObject* item = tmpl.empty() ? GameObject::Instantiate(tipTemplate.get(), container.get())
                                  : GameObject::Instantiate(tmpl, container.get());
  if (!item) return;
  item->SetActive(false);
  // Newest at the front keeps the oldest at the back, which CloseTip and ClickTip rely on.
  item->SetAsFirstSibling();
  RectTransform* rt = RectTransform::Of(item);
  rt->set_localPosition(engine::Vector3(0, 0, 0));
  rt->localScale = engine::Vector3(1, 1, 1);
  item->name = std::to_string(num);
  ++num;

  // One piece per displayed line, since BreakBeforeParen starts a new line at each '('.
  // "Event:update_start (sub_app_id:mainapp)" gives two pieces of 19 characters, so the tip is 16
  // * 19 = 304 wide and 45 * 2 = 90 high.
  std::vector<std::string> pieces = SplitAtParen(tip);
  std::size_t longest = 0;
  for (const std::string& p : pieces) longest = std::max(longest, Characters(p));
  rt->SetSizeWithCurrentAnchors(RectTransform::Axis::Horizontal,
                                16.0f * static_cast<float>(longest));
  rt->SetSizeWithCurrentAnchors(RectTransform::Axis::Vertical,
                                45.0f * static_cast<float>(pieces.size()));

  if (GameObject* info = item->FindChild("info"))
    if (auto* text = info->GetComponent<engine::Text>()) text->text = BreakBeforeParen(tip);

  if (auto* button = item->GetComponent<engine::Button>()) {
    // The handler tests this reference before use, so a click after the manager has gone does
    // nothing.
    engine::Ref<EventTipManager> self(this);
    button->onClick.Subscribe([self] {
      if (self) self->ClickTip();
    });
  }

  // The only tip is shown at once; with others ahead of it, it waits until ClickTip has removed
  // them.
  if (container->children().size() == 1) CloseTip();
}

void EventTipManager::CloseTip() {
  if (!container || container->children().empty()) return;
  GameObject* oldest = container->children().back();
  // Already on show, so the fade is not started again.
  if (oldest->activeSelf()) return;
  oldest->SetActive(true);
  if (auto* group = oldest->GetComponent<engine::CanvasGroup>()) {
    group->alpha = 0;
    engine::tween::Fade(group, 1, 0.2f).SetUpdate(true);
  }
}

void EventTipManager::ClickTip() {
  if (container && !container->children().empty()) {
    GameObject* shown = container->children().back();
    // Ends a fade that may still be running before its target is destroyed.
    if (auto* group = shown->GetComponent<engine::CanvasGroup>()) engine::tween::Kill(group, false);
    // Out of the container first: destruction waits for the end of the frame, and CloseTip
    // must already see the next tip as the oldest.
    shown->SetParent(gameObject());
    engine::Destroy(shown);
  }
  CloseTip();
}

}  // namespace sprout
