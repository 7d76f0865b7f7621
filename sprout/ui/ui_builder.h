// Pieces the built-in templates are put together from: children, full-size rectangles and the
// canvas of a view that draws over the game. Main thread only.
#pragma once

#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/scene/rect_transform.h"

SPROUT_API_BEGIN

namespace sprout::ui_builder {

// A new object `name` under `parent`.
engine::GameObject* Child(engine::GameObject* parent, const std::string& name);
// `go`'s rectangle, made to fill its parent's.
engine::RectTransform* Stretch(engine::GameObject* go);
// A canvas of its own on `root`, drawn at `sortingOrder` whatever the canvases above it say, that
// takes taps for the graphics below it.
void AddOverlayCanvas(engine::GameObject* root, int sortingOrder);

}  // namespace sprout::ui_builder

SPROUT_API_END
