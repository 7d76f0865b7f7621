// Input switches the system sets; pointer events come with the event system.
#pragma once

namespace sprout::engine {

class Input {
 public:
  static bool multiTouchEnabled();
  static void setMultiTouchEnabled(bool on);
};

}  // namespace sprout::engine
