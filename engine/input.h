// Input switches the system sets; pointer events come with the event system.
#pragma once

namespace engine {

class Input {
 public:
  static bool multiTouchEnabled();
  static void setMultiTouchEnabled(bool on);
};

}  // namespace engine
