/*
 * Turns the sound options into an engine audio output and reports at the end what became of it.
 * Read() fills the options, Start() opens the output if a file or the device is wanted, and
 * Finish() closes it and prints the outcome. A failure to open does not stop the run; it comes to
 * light in Finish().
 */
#include "tools/sprout/sound_options.h"

#include <cstdio>

namespace sprout::tools {

const char* SoundOptions::kHelp =
    R"(  --audio-out FILE.wav write what was played to FILE.wav (16-bit stereo, 48 kHz), paced
                       by the game clock: second s of the file is what played s seconds into
                       the run. A failed write (full disk, read-only) ends the file, is
                       reported, and the run goes on
  --sound              play the sound through the audio device too (with --window, to hear
                       what is shown); without a device (headless) there is no sound, and
                       that is no error
)";

void SoundOptions::Read(const cli::Args& args) {
  // An empty file name means no file, so `--audio-out ""` asks for nothing.
  if (auto f = args.Get("audio-out")) file = *f;
  device = args.Has("sound");
}

void SoundOutput::Start(const SoundOptions& options) {
  // Kept apart from output_, so Finish() can tell "nothing was asked for" (true) from "the output
  // is missing" (false).
  wanted_ = !options.file.empty() || options.device;
  if (!wanted_) return;
  engine::AudioOutput::Settings s;
  s.file = options.file;
  s.device = options.device;
  engine::AudioOutput* out = nullptr;
  // A file that cannot be made is logged and in the summary; the run goes on.
  (void)engine::AudioOutput::Open(std::move(s), &out);
  output_ = out;
}

bool SoundOutput::Finish(const char* label) {
  if (!wanted_) return true;
  if (!output_) {
    std::printf("%sfailed: the output was gone before the end\n", label);
    return false;
  }
  // Closed before the figures are read, so the summary describes the finished output.
  const engine::Status st = output_->Close();
  const engine::AudioOutput::DeviceStats stats = output_->deviceStats();
  // Three cases: a driver name means the device played, an error alone means there was none, and
  // neither leaves the text empty and prints no line.
  const std::string device =
      !stats.driver.empty() ? "played through SDL's " + stats.driver + " audio driver (" +
                                  std::to_string(stats.underruns) + " underruns in " +
                                  std::to_string(stats.callbacks) + " callbacks)"
      : output_->deviceError().empty()
          ? std::string()
          : "no sound device, so none was played (" + output_->deviceError() + ")";
  const auto& f = output_->file();
  if (!f.path().empty()) {
    // Seconds are frames over the mixer's rate: 96000 frames at 48000 give 2.00 s.
    if (st)
      std::printf("%s%.2f s written to %s\n", label,
                  double(f.framesWritten()) / output_->mixer().rate(), f.path().c_str());
    else
      std::printf("%sfailed: %s (%.2f s written)\n", label, st.message().c_str(),
                  double(f.framesWritten()) / output_->mixer().rate());
  }
  if (!device.empty()) std::printf("%s%s\n", label, device.c_str());
  return bool(st);
}

}  // namespace sprout::tools
