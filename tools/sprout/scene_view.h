// What the scene-running commands (sprout launch, sprout ui) show: PNG snapshots into a folder
// and a live desktop window. With neither --snapshot nor --window nothing is rendered at all;
// --size still sets the screen the UI lays out on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sprout/engine/render/game_window.h"
#include "sprout/engine/render/snapshot_recorder.h"
#include "tools/sprout/cli.h"

namespace sprout::tools {

struct ViewOptions {
  std::optional<std::filesystem::path> snapshotDir;
  float snapshotEvery = 1;
  int width = 1280, height = 720;
  bool window = false;

  // The option names for cli::Args::Parse.
  static std::vector<std::string> Flags() { return {"window"}; }
  static std::vector<std::string> Options() { return {"snapshot", "snapshot-every", "size"}; }
  // Lines for a command's --help: the pictures, and --size for commands whose screen is free.
  static const char* kHelp;
  static const char* kSizeHelp;

  // Reads the options; false with `error` on bad values (a size outside 16..8192, ...).
  bool Read(const cli::Args& args, std::string* error);
};

class SceneView {
 public:
  // Sets the screen size, then opens the window and the recorder that the options ask for. A
  // window without a frame-rate cap gets 60 frames a second. False with `error` when the window
  // or the folder cannot be had (no display, ...); nothing is left open then.
  bool Start(const ViewOptions& options, const std::string& title, std::string* error);
  // A snapshot at the end of this frame (a program's own moments).
  void Mark(const std::string& label);
  // The last snapshot of the scene as it is now, then waits for the files and prints where the
  // pictures are. Call before the scene is torn down.
  void Finish(const std::string& lastLabel);

  engine::render::GameWindow* window() const { return window_.get(); }
  // The person closed the window.
  bool closed() const { return closed_; }
  const std::vector<std::filesystem::path>& pictures() const { return pictures_; }

 private:
  engine::Ref<engine::render::GameWindow> window_;
  engine::Ref<engine::render::SnapshotRecorder> recorder_;
  std::vector<std::filesystem::path> pictures_;
  bool closed_ = false;
};

}  // namespace sprout::tools
