// The screen the UI lays itself out on.
//
// There is no display here: the size is a setting. Programs set it from their options, tests set
// it to whatever layout they check; World::Reset puts it back to the default 1920x1080. Main
// thread only. Screen-space canvases take their size from it (see Canvas).
#pragma once

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class Screen {
 public:
  static constexpr int kDefaultWidth = 1920;
  static constexpr int kDefaultHeight = 1080;

  // Pixels. Values <= 0 are treated as "unknown" by the layout code (scale factor 1).
  static inline int width = kDefaultWidth;
  static inline int height = kDefaultHeight;

  static void SetResolution(int w, int h) {
    width = w;
    height = h;
  }
};

}  // namespace sprout::engine

SPROUT_API_END
