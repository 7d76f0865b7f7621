// A private copy of stb_image's PNG and JPEG decoders, built with the fuzzer's coverage and
// address checks (the system's library is built without them), for fuzz_image_decode.
#pragma once

#include <cstddef>

namespace sprout::fuzz {

// Decodes the image as the engine's decoder would, pixels discarded; false when it refuses it.
bool DecodeWithInstrumentedStb(const unsigned char* data, std::size_t size);

}  // namespace sprout::fuzz
