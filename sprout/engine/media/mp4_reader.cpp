/*
 * Reads a video's duration and display size out of an MP4's box structure, and builds small files
 * of the same layout. ReadMp4Info hops over the top-level boxes on disk and loads the first moov
 * payload into a string; ReadMoov then searches that string with Find and Children. Boxes are
 * views into the string, so they are good only while it lives. A failed search returns false both
 * for a missing box and for a broken layout, and the caller tells them apart by whether the Status
 * it passed in is still ok.
 */
#include "sprout/engine/media/mp4_reader.h"

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>

namespace sprout::engine {

namespace {

// Big-endian, as all numbers in the container are. The caller must have checked that four bytes
// are there; widening before the shift keeps a top byte of 0x80 or more from overflowing a signed
// int.
std::uint32_t U32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint64_t U64(const unsigned char* p) { return std::uint64_t(U32(p)) << 32 | U32(p + 4); }

Status Corrupt(const std::string& why) { return Status::Error(Status::Kind::Corrupt, why); }

// A box inside a buffer: its type and payload (after the header).
struct Box {
  // Points at the four characters in the parent's buffer and owns nothing.
  std::string_view type;
  const unsigned char* data = nullptr;
  std::uint64_t size = 0;
};

// Walks the child boxes of a payload. A child running past the payload ends the walk with an
// error instead of reading beyond it.
class Children {
 public:
  Children(const unsigned char* data, std::uint64_t size) : p_(data), left_(size) {}
  // False at the end; `error` set when the layout is broken.
  bool Next(Box* box, Status* error) {
    // A clean end leaves `error` untouched, so callers must start with an ok Status.
    if (left_ == 0) return false;
    if (left_ < 8) {
      *error = Corrupt("a box header is cut short");
      return false;
    }
    // The size counts the header too. 1 means the real size follows the type as 64 bits, and 0
    // means the box takes up the rest of its parent.
    std::uint64_t size = U32(p_), header = 8;
    if (size == 1) {
      if (left_ < 16) {
        *error = Corrupt("a box header is cut short");
        return false;
      }
      size = U64(p_ + 8);
      header = 16;
    } else if (size == 0) {
      size = left_;
    }
    // A size below the header would wrap around in the subtraction further down, and a size of at
    // least 8 also guarantees that each step moves forward. Comparing with left_ keeps both the
    // payload and the next header inside the parent.
    if (size < header || size > left_) {
      *error = Corrupt("a box runs past its parent (the file is truncated or damaged)");
      return false;
    }
    box->type = std::string_view(reinterpret_cast<const char*>(p_ + 4), 4);
    box->data = p_ + header;
    box->size = size - header;
    p_ += size;
    left_ -= size;
    return true;
  }

 private:
  // Moves together with left_, which is the number of payload bytes from here to the parent's end.
  const unsigned char* p_;
  std::uint64_t left_;
};

// The first match wins and the walk stops there, so damage behind it goes unnoticed. `out` is
// written only on success.
bool Find(const Box& parent, std::string_view type, Box* out, Status* error) {
  Children c(parent.data, parent.size);
  Box b;
  while (c.Next(&b, error))
    if (b.type == type) {
      *out = b;
      return true;
    }
  return false;
}

// Duration in seconds from mvhd, or an error.
Status ReadMvhd(const Box& mvhd, double* seconds) {
  if (mvhd.size < 4) return Corrupt("mvhd is cut short");
  const unsigned version = mvhd.data[0];
  std::uint32_t scale;
  std::uint64_t duration;
  bool unknown;
  // Version 1 has 64-bit creation and modification times, so the scale sits at 16 and a 64-bit
  // duration at 20. In version 0 they are at 8 and 12, both 32-bit. "Unknown" is all ones in the
  // width of the field.
  if (version == 1) {
    if (mvhd.size < 4 + 28) return Corrupt("mvhd is cut short");
    scale = U32(mvhd.data + 4 + 16);
    duration = U64(mvhd.data + 4 + 20);
    unknown = duration == ~std::uint64_t(0);
  } else {
    if (mvhd.size < 4 + 16) return Corrupt("mvhd is cut short");
    scale = U32(mvhd.data + 4 + 8);
    duration = U32(mvhd.data + 4 + 12);
    unknown = duration == 0xffffffffu;
  }
  // Must come before the division. A duration of 2500 at a scale of 1000 gives 2.5 seconds.
  if (scale == 0) return Corrupt("mvhd has a time scale of 0");
  if (unknown || duration == 0) return Corrupt("the video has no known duration");
  *seconds = double(duration) / double(scale);
  return Status::Ok();
}

// Display size from tkhd (16.16 fixed point; the integer part).
Status ReadTkhd(const Box& tkhd, int* w, int* h) {
  if (tkhd.size < 4) return Corrupt("tkhd is cut short");
  // version 0: 20 bytes of times and ids, 1: 32; then 52 bytes up to the size.
  const std::uint64_t at = 4 + (tkhd.data[0] == 1 ? 32 : 20) + 52;
  // For version 0 the size starts at 4 + 20 + 52 = 76, so 84 bytes are needed; for version 1 it
  // starts at 88 and 96 are needed.
  if (tkhd.size < at + 8) return Corrupt("tkhd is cut short");
  *w = int(U32(tkhd.data + at) >> 16);
  *h = int(U32(tkhd.data + at + 4) >> 16);
  return Status::Ok();
}

std::optional<std::string_view> Handler(const Box& trak, Status* error) {
  Box mdia, hdlr;
  if (!Find(trak, "mdia", &mdia, error) || !Find(mdia, "hdlr", &hdlr, error)) return std::nullopt;
  // The type follows version, flags and a 32-bit field. A shorter hdlr sets no error, so its track
  // is passed over like one that is not video.
  if (hdlr.size < 12) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(hdlr.data + 8), 4);
}

Status ReadMoov(const std::string& bytes, Mp4Info* info) {
  // The string holds only moov's payload, so the box is made by hand around it.
  Box moov{"moov", reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
  Status error;
  Box mvhd;
  if (!Find(moov, "mvhd", &mvhd, &error)) return error.ok() ? Corrupt("moov has no mvhd") : error;
  // Filled step by step and copied to `info` only once the track's size is known, so a failure
  // leaves the caller's value alone.
  Mp4Info out;
  if (Status st = ReadMvhd(mvhd, &out.duration); !st) return st;
  Children c(moov.data, moov.size);
  Box trak;
  while (c.Next(&trak, &error)) {
    if (trak.type != "trak") continue;
    auto handler = Handler(trak, &error);
    // Checked before the handler is compared: an empty handler also differs from "vide", and a
    // damaged track would otherwise be skipped in silence.
    if (!error.ok()) return error;
    if (handler != "vide") continue;
    Box tkhd;
    if (!Find(trak, "tkhd", &tkhd, &error))
      return error.ok() ? Corrupt("the video track has no tkhd") : error;
    if (Status st = ReadTkhd(tkhd, &out.width, &out.height); !st) return st;
    *info = out;
    return Status::Ok();
  }
  return error.ok() ? Corrupt("the file has no video track") : error;
}

// Asked only about the first box of a file. Unknown types later on are skipped by their size.
bool TopLevel(std::string_view type) {
  static constexpr std::array<std::string_view, 13> kTypes = {
      "ftyp", "moov", "mdat", "free", "skip", "wide", "pdin",
      "moof", "mfra", "styp", "sidx", "uuid", "meta"};
  for (auto t : kTypes)
    if (t == type) return true;
  return false;
}

}  // namespace

Status ReadMp4Info(const std::filesystem::path& path, Mp4Info* info) {
  std::error_code ec;
  const std::uint64_t fileSize = std::filesystem::file_size(path, ec);
  if (ec)
    return Status::Error(Status::Kind::NotFound,
                         "cannot open " + path.string() + ": " + ec.message());
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::Error(Status::Kind::NotFound, "cannot open " + path.string());
  std::uint64_t at = 0;
  bool first = true, sawMoov = false;
  std::string moov;
  // Top-level boxes: headers only, seeking over the payloads.
  while (at < fileSize) {
    // Room for the long header; the second half is read only when the 32-bit size is 1.
    unsigned char h[16];
    const std::uint64_t left = fileSize - at;
    if (left < 8) return Corrupt("the file ends inside a box header (truncated)");
    // Seeking at the start of each round makes it irrelevant how much of the previous box was
    // read.
    in.seekg(std::streamoff(at));
    if (!in.read(reinterpret_cast<char*>(h), 8)) return Corrupt("cannot read " + path.string());
    // Views the start of `h`, which the read of a 64-bit size leaves intact because it writes from
    // byte 8 on.
    std::string_view type(reinterpret_cast<const char*>(h + 4), 4);
    if (first && !TopLevel(type))
      return Corrupt("not an MP4 video (no ISO media box at the start)");
    first = false;
    std::uint64_t size = U32(h), header = 8;
    if (size == 1) {
      if (left < 16 || !in.read(reinterpret_cast<char*>(h + 8), 8))
        return Corrupt("the file ends inside a box header (truncated)");
      size = U64(h + 8);
      header = 16;
    } else if (size == 0) {
      size = left;
    }
    if (size < header) return Corrupt("a box has an impossible size");
    // Keeps `at` from passing fileSize, so `left` cannot wrap, and bounds moov by the real file
    // before memory is reserved for it.
    if (size > left)
      return Corrupt("the file is truncated (a '" + std::string(type) + "' box runs past its end)");
    // Only the first moov is kept. Its limit is checked before the resize, so a huge declared size
    // costs no memory.
    if (type == "moov" && !sawMoov) {
      if (size - header > kMaxMoovBytes)
        return Status::Error(Status::Kind::TooLarge, "the moov box is larger than the limit");
      moov.resize(std::size_t(size - header));
      if (!in.read(moov.data(), std::streamsize(moov.size())))
        return Corrupt("cannot read the moov box");
      sawMoov = true;
    }
    // The walk goes on after moov has been read, so an mdat cut short behind it is still reported.
    at += size;
  }
  if (!sawMoov) return Corrupt("not a playable MP4 (no moov box)");
  return ReadMoov(moov, info);
}

namespace {

void Put32(std::string& s, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(char((v >> (8 * i)) & 0xff));
}

// The size includes the 8 header bytes and is always written as 32 bits. The payload must be
// complete by now, which is why BuildMp4 works from the inner boxes outwards.
std::string MakeBox(std::string_view type, const std::string& payload) {
  std::string s;
  Put32(s, std::uint32_t(payload.size() + 8));
  s.append(type);
  return s + payload;
}

std::string FullBoxHeader() { return std::string(4, '\0'); }  // version 0, no flags

}  // namespace

std::string BuildMp4(double seconds, int width, int height, bool videoTrack,
                     std::size_t mdatBytes) {
  const std::uint32_t scale = 1000;
  // Rounded to whole milliseconds: 2.5 becomes 2500, while 0.0004 becomes 0, a duration
  // ReadMp4Info refuses.
  const auto duration = std::uint32_t(std::llround(seconds * scale));
  std::string ftyp = "isom";
  Put32(ftyp, 512);
  ftyp += "isomiso2avc1mp41";

  std::string mvhd = FullBoxHeader();
  // Two times, then scale and duration, which puts them at the offsets 8 and 12 that ReadMvhd uses
  // for version 0.
  Put32(mvhd, 0), Put32(mvhd, 0), Put32(mvhd, scale), Put32(mvhd, duration);
  Put32(mvhd, 0x00010000);           // rate 1.0
  mvhd += std::string("\x01\0", 2);  // volume 1.0
  mvhd += std::string(10, '\0');     // reserved
  // The identity matrix. Its last entry has 30 fraction bits instead of 16, so 1.0 is 0x40000000
  // there.
  const std::uint32_t matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
  for (auto m : matrix) Put32(mvhd, m);
  mvhd += std::string(24, '\0');  // pre_defined
  Put32(mvhd, 2);                 // next track id

  std::string tkhd = std::string(1, '\0') + std::string("\0\0\x03", 3);  // enabled, in movie
  // These five fields are the 20 bytes ReadTkhd skips for version 0; the reserved fields, layer,
  // volume and matrix after them make up its 52.
  Put32(tkhd, 0), Put32(tkhd, 0), Put32(tkhd, 1), Put32(tkhd, 0), Put32(tkhd, duration);
  tkhd += std::string(8, '\0');                                          // reserved
  tkhd += std::string(4, '\0');                                          // layer, alternate group
  tkhd += videoTrack ? std::string(2, '\0') : std::string("\x01\0", 2);  // volume
  tkhd += std::string(2, '\0');                                          // reserved
  for (auto m : matrix) Put32(tkhd, m);
  // 16.16 fixed point: 640 is stored as 0x02800000. Sizes must stay below 65536 to fit the integer
  // part.
  Put32(tkhd, std::uint32_t(width) << 16);
  Put32(tkhd, std::uint32_t(height) << 16);

  std::string mdhd = FullBoxHeader();
  Put32(mdhd, 0), Put32(mdhd, 0), Put32(mdhd, scale), Put32(mdhd, duration);
  mdhd += std::string("\x55\xc4\0\0", 4);  // language "und", pre_defined
  std::string hdlr = FullBoxHeader();
  // This field puts the handler type at byte 8, where Handler looks for it.
  Put32(hdlr, 0);
  hdlr += videoTrack ? "vide" : "soun";
  hdlr += std::string(12, '\0');
  // The explicit length of 13 keeps the name's closing zero byte, which a plain literal would
  // lose.
  hdlr += videoTrack ? std::string("VideoHandler\0", 13) : std::string("SoundHandler\0", 13);

  std::string trak =
      MakeBox("tkhd", tkhd) + MakeBox("mdia", MakeBox("mdhd", mdhd) + MakeBox("hdlr", hdlr));
  std::string moov = MakeBox("mvhd", mvhd) + MakeBox("trak", trak);
  return MakeBox("ftyp", ftyp) + MakeBox("moov", moov) +
         MakeBox("mdat", std::string(mdatBytes, '\0'));
}

}  // namespace sprout::engine
