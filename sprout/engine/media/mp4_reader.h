// What the video player needs to know of an MP4 (ISO base media, ISO/IEC 14496-12) file without
// decoding it: the presentation's duration from moov/mvhd and the video track's display size
// from its trak/tkhd (the first track whose mdia/hdlr handler is "vide").
//
// The reader walks box headers and seeks past everything else, so a large mdat costs nothing;
// only moov is read, up to kMaxMoovBytes. It is strict about the container: a file that does not
// start with an ISO-BMFF top-level box is not a video; a box that runs past the end of the file
// (or past its parent) means the file is truncated or damaged; no moov, no mvhd, a zero time
// scale, an unknown (all-ones) or zero duration, or no video track is refused too. Plain
// functions, any thread (the player calls it on a worker).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/status.h"

SPROUT_API_BEGIN

namespace sprout::engine {

struct Mp4Info {
  double duration = 0;  // seconds
  int width = 0;        // the video track's display size in pixels (tkhd, integer part)
  int height = 0;
};

inline constexpr std::uint64_t kMaxMoovBytes = 16u << 20;

// NotFound for a missing file, Corrupt for one that is truncated or not a video, TooLarge for a
// moov above the limit; `info` is set only on success.
Status ReadMp4Info(const std::filesystem::path& path, Mp4Info* info);

// A minimal MP4 container (ftyp, moov with mvhd and one track, an mdat of `mdatBytes` bytes)
// with the given duration and display size; `videoTrack` false makes it a sound track ("soun").
// No media samples: for tools and tests.
std::string BuildMp4(double seconds, int width, int height, bool videoTrack = true,
                     std::size_t mdatBytes = 64);

}  // namespace sprout::engine

SPROUT_API_END
