// What the two consent dialogs share: the open and close animations, the refusal that quits the
// application, and the button sound.
#pragma once

#include <functional>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/scene/rect_transform.h"

SPROUT_API_BEGIN

namespace sprout::consent_dialog {

constexpr float kAnimationSeconds = 0.5f;

// Keeps the dialog across scenes and grows `container` to full size; `block` (the touch
// blocker) goes off once it is open, and "<who>>>> open" is logged. `who` prefixes the error logged
// without a container.
void Open(const char* who, engine::Component* dialog,
          const engine::Ref<engine::RectTransform>& container,
          const engine::Ref<engine::GameObject>& block);
// `block` on, `container` shrinks to nothing (replacing an opening still under way), then the
// dialog's object is deactivated ("<its name>>>> closed" is logged) and `onClose` runs (read when
// the animation ends).
void Close(engine::Component* dialog, const engine::Ref<engine::RectTransform>& container,
           const engine::Ref<engine::GameObject>& block, std::function<void()>* onClose);
// Asks the host to quit; when the host cannot, the application quits anyway.
void QuitOnRefusal(const char* who);
void PlayButton();

}  // namespace sprout::consent_dialog

SPROUT_API_END
