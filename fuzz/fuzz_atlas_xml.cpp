// The sprite-atlas description (XML): any text parses or is refused with a reason, and the image
// path it names resolves only to a place beside the description.
#include <filesystem>

#include "fuzz/fuzz_support.h"
#include "sprout/engine/media/sprite_atlas.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sprout::fuzz::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string error;
  auto atlas = sprout::engine::SpriteAtlas::Parse(sprout::fuzz::Text(data, size), &error);
  if (!atlas) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  for (const auto& f : atlas->frames) (void)f.name.size();
  if (auto path = sprout::engine::SpriteAtlas::ResolveImagePath("ui/atlas.xml", atlas->imagePath)) {
    const std::filesystem::path p(*path);
    FUZZ_CHECK(!p.is_absolute());
    for (const auto& seg : p.lexically_normal()) FUZZ_CHECK(seg != "..");
  }
  return 0;
}
