// The studio's own ui/ folder.
#pragma once

#include <string>

namespace ui {

inline std::string Hud(int updates) { return "updates " + std::to_string(updates); }

}  // namespace ui
