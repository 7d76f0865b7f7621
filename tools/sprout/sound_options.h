// The sound of the scene-running commands (sprout launch, sprout ui): --audio-out FILE.wav
// writes what was played, paced by the game clock; --sound plays it through the audio device
// when there is one (asked for, not implied by --window: opening the device is not free, and
// a machine without one has its sound library complain on stderr).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sprout/engine/core/object.h"
#include "sprout/engine/media/audio_output.h"
#include "tools/sprout/cli.h"

namespace sprout::tools {

struct SoundOptions {
  std::filesystem::path file;
  bool device = false;

  static std::vector<std::string> Flags() { return {"sound"}; }
  static std::vector<std::string> Options() { return {"audio-out"}; }
  static const char* kHelp;

  void Read(const cli::Args& args);
};

class SoundOutput {
 public:
  // Starts what the options ask for. A file that cannot be created is logged and reported by
  // Finish; the run goes on.
  void Start(const SoundOptions& options);
  // Writes the rest of the file and closes the device. The summary line (`label` padded as the
  // command's summary is) says what was written, or why it failed; false when it failed.
  bool Finish(const char* label);

 private:
  engine::Ref<engine::AudioOutput> output_;
  bool wanted_ = false;
};

}  // namespace sprout::tools
