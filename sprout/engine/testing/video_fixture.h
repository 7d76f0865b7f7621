// Test support: real H.264 clips made with the library's encoder, so the player's tests decode
// what they check instead of trusting a container without samples.
//
// Frame i of a clip is one flat grey of level FixtureFrameLevel(i) (a test tells frames apart by
// a pixel) under a white band across its top eighth, the audio (when asked) a 440 Hz sine in AAC.
// Deterministic for a given encoder build.
#pragma once

#include <filesystem>
#include <string>

#include "sprout/engine/core/status.h"

namespace sprout::engine::testing {

struct FixtureVideo {
  double seconds = 1;
  int width = 320;
  int height = 180;
  int fps = 10;
  bool audio = false;
  int audioRate = 44100;
  int audioChannels = 2;
  // A moving texture instead of the flat grey, so decoding costs what a real video's does
  // (benchmarks).
  bool detailed = false;
  // The encoder's constant rate factor (0: lossless, large files); -1 keeps its default.
  int crf = -1;
};

// The grey level of frame `i` (luma-exact up to the codec's rounding).
int FixtureFrameLevel(int i);

// Writes an MP4 with H.264 video (and AAC audio) to `path`.
Status EncodeFixtureVideo(const std::filesystem::path& path, const FixtureVideo& spec);
// The bytes of such a file (made in a temporary file next to `scratchDir`'s others).
std::string FixtureVideoBytes(const std::filesystem::path& scratchDir, const FixtureVideo& spec);

}  // namespace sprout::engine::testing
