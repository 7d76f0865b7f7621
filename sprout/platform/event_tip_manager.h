// The diagnostics overlay of debug builds: a queue of text tips of which the oldest is shown
// until it is tapped away.
//
// The overlay is built from the built-in template "enentTip" (registered by Instance() on first
// use unless a template of that name is registered already): a screen-space canvas whose root
// carries this component, with `container` (parent of all tips) and `tipTemplate` (one hidden
// tip: a panel with an opacity group, a button and a child text "info"; built from the
// template "enentTip/tip"). Tips are created hidden as the container's first child, so its last
// child is the oldest; only CloseTip shows a tip, nothing ever hides one. A tap on the shown tip
// (its Button) calls ClickTip.
//
// Sizing: the tip text split at every "(" gives the pieces; the tip is 16 x the characters of the
// longest piece wide and 45 x the number of pieces high; "info" shows the text with a line break
// before every "(".
//
// The overlay object is kept across scenes; a second overlay destroys itself. Instance() is null
// when the template cannot be built; callers then skip the tip.
// REQUIRES: main thread only. CreateTip from another thread is refused (logged, no tip).
#pragma once

#include <cstdint>
#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"

SPROUT_API_BEGIN

namespace sprout {

class EventTipManager : public engine::Component {
 public:
  static constexpr const char* kTemplate = "enentTip";
  static constexpr const char* kTipTemplate = "enentTip/tip";

  // The overlay, created on first use from "enentTip"; null when that fails.
  static EventTipManager* Instance();
  // Registers the built-in "enentTip" and "enentTip/tip" templates (done by Instance() when
  // "enentTip" is missing; a program or test may register its own instead).
  static void RegisterTemplates();

  // Queues one tip; shows it at once when it is the only one.
  void CreateTip(const std::string& tip);
  // Dismisses the shown (oldest) tip and shows the next.
  void ClickTip();
  // Shows the oldest queued tip.
  void CloseTip();

  engine::Ref<engine::GameObject> tipTemplate;
  engine::Ref<engine::GameObject> container;
  std::int32_t num = 1;

  void Awake() override;
  void OnDestroy() override;

 private:
  static engine::Ref<EventTipManager> m_instance;
};

}  // namespace sprout

SPROUT_API_END
