/*
 * Runs a UI scene against a timed pointer script and saves what the toolkit reported as a
 * transcript. RunUi checks the options, loads the scene, picks the script and hands both to
 * ui::Run, whose start and finish callbacks bring the view and the sound up and down around the
 * run. ParseScript turns JSON into the checked steps and frame count that such a run replays. With
 * a window, each transcript line also goes through TranscriptStream as it appears, and the
 * complete text replaces that file once the run is over. The callbacks share RunUi's locals by
 * reference, so ui::Run has to return before those go out of scope.
 */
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
#include "tools/sprout/scene_file.h"
#include "tools/sprout/scene_view.h"
#include "tools/sprout/sound_options.h"

namespace sprout::tools {

namespace ui {

namespace {

// A missing key, a value that does not read as a number and one out of range all give false with
// `out` untouched, so the caller needs only one message.
bool ReadCoordinate(const engine::json::Value& step, const char* key, float* out) {
  double v = 0;
  if (!step.contains(key) || !engine::json::Read(step, key, v)) return false;
  // NaN compares false with everything, so the range test alone would let it through; isfinite has
  // to stay. Exactly 1e6 and -1e6 are accepted.
  if (!std::isfinite(v) || std::fabs(v) > 1e6) return false;
  *out = float(v);
  return true;
}

// Names match exactly, case included. An unknown one returns false and leaves `out` as it was.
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

// Stops at the first fault with a message in `error`. The result is built in a local and moved to
// `out` only at the end, so a refused script never leaves `out` half filled.
bool ParseScript(std::string_view json, Script* out, std::string* error) {
  // Checked before parsing, so an oversized text costs no parse.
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
  // Frame of the latest accepted step. Frames start at 1, so 0 lets any valid first step pass and
  // also means "no steps" further down.
  long last = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    // Messages count steps from 1, as a person reading the script would: index 0 is "step 1".
    std::string at = "step " + std::to_string(i + 1) + ": ";
    if (!s.is_object()) {
      *error = at + "must be an object";
      return false;
    }
    engine::EventSystem::Step step;
    std::int64_t frame = 0;
    // The range is tested on the 64-bit value, before it is narrowed to long below.
    if (!s.contains("frame") || !engine::json::Read(s, "frame", frame) || frame < 1 ||
        frame > kMaxFrames) {
      *error = at + "\"frame\" must be a whole number from 1 to " + std::to_string(kMaxFrames);
      return false;
    }
    // Equal frames are allowed and keep their order in the script. Frames 5, 6, 6 pass; 5, 6, 4 is
    // refused at step 3 with "(4 after 6)".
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
    // Only these three actions need a position. For the focus actions x and y are not read, so
    // even bad values there go unnoticed.
    bool pointer = step.action == engine::EventSystem::Action::Press ||
                   step.action == engine::EventSystem::Action::Move ||
                   step.action == engine::EventSystem::Action::Release;
    if (pointer &&
        (!ReadCoordinate(s, "x", &step.position.x) || !ReadCoordinate(s, "y", &step.position.y))) {
      *error = at + "\"x\" and \"y\" must be numbers (screen pixels) within +-1000000";
      return false;
    }
    std::int32_t id = 0;
    // Without the key the id stays 0. The test covers focus steps too, so a bad "pointer" is
    // refused on any action.
    if (s.contains("pointer") && (!engine::json::Read(s, "pointer", id) || id < 0 || id > 9)) {
      *error = at + "\"pointer\" must be a whole number from 0 to 9";
      return false;
    }
    step.pointerId = id;
    script.steps.push_back(step);
  }
  // The default leaves 120 frames after the last step, two seconds at 60 a second, capped at
  // kMaxFrames. A last step at 60 gives 180; a script with no steps gives 120.
  std::int64_t frames = std::min<std::int64_t>(last + 120, kMaxFrames);
  // "frames" may equal the last step's frame but not cut it off. The separate test against 1
  // matters when there are no steps, because `last` is then 0 and would admit 0.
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

// This text is a printf format: its two %s take the scene list and the view options' help, in that
// order. A literal percent sign added here must be doubled.
const char kHelp[] =
    R"(usage: sprout ui --scene NAME|FILE.json [--input FILE] --transcript OUT [--quiet]
       sprout ui --list

Builds a UI scene from a scene file, replays a pointer script on it headless on the manual
clock (60 frames a second), and writes a transcript: one JSON object a line for every event
the toolkit raised and every message an object received, with the frame, the target's name,
its world position and its local scale. The screen is 800x600 pixels, origin bottom-left; a
camera sees 8x6 world units, so one world unit is 100 pixels.

--scene FILE.json (a path: it has a '/' or ends in .json) describes objects, their rect
transforms and components (images, texts, box and circle colliders, the drag component with
any of its settings, drop targets, buttons, press-scale buttons, pointer listeners, dynamic
pictures) and may hold its own script ("steps", "frames"). Files it names are relative to its
folder and must stay inside it. A bad file is refused with the JSON path of the fault (exit 2).
Format and a complete example: docs/ui_scenes.md.

--scene NAME runs a sample scene shipped with the program (ui/NAME.json in its data folder):
%s
--input FILE replaces the scene file's own script:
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
%s  With --window the scene runs on the real clock until the window is closed; the scene
  file's own steps are not replayed (only --input's), and the mouse drives the pointer. The
  transcript is then written as it grows, and "window: first frame drawn" is printed once
  the window shows the scene.

example:
  sprout ui --scene basket --transcript /tmp/basket.jsonl
  sprout ui --scene examples/ui/rotated.json --transcript /tmp/rotated.jsonl
  sprout ui --scene basket --window --transcript /tmp/basket.jsonl

Formats: docs/ui.md, docs/ui_scenes.md.
)";

// Says once that the window has shown the scene: from then on the mouse reaches it. Scripts
// driving the window (tools/sprout/window_xvfb_test.cpp) wait for this line.
class FirstFrameNotice : public engine::Component {
 public:
  // Has to sit on the window's own object, since it looks the window up there. It polls on each
  // update until a frame has been shown, then switches its updates off so the line is printed
  // once.
  void Update() override {
    auto* w = gameObject()->GetComponent<engine::render::GameWindow>();
    if (!w || w->framesShown() == 0) return;
    std::printf("window: first frame drawn\n");
    // Stdout is buffered when it goes to a pipe; without the flush a waiting script might not see
    // the line until exit.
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
  // The file is opened at the first line, so a run that raises none leaves an existing file alone.
  // Each line is flushed for readers following along. After one failure later lines are dropped
  // silently, so the error is printed once.
  void Add(const std::string& line) {
    if (failed_) return;
    if (!file_ && !(file_ = std::fopen(path_.c_str(), "w"))) return Fail();
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0)
      Fail();
  }
  // May be called repeatedly. No Add should follow it: that would reopen the file with "w" and
  // empty it.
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
  for (const auto& s : ui::SampleScenes()) {
    char line[512];
    std::snprintf(line, sizeof line, "  %-9s %s\n", s.name.c_str(), s.summary.c_str());
    out += line;
  }
  return out.empty() ? "  (none found next to the program)\n" : out;
}

}  // namespace

// Returns 0 on success, for --help and for --list; 2 for a bad command line or scene; 1 when the
// --input script is unusable or the view, the transcript or the sound fails.
int RunUi(int argc, char** argv) {
  cli::Args args;
  std::string error;
  if (!args.Parse(argc, argv, {"help", "list", "quiet", "window", "sound"},
                  {"scene", "input", "transcript", "snapshot", "snapshot-every", "audio-out"},
                  &error)) {
    std::fprintf(stderr, "sprout ui: %s\n(see sprout ui --help)\n", error.c_str());
    return 2;
  }
  // Help and list are answered before the required options are checked, so both work on their own.
  if (args.Has("help")) {
    std::printf(kHelp, SceneList().c_str(), ViewOptions::kHelp);
    std::printf("\nsound (on the scene's clock; a failed --audio-out exits 1):\n%s",
                SoundOptions::kHelp);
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
  if (scene.empty() || out.empty() || !args.positional().empty()) {
    std::fprintf(stderr,
                 "sprout ui: give --scene and --transcript (and --input unless the scene file has "
                 "steps)\n(see sprout ui --help)\n");
    return 2;
  }
  std::filesystem::path sceneFile = scene;
  if (!ui::IsScenePath(scene)) {
    auto folder = ui::SampleFolder();
    std::error_code ec;
    // The error_code overload makes a file system error count as "no such scene" instead of
    // throwing.
    if (!folder || !std::filesystem::is_regular_file(*folder / (scene + ".json"), ec)) {
      std::fprintf(stderr, "sprout ui: no scene '%s'; the scenes are:\n%s", scene.c_str(),
                   SceneList().c_str());
      return 2;
    }
    sceneFile = *folder / (scene + ".json");
  }
  ui::SceneFile sceneSpec;
  if (!ui::LoadSceneFile(sceneFile, &sceneSpec, &error)) {
    std::fprintf(stderr, "sprout ui: %s: %s\n", sceneFile.c_str(), error.c_str());
    return 2;
  }
  ui::Script script;  // with a window and no script, the mouse is the only input
  // --input takes precedence over the scene file's steps. Those are used only without a window; a
  // windowed run without --input keeps the empty script.
  if (!input.empty()) {
    std::string text;
    if (!ui::ReadCapped(input, ui::kMaxScriptBytes, &text, &error)) {
      std::fprintf(stderr, "sprout ui: the script: %s\n", error.c_str());
      return 1;
    }
    if (!ui::ParseScript(text, &script, &error)) {
      std::fprintf(stderr, "sprout ui: %s: %s\n", input.c_str(), error.c_str());
      return 1;
    }
  } else if (!view.window) {
    if (!sceneSpec.hasSteps) {
      std::fprintf(stderr, "sprout ui: %s has no \"steps\": give --input\n", sceneFile.c_str());
      return 2;
    }
    script = sceneSpec.script;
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
  SoundOptions soundOptions;
  soundOptions.Read(args);
  SoundOutput sound;
  bool soundWritten = true;
  // The view starts first, so when it fails no sound is started; the reason stays in viewError,
  // which is checked after ui::Run returns.
  run.start = [&] {
    if (!sceneView.Start(view, "Sprout ui: " + scene, &viewError)) return false;
    sound.Start(soundOptions);
    if (sceneView.window()) {
      sceneView.window()->gameObject()->AddComponent<FirstFrameNotice>();
      run.onLine = [&stream](const std::string& line) { stream.Add(line); };
    }
    return true;
  };
  // A live run counts what the window ran: its frames, and the script's steps and the person's.
  long frames = script.frames, liveSteps = 0;
  run.finish = [&] {
    // The window's counts are taken before sceneView.Finish below. Without a window the script's
    // own frame count stands.
    if (auto* w = sceneView.window()) frames = w->framesShown(), liveSteps = w->inputSteps();
    soundWritten = sound.Finish("sound: ");
    sceneView.Finish("end");
  };
  std::string transcript = ui::Run(sceneSpec, script, &run);
  // The stream writes to the same path as the final transcript, so it is closed before that file
  // is replaced.
  stream.Close();
  if (!viewError.empty()) {
    std::fprintf(stderr, "sprout ui: %s\n", viewError.c_str());
    return 1;
  }
  // Written even when the sound failed; that only changes the exit code at the end.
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
  return soundWritten ? 0 : 1;
}

}  // namespace sprout::tools
