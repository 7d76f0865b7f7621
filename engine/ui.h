// The UI in one include: layout (RectTransform), elements (Canvas, CanvasGroup, Image, Text,
// Button, RawImage), the screen, and tweens that animate them.
#pragma once

#include "engine/math.h"
#include "engine/raw_image.h"
#include "engine/rect_transform.h"
#include "engine/screen.h"
#include "engine/texture.h"
#include "engine/tween.h"
#include "engine/ui_elements.h"
