// The video player's MP4 reader: whatever the file holds, reading it ends with an answer, and an
// answer of success is a playable video (a duration above zero, a display size of zero or more).
#include <cmath>
#include <filesystem>

#include "fuzz/fuzz_support.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/media/mp4_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sprout::fuzz::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::filesystem::path file = std::filesystem::path(sprout::fuzz::DataDir()) / "video.mp4";
  FUZZ_CHECK(sprout::engine::WriteFileAtomic(file, sprout::fuzz::Text(data, size)));
  sprout::engine::Mp4Info info;
  if (sprout::engine::ReadMp4Info(file, &info)) {
    FUZZ_CHECK(std::isfinite(info.duration) && info.duration > 0);
    FUZZ_CHECK(info.width >= 0 && info.height >= 0);
  }
  return 0;
}
