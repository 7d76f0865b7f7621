// Input switches the system sets; pointer events come with the event system.
#pragma once

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class Input {
 public:
  static bool multiTouchEnabled();
  static void setMultiTouchEnabled(bool on);
};

}  // namespace sprout::engine

SPROUT_API_END
