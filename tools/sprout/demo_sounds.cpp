/*
 * Synthesizes the demo's tones as WAV bytes in memory and packs them into the main app's audio
 * bundles. ToneWav produces the samples; MakeSoundBundles writes them to a work folder with a
 * grouping file and lets AssetBundleBuilder turn that folder into bundles.
 */
#include "tools/sprout/demo_sounds.h"

#include <cmath>
#include <cstdint>

#include "sprout/authoring/asset_bundle_builder.h"
#include "sprout/engine/io/files.h"

namespace sprout::tools::demo {

namespace fs = std::filesystem;

namespace {

bool Put(const fs::path& p, const std::string& bytes, std::string* error) {
  engine::Status st = engine::WriteFileAtomic(p, bytes);
  if (!st && error) *error = st.message();
  return st.ok();
}

}  // namespace

std::string ToneWav(float seconds, float hz) {
  const int rate = 22050;
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  std::string w;
  auto u32 = [&w](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) w.push_back(char((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&w](std::uint16_t v) { w.push_back(char(v & 0xff)), w.push_back(char(v >> 8)); };
  w += "RIFF";
  // The RIFF size leaves out its own first 8 bytes. A 0.2 s tone has 4410 frames, so 8820 data
  // bytes and 8856 here.
  u32(36 + frames * 2);
  w += "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  w += "data";
  u32(frames * 2);
  for (std::uint32_t i = 0; i < frames; ++i)
    u16(std::uint16_t(std::int16_t(8000 * std::sin(2 * 3.14159265 * hz * double(i) / rate))));
  return w;
}

bool MakeSoundBundles(const fs::path& work, const fs::path& appDir, std::string* error) {
  // The grouping file assigns folders, so its sfx and music must match the paths written just
  // before.
  if (!Put(work / "sfx/click.wav", ToneWav(kClickSeconds, kClickHz), error) ||
      !Put(work / "music/loading.wav", LoadingMusic(), error) ||
      !Put(work / "bundles.json",
           R"({"groups": {"mainapp_music": ["sfx"], "mainapp_bgm": ["music"]}})", error))
    return false;
  authoring::AssetBundleBuilder::Options opts;
  opts.manifestName = "mainapp";
  return authoring::AssetBundleBuilder::BuildFolder(work, appDir, opts, nullptr, error);
}

}  // namespace sprout::tools::demo
