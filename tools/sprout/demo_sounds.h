// The demo's sounds: the click the sample game module plays after the hand-over (0.2 s at
// 880 Hz) and the launch's loading music (2 s at 440 Hz, looping), as mono 22.05 kHz WAV.
// End-to-end tests build the same content to check what a run played.
#pragma once

#include <filesystem>
#include <string>

namespace sprout::tools::demo {

inline constexpr float kClickHz = 880, kClickSeconds = 0.2f;
inline constexpr float kMusicHz = 440, kMusicSeconds = 2.0f;
// The peak of both tones (8000 of 32768).
inline constexpr float kToneLevel = 8000.0f / 32768.0f;

// A mono 16-bit PCM WAV tone.
std::string ToneWav(float seconds, float hz);
// The loading music, as the package's built-in Resources/loading.wav.
inline std::string LoadingMusic() { return ToneWav(kMusicSeconds, kMusicHz); }
// The main app's audio bundles into `appDir`, built in `work`: sound effects ("click") and the
// loading music ("loading"). False with `error`.
bool MakeSoundBundles(const std::filesystem::path& work, const std::filesystem::path& appDir,
                      std::string* error);

}  // namespace sprout::tools::demo
