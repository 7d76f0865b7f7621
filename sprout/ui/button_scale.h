// ButtonScale: a short squash-and-stretch of a button when it is clicked.
//
// At start the component records its object's local scale and joins the click listeners of the
// Button on the same object (if any). PlayAnim swings the scale in three equal steps of
// `during` / 3 seconds: wider and flatter by `changeScale`, then narrower and taller, then back.
// The swing is measured from the recorded scale on each axis (x, y and z), so a button scaled
// unevenly keeps its shape. Clicks during the swing are ignored. A swing cut short (its tweens
// killed, or the object disabled) puts the recorded scale back and lets the next click play.
// Main thread only.
#pragma once

#include "sprout/engine/core/event.h"
#include "sprout/engine/core/export.h"
#include "sprout/engine/core/math.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/scene/tween.h"
#include "sprout/engine/scene/ui_elements.h"

SPROUT_API_BEGIN

namespace sprout {

class ButtonScale : public engine::Component {
 public:
  // How far the scale swings away from its base.
  float changeScale = 0.14f;
  // Seconds for the whole swing, three equal steps.
  float during = 0.5f;
  // The swing may start (false while it plays).
  bool on = true;
  // The button on the same object, found at start.
  engine::Ref<engine::Button> btn;
  // The local x scale when the component started.
  float baseScale = 0;

  void Start() override;
  void OnDisable() override;
  void OnDestroy() override;

  // Plays the swing unless one is playing; also run by every click of the button.
  void PlayAnim();

 private:
  void Record();
  void Swing(int step);
  void Interrupted();

  bool recorded_ = false;
  engine::Vector3 base_ = engine::Vector3::one;  // the recorded scale, every axis
  engine::Event<>::Id click_ = 0;
  engine::tween::TweenHandle swing_;
};

}  // namespace sprout

SPROUT_API_END
