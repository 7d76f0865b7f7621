// Image decoding (PNG and JPEG, as textures and as golden pictures): whatever the bytes, decoding
// ends with an answer; a texture that decodes is whole (its pixels match its size) and one that
// does not is left as it was.
//
// The engine decodes with the system's stb library, which is built without the fuzzer's coverage
// or address checks. So each input also goes through a private, instrumented copy of the same
// decoder (instrumented_stb.cpp): its coverage steers the inputs, and it is checked for memory
// faults directly.
#include "fuzz/fuzz_support.h"
#include "fuzz/instrumented_stb.h"
#include "sprout/engine/media/image_checks.h"
#include "sprout/engine/media/texture.h"
#include "sprout/engine/render/png.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sprout::fuzz::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view bytes = sprout::fuzz::Text(data, size);
  // Only what the engine hands its decoder: a PNG or JPEG by signature that passes its checks.
  const bool png = bytes.starts_with("\x89PNG\r\n\x1a\n");
  const bool jpeg = bytes.starts_with("\xFF\xD8\xFF");
  if ((png && sprout::engine::PngChunksFit(bytes)) ||
      (jpeg && sprout::engine::JpegTablesSound(bytes)))
    (void)sprout::fuzz::DecodeWithInstrumentedStb(data, size);
  sprout::engine::Texture2D texture(2, 3);
  std::string error;
  if (texture.LoadImage(bytes, false, &error)) {
    FUZZ_CHECK(texture.IsValid());
  } else {
    FUZZ_CHECK(texture.width == 2 && texture.height == 3 && texture.IsValid() && !error.empty());
  }
  sprout::engine::render::Surface surface;
  if (sprout::engine::render::DecodePng(bytes, &surface, &error))
    FUZZ_CHECK(surface.width() > 0 && surface.height() > 0 &&
               surface.pixels().size() == std::size_t(surface.width()) * surface.height() * 4);
  return 0;
}
