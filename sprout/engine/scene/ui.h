// The UI in one include: layout (RectTransform), elements (Canvas, CanvasGroup, Image, Text,
// Button, RawImage), the screen, and tweens that animate them.
#pragma once

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/math.h"
#include "sprout/engine/media/texture.h"
#include "sprout/engine/scene/raw_image.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/screen.h"
#include "sprout/engine/scene/tween.h"
#include "sprout/engine/scene/ui_elements.h"

SPROUT_API_BEGIN

SPROUT_API_END
