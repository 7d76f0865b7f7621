// `sprout ui`: builds a UI scene from a scene file (tools/sprout/scene_file.h), replays a
// pointer script on it headless on the manual clock, and writes a transcript of what the toolkit
// raised. Declared with the other commands in tools/sprout/commands.h (sprout::tools::RunUi); the
// pieces below are what its tests drive.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sprout/engine/scene/event_system.h"

namespace sprout::tools::ui {

// Limits on a script: it is read whole, and every wait must end.
inline constexpr std::size_t kMaxScriptBytes = 1 << 20;
inline constexpr std::size_t kMaxSteps = 10000;
inline constexpr long kMaxFrames = 100000;
inline constexpr int kScreenWidth = 800;
inline constexpr int kScreenHeight = 600;

struct Script {
  std::vector<engine::EventSystem::Step> steps;
  long frames = 0;  // how many frames to run in all
};

// Parses a script document (see docs/ui.md). False with a reason naming the step on bad input.
bool ParseScript(std::string_view json, Script* out, std::string* error);

struct SceneInfo {
  std::string name;
  std::string summary;
};

struct SceneFile;  // tools/sprout/scene_file.h

// What a run shows besides its transcript (--snapshot, --window): `start` is called once the
// scene is built (false ends the run at once), `finish` before the world is torn down. A `live`
// run goes on a real clock until the application quits (the window is closed) instead of
// stepping `script.frames` frames.
struct RunView {
  std::function<bool()> start;
  std::function<void()> finish;
  // Hears each transcript line as it is recorded (read once `start` has succeeded), so a live
  // run can show it at once.
  std::function<void(const std::string& line)> onLine;
  bool live = false;
};

// Builds the scene, runs `script.frames` frames with the script's steps and returns the
// transcript: one JSON object a line. Resets the world before and after.
std::string Run(const SceneFile& scene, const Script& script, const RunView* view = nullptr);

}  // namespace sprout::tools::ui
