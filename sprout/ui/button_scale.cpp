/*
 * Plays the swing as a chain of three tweens: PlayAnim clears `on` and starts step 0, each
 * completed step starts the next, and the last one sets `on` again. Any way out of the chain has
 * to restore `on`, or later clicks would be ignored.
 */
#include "sprout/ui/button_scale.h"

#include <memory>

#include "sprout/engine/core/log.h"
#include "sprout/engine/scene/transform.h"

namespace sprout {

using sprout::engine::Vector3;

void ButtonScale::Record() {
  // The first recording stays. Reading the scale again during a swing would make a squashed shape
  // the new base.
  if (recorded_) return;
  engine::Transform* t = engine::Transform::Get(gameObject());
  if (!t) return;
  recorded_ = true;
  base_ = t->localScale;
  baseScale = base_.x;
}

void ButtonScale::Start() {
  if (!engine::Transform::Get(gameObject())) {
    engine::Log::Warning("ButtonScale: '" + gameObject()->name +
                         "' has no transform to scale; it is switched off");
    set_enabled(false);
    return;
  }
  Record();
  btn = gameObject()->GetComponent<engine::Button>();
  if (btn) click_ = btn->onClick.Subscribe([this] { PlayAnim(); });
}

void ButtonScale::OnDestroy() {
  if (btn && click_) btn->onClick.Unsubscribe(click_);
  click_ = 0;
}

void ButtonScale::OnDisable() {
  // Tweens keep running on a hidden object; a swing left half-done would leave the button
  // squashed and `on` false for good.
  if (swing_.IsActive()) swing_.Kill();
}

void ButtonScale::PlayAnim() {
  if (!on) return;
  // A direct call can come before Start, so the base may still have to be recorded.
  Record();
  if (!recorded_) return;
  on = false;
  Swing(0);
}

void ButtonScale::Swing(int step) {
  engine::Transform* t = engine::Transform::Get(gameObject());
  if (!t) {
    on = true;
    return;
  }
  const Vector3 goals[3] = {
      {base_.x + changeScale, base_.y - changeScale, base_.z},
      {base_.x - changeScale, base_.y + changeScale, base_.z},
      base_,
  };
  engine::Ref<ButtonScale> self(this);
  // Shared by both callbacks, so that a kill notice for a step that already finished does not
  // reset the scale under the step that follows.
  auto completed = std::make_shared<bool>(false);
  swing_ = engine::tween::Scale(t, goals[step], during / 3)
               .OnComplete([self, step, completed] {
                 *completed = true;
                 if (!self) return;
                 if (step < 2)
                   self->Swing(step + 1);
                 else
                   self->on = true;
               })
               .OnKill([self, completed] {
                 if (!*completed && self) self->Interrupted();
               });
}

void ButtonScale::Interrupted() {
  if (engine::Transform* t = engine::Transform::Get(gameObject())) t->localScale = base_;
  on = true;
}

}  // namespace sprout
