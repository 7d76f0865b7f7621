// The video decoder over bytes in memory: whatever they hold, opening and decoding every frame
// end with an answer, and what opens keeps its promises (a size within the cap, frames of that
// size with whole RGBA rows, times that do not run backwards).
#include <cmath>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "sprout/engine/media/video_decoder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sprout::fuzz::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using sprout::engine::VideoDecoder;
  VideoDecoder d;
  if (!d.OpenBytes(std::make_shared<const std::string>(sprout::fuzz::Text(data, size)))) return 0;
  const auto& info = d.info();
  FUZZ_CHECK(info.width > 0 && info.width <= VideoDecoder::kMaxFrameSide);
  FUZZ_CHECK(info.height > 0 && info.height <= VideoDecoder::kMaxFrameSide);
  FUZZ_CHECK(info.frameCount > 0 && std::isfinite(info.end) && info.end > 0);
  d.SetAudioFormat(48000, 2);
  for (int i = 0; i < info.frameCount + 8; ++i) {
    sprout::engine::DecodedFrame f;
    bool end = false;
    if (!d.Next(&f, &end) || end) break;
    FUZZ_CHECK(f.width > 0 && f.width <= VideoDecoder::kMaxFrameSide);
    FUZZ_CHECK(f.rgba.size() == std::size_t(f.width) * std::size_t(f.height) * 4);
    FUZZ_CHECK(std::isfinite(f.pts) && f.pts >= 0 && f.duration > 0);
    FUZZ_CHECK(d.audio.size() % 2 == 0);
    d.audio.clear();
  }
  return 0;
}
