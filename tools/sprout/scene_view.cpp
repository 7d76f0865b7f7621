/*
 * Reads the view options from the command line and turns them into a live window, a snapshot
 * recorder, both or neither. ViewOptions::Read() checks and stores the values, and
 * SceneView::Start() then opens what they ask for. While the scene runs, Mark() queues labelled
 * pictures, and Finish() takes the last one and collects the list of files. Without a recorder,
 * Mark() and Finish() do nothing.
 */
#include "tools/sprout/scene_view.h"

#include <charconv>
#include <cstdio>

#include "sprout/engine/core/application.h"
#include "sprout/engine/scene/screen.h"
#include "sprout/platform/interface_manager.h"

namespace sprout::tools {

const char* ViewOptions::kHelp =
    R"(  --snapshot DIR       write PNG pictures of the screen into DIR: at the start, every
                       --snapshot-every seconds, at each step and at the end
  --snapshot-every S   seconds between pictures (default 1; 0: only start, steps, end)
  --window             show the screen live in a desktop window; the mouse taps and drags,
                       keys type into a clicked field, Escape (no field in edit) or closing
                       the window quits with exit code 0 (needs a display)
)";

const char* ViewOptions::kSizeHelp =
    R"(  --size WxH           the screen's size in pixels (default 1280x720; a phone 2400x1080, a
                       tablet 2048x1536)
)";

namespace {

// Both numbers must fill their side of the first 'x': "1280x720" gives 1280 and 720, while
// "1280x", "1280x720p" and "1280 x720" fail. A minus sign does parse, so the caller has to check
// the range. *w and *h may be written even when the result is false.
bool ParseSize(const std::string& text, int* w, int* h) {
  auto x = text.find('x');
  if (x == std::string::npos) return false;
  const char* b = text.data();
  auto r1 = std::from_chars(b, b + x, *w);
  auto r2 = std::from_chars(b + x + 1, b + text.size(), *h);
  return r1.ec == std::errc() && r1.ptr == b + x && r2.ec == std::errc() &&
         r2.ptr == b + text.size();
}

}  // namespace

bool ViewOptions::Read(const cli::Args& args, std::string* error) {
  if (auto s = args.Get("size")) {
    int w = 0, h = 0;
    if (!ParseSize(*s, &w, &h) || w < 16 || h < 16 || w > engine::render::Surface::kMaxSide ||
        h > engine::render::Surface::kMaxSide) {
      *error = "--size must be WIDTHxHEIGHT, 16 to 8192 pixels a side, not '" + *s + "'";
      return false;
    }
    // Fields are stored as they pass, so a later bad option returns false with the new size
    // already in place.
    width = w, height = h;
  }
  if (auto d = args.Get("snapshot")) {
    if (d->empty()) {
      *error = "--snapshot needs a folder";
      return false;
    }
    // Made absolute now, so a later change of working directory does not move the pictures.
    snapshotDir = std::filesystem::absolute(*d);
  }
  double every = snapshotEvery;
  if (!args.GetDouble("snapshot-every", 0, 86400, &every, error)) return false;
  // Asks whether the option was given, since an explicit 1 looks the same as the default.
  if (args.Has("snapshot-every") && !snapshotDir) {
    *error = "--snapshot-every needs --snapshot DIR";
    return false;
  }
  snapshotEvery = float(every);
  window = args.Has("window");
  return true;
}

bool SceneView::Start(const ViewOptions& o, const std::string& title, std::string* error) {
  engine::Screen::SetResolution(o.width, o.height);
  if (o.window) {
    engine::render::GameWindow* w = nullptr;
    if (engine::Status st = engine::render::GameWindow::Open(title, o.width, o.height, &w); !st) {
      *error = st.message();
      return false;
    }
    window_ = w;
    // Closing the window is the person quitting: the host's quit, as a device's would be.
    w->onClose = [this] {
      // Set before the quit, so code that runs because of it already sees closed(). The callback
      // holds `this`: the SceneView must not move or die while the window can still call it.
      closed_ = true;
      InterfaceManager::QuitGame();
    };
    // Zero or less means no cap is set; a cap chosen earlier, say 30, stays.
    if (engine::Application::targetFrameRate() <= 0) engine::Application::setTargetFrameRate(60);
  }
  if (o.snapshotDir) {
    engine::render::SnapshotRecorder::Settings s;
    s.dir = *o.snapshotDir;
    s.every = o.snapshotEvery;
    s.width = o.width;
    s.height = o.height;
    engine::render::SnapshotRecorder* r = nullptr;
    if (engine::Status st = engine::render::SnapshotRecorder::Create(s, &r); !st) {
      *error = st.message();
      // The window may already be open from the step above, and a failed Start() must leave
      // nothing behind.
      if (window_) engine::DestroyImmediate(window_->gameObject());
      return false;
    }
    recorder_ = r;
  }
  return true;
}

void SceneView::Mark(const std::string& label) {
  if (recorder_) recorder_->Capture(label);
}

void SceneView::Finish(const std::string& lastLabel) {
  if (!recorder_) return;
  recorder_->CaptureNow(lastLabel);
  pictures_ = recorder_->Finish();
  std::printf("  snapshots           %zu pictures in %s\n", pictures_.size(),
              recorder_->settings().dir.string().c_str());
}

}  // namespace sprout::tools
