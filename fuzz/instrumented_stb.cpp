#include "fuzz/instrumented_stb.h"

#include <climits>

// Static, so it never meets the system library's symbols. See CMakeLists.txt for the checks
// this file goes without.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma clang diagnostic pop

namespace sprout::fuzz {

bool DecodeWithInstrumentedStb(const unsigned char* data, std::size_t size) {
  if (size == 0 || size > std::size_t(INT_MAX)) return false;
  int w = 0, h = 0, comp = 0;
  // The engine's size limits (engine/texture.cpp), so this copy never decodes what the engine
  // would not try.
  if (!stbi_info_from_memory(data, int(size), &w, &h, &comp) || w <= 0 || h <= 0 || w > 16384 ||
      h > 16384 || std::size_t(w) * std::size_t(h) > (std::size_t(32) << 20))
    return false;
  stbi_uc* px = stbi_load_from_memory(data, int(size), &w, &h, &comp, 4);
  stbi_image_free(px);
  return px != nullptr;
}

}  // namespace sprout::fuzz
