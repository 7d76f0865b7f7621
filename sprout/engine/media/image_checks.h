// Checks of image bytes before they reach stb_image (2.27, the system's), for faults of its own
// that a damaged or hostile file would otherwise set off. Plain functions, any thread.
#pragma once

#include <string_view>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine {

// False when the JPEG decoder would build a Huffman table of more than 256 codes (it builds each
// into arrays of 256 without checking what the table claims, and writes past them, in the header
// read as much as in the decode), or decode a scan with a table the file has not defined (it
// would read the uninitialised memory of the slot). Walks the segments as the decoder does: an
// APP or comment segment's payload is skipped, a scan's coded data runs to the next marker.
bool JpegTablesSound(std::string_view bytes);

// False when a chunk of a PNG (after its 8-byte signature) runs past the end of the bytes before
// the image-end chunk: the decoder sizes its buffer by the declared length before it looks for
// the data, so 80 bytes could ask for 2 GiB. Such a file is truncated and never decodes anyway.
bool PngChunksFit(std::string_view bytes);

}  // namespace sprout::engine

SPROUT_API_END
