#include "tools/sprout/ui_command.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/json.h"
#include "tools/sprout/cli.h"
#include "tools/sprout/commands.h"
#include "tools/sprout/scene_view.h"

namespace sprout::tools {

namespace ui {

namespace {

bool ReadCoordinate(const engine::json::Value& step, const char* key, float* out) {
  double v = 0;
  if (!step.contains(key) || !engine::json::Read(step, key, v)) return false;
  if (!std::isfinite(v) || std::fabs(v) > 1e6) return false;
  *out = float(v);
  return true;
}

bool ParseAction(const std::string& text, engine::EventSystem::Action* out) {
  using A = engine::EventSystem::Action;
  if (text == "press")
    *out = A::Press;
  else if (text == "move")
    *out = A::Move;
  else if (text == "release")
    *out = A::Release;
  else if (text == "focus_lost")
    *out = A::FocusLost;
  else if (text == "focus_gained")
    *out = A::FocusGained;
  else
    return false;
  return true;
}

}  // namespace

bool ParseScript(std::string_view json, Script* out, std::string* error) {
  if (json.size() > kMaxScriptBytes) {
    *error = "the script is larger than " + std::to_string(kMaxScriptBytes) + " bytes";
    return false;
  }
  engine::json::Value doc;
  std::string why;
  if (!engine::json::Parse(json, &doc, &why)) {
    *error = "the script is not valid JSON: " + why;
    return false;
  }
  if (!doc.is_object() || !doc.contains("steps") || !doc["steps"].is_array()) {
    *error = "the script must be an object with a \"steps\" array";
    return false;
  }
  const auto& steps = doc["steps"];
  if (steps.size() > kMaxSteps) {
    *error = "the script has more than " + std::to_string(kMaxSteps) + " steps";
    return false;
  }
  Script script;
  long last = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    std::string at = "step " + std::to_string(i + 1) + ": ";
    if (!s.is_object()) {
      *error = at + "must be an object";
      return false;
    }
    engine::EventSystem::Step step;
    std::int64_t frame = 0;
    if (!s.contains("frame") || !engine::json::Read(s, "frame", frame) || frame < 1 ||
        frame > kMaxFrames) {
      *error = at + "\"frame\" must be a whole number from 1 to " + std::to_string(kMaxFrames);
      return false;
    }
    if (frame < last) {
      *error = at + "frames must not go backwards (" + std::to_string(frame) + " after " +
               std::to_string(last) + ")";
      return false;
    }
    last = long(frame);
    step.frame = long(frame);
    std::string action;
    if (!engine::json::Read(s, "action", action) || !ParseAction(action, &step.action)) {
      *error = at + "\"action\" must be press, move, release, focus_lost or focus_gained";
      return false;
    }
    bool pointer = step.action == engine::EventSystem::Action::Press ||
                   step.action == engine::EventSystem::Action::Move ||
                   step.action == engine::EventSystem::Action::Release;
    if (pointer &&
        (!ReadCoordinate(s, "x", &step.position.x) || !ReadCoordinate(s, "y", &step.position.y))) {
      *error = at + "\"x\" and \"y\" must be numbers (screen pixels) within +-1000000";
      return false;
    }
    std::int32_t id = 0;
    if (s.contains("pointer") && (!engine::json::Read(s, "pointer", id) || id < 0 || id > 9)) {
      *error = at + "\"pointer\" must be a whole number from 0 to 9";
      return false;
    }
    step.pointerId = id;
    script.steps.push_back(step);
  }
  std::int64_t frames = std::min<std::int64_t>(last + 120, kMaxFrames);
  if (doc.contains("frames") && (!engine::json::Read(doc, "frames", frames) || frames < last ||
                                 frames < 1 || frames > kMaxFrames)) {
    *error = "\"frames\" must be a whole number from the last step's frame (" +
             std::to_string(std::max(last, 1L)) + ") to " + std::to_string(kMaxFrames);
    return false;
  }
  script.frames = long(frames);
  *out = std::move(script);
  return true;
}

}  // namespace ui

namespace {

const char kHelp[] = R"(usage: sprout ui --scene NAME --input FILE --transcript OUT [--quiet]
       sprout ui --list

Builds a sample scene of the UI toolkit in code, replays a pointer script on it headless
on the manual clock (60 frames a second), and writes a transcript: one JSON object a line
for every event the toolkit raised and every message an object received, with the frame,
the target's name, its world position and its local scale. The screen is 800x600 pixels,
origin bottom-left; a camera sees 8x6 world units, so one world unit is 100 pixels.

scenes:
%s
script (JSON; steps run in the order given, on their frames):
  {"steps": [
     {"frame": 5,  "action": "press",   "x": 200, "y": 300},
     {"frame": 6,  "action": "move",    "x": 260, "y": 300},
     {"frame": 30, "action": "move",    "x": 600, "y": 300},
     {"frame": 60, "action": "release", "x": 600, "y": 300}
   ],
   "frames": 150}

  actions: press, move, release (x, y in pixels; "pointer": 0-9, default 0),
           focus_lost, focus_gained. "frames" (the frames to run in all) defaults to the
           last step's frame + 120. A move without a press hovers like a mouse.

pictures (the screen is 800x600):
%s  With --window the scene runs on the real clock until the window is closed; --input is
  then optional, and the mouse drives the pointer. The transcript is then written as it
  grows, and "window: first frame drawn" is printed once the window shows the scene.

example:
  sprout ui --scene basket --input examples/ui/basket.json --transcript /tmp/basket.jsonl
  sprout ui --scene basket --window --transcript /tmp/basket.jsonl

Formats: docs/ui.md.
)";

// Says once that the window has shown the scene: from then on the mouse reaches it. Scripts
// driving the window (tools/sprout/window_xvfb_test.cpp) wait for this line.
class FirstFrameNotice : public engine::Component {
 public:
  void Update() override {
    auto* w = gameObject()->GetComponent<engine::render::GameWindow>();
    if (!w || w->framesShown() == 0) return;
    std::printf("window: first frame drawn\n");
    std::fflush(stdout);
    SetWantsUpdate(false);
  }
};

// A live run's transcript is written as it grows, so what the mouse did can be followed while
// the window is open (tail -f); the whole text replaces it atomically at the end.
class TranscriptStream {
 public:
  explicit TranscriptStream(std::string path) : path_(std::move(path)) {}
  ~TranscriptStream() { Close(); }
  void Add(const std::string& line) {
    if (failed_) return;
    if (!file_ && !(file_ = std::fopen(path_.c_str(), "w"))) return Fail();
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0)
      Fail();
  }
  void Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }

 private:
  void Fail() {
    std::fprintf(stderr, "sprout ui: cannot write the transcript %s while the window is open\n",
                 path_.c_str());
    Close();
    failed_ = true;
  }
  std::string path_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

std::string SceneList() {
  std::string out;
  for (const auto& s : ui::Scenes()) {
    char line[256];
    std::snprintf(line, sizeof line, "  %-9s %s\n", s.name, s.summary);
    out += line;
  }
  return out;
}

}  // namespace

int RunUi(int argc, char** argv) {
  cli::Args args;
  std::string error;
  if (!args.Parse(argc, argv, {"help", "list", "quiet", "window"},
                  {"scene", "input", "transcript", "snapshot", "snapshot-every"}, &error)) {
    std::fprintf(stderr, "sprout ui: %s\n(see sprout ui --help)\n", error.c_str());
    return 2;
  }
  if (args.Has("help")) {
    std::printf(kHelp, SceneList().c_str(), ViewOptions::kHelp);
    return 0;
  }
  if (args.Has("list")) {
    std::fputs(SceneList().c_str(), stdout);
    return 0;
  }
  std::string scene = args.Get("scene", ""), input = args.Get("input", ""),
              out = args.Get("transcript", "");
  ViewOptions view;
  if (!view.Read(args, &error)) {
    std::fprintf(stderr, "sprout ui: %s\n", error.c_str());
    return 2;
  }
  if (scene.empty() || (input.empty() && !view.window) || out.empty() ||
      !args.positional().empty()) {
    std::fprintf(stderr,
                 "sprout ui: give --scene, --input and --transcript\n(see sprout ui --help)\n");
    return 2;
  }
  if (!ui::HasScene(scene)) {
    std::fprintf(stderr, "sprout ui: no scene '%s'; the scenes are:\n%s", scene.c_str(),
                 SceneList().c_str());
    return 2;
  }
  ui::Script script;  // with a window and no script, the mouse is the only input
  if (!input.empty()) {
    std::error_code ec;
    auto size = std::filesystem::file_size(input, ec);
    if (ec) {
      std::fprintf(stderr, "sprout ui: cannot read the script %s: %s\n", input.c_str(),
                   ec.message().c_str());
      return 1;
    }
    if (size > ui::kMaxScriptBytes) {
      std::fprintf(stderr, "sprout ui: %s: the script is larger than %zu bytes\n", input.c_str(),
                   ui::kMaxScriptBytes);
      return 1;
    }
    auto text = engine::ReadFile(input);
    if (!text) {
      std::fprintf(stderr, "sprout ui: cannot read the script %s\n", input.c_str());
      return 1;
    }
    if (!ui::ParseScript(*text, &script, &error)) {
      std::fprintf(stderr, "sprout ui: %s: %s\n", input.c_str(), error.c_str());
      return 1;
    }
  }

  engine::Log::SetConsole(engine::Log::Console::Warnings);
  engine::Log::SetMainThread();
  // Pictures and the window: the screen is the scenes' own.
  view.width = ui::kScreenWidth, view.height = ui::kScreenHeight;
  SceneView sceneView;
  std::string viewError;
  ui::RunView run;
  run.live = view.window;
  TranscriptStream stream(out);
  run.start = [&] {
    if (!sceneView.Start(view, "Sprout ui: " + scene, &viewError)) return false;
    if (sceneView.window()) {
      sceneView.window()->gameObject()->AddComponent<FirstFrameNotice>();
      run.onLine = [&stream](const std::string& line) { stream.Add(line); };
    }
    return true;
  };
  // A live run counts what the window ran: its frames, and the script's steps and the person's.
  long frames = script.frames, liveSteps = 0;
  run.finish = [&] {
    if (auto* w = sceneView.window()) frames = w->framesShown(), liveSteps = w->inputSteps();
    sceneView.Finish("end");
  };
  std::string transcript = ui::Run(scene, script, &run);
  stream.Close();
  if (!viewError.empty()) {
    std::fprintf(stderr, "sprout ui: %s\n", viewError.c_str());
    return 1;
  }
  if (engine::Status st = engine::WriteFileAtomic(out, transcript); !st) {
    std::fprintf(stderr, "sprout ui: cannot write the transcript %s: %s\n", out.c_str(),
                 st.message().c_str());
    return 1;
  }
  if (!args.Has("quiet")) {
    std::size_t lines = 0;
    for (char c : transcript) lines += c == '\n';
    std::printf("scene %s: %ld frames, %zu steps, %zu transcript lines written to %s\n",
                scene.c_str(), frames, script.steps.size() + std::size_t(liveSteps), lines,
                out.c_str());
  }
  return 0;
}

}  // namespace sprout::tools
