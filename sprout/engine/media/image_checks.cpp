#include "sprout/engine/media/image_checks.h"

#include <cstddef>

namespace sprout::engine {

namespace {

constexpr unsigned kDht = 0xC4, kSos = 0xDA, kEoi = 0xD9;

struct Reader {
  std::string_view b;
  // Past the end the decoder reads zeros.
  unsigned At(std::size_t i) const { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0u; }
  unsigned Be16(std::size_t i) const { return At(i) << 8 | At(i + 1); }
};

// The decoder's state as far as its tables go: which of the 2 x 4 slots (DC, AC) hold a table.
struct Tables {
  bool defined[2][4] = {};
};

// The tables of a DHT segment whose length field is at `seg`, read as the decoder reads them
// (table after table while the length lasts, each as long as its counts say). False when one
// holds more than 256 codes; `end` is where the decoder's next read starts.
bool ReadTables(const Reader& r, std::size_t seg, Tables& t, std::size_t* end) {
  long left = long(r.Be16(seg)) - 2;
  std::size_t p = seg + 2;
  while (left > 0 && p < r.b.size()) {
    const unsigned q = r.At(p), cls = q >> 4, slot = q & 15;
    if (cls > 1 || slot > 3) break;  // refused by the decoder before it builds
    unsigned codes = 0;
    for (std::size_t i = 0; i < 16; ++i) codes += r.At(p + 1 + i);
    if (codes > 256) return false;
    t.defined[cls][slot] = true;
    p += 17 + codes;
    left -= long(17 + codes);
  }
  *end = p;
  return true;
}

// Whether the scan whose header's length field is at `seg` decodes only with defined tables:
// a baseline scan uses both of each component's tables; a progressive one its DC table in a
// first DC pass, its AC table in an AC pass, none in a DC refinement. Headers the decoder
// refuses pass (it stops there).
bool ScanTablesDefined(const Reader& r, std::size_t seg, bool progressive, const Tables& t) {
  const unsigned components = r.At(seg + 2);
  if (components < 1 || components > 4) return true;
  const std::size_t after = seg + 3 + 2 * components;  // start, end, approximation
  const unsigned start = r.At(after), high = r.At(after + 2) >> 4;
  const bool dc = !progressive || (start == 0 && high == 0), ac = !progressive || start > 0;
  for (unsigned i = 0; i < components; ++i) {
    const unsigned q = r.At(seg + 3 + 2 * i + 1), dcSlot = q >> 4, acSlot = q & 15;
    if (dcSlot > 3 || acSlot > 3) return true;
    if ((dc && !t.defined[0][dcSlot]) || (ac && !t.defined[1][acSlot])) return false;
  }
  return true;
}

}  // namespace

bool JpegTablesSound(std::string_view bytes) {
  const Reader r{bytes};
  Tables tables;
  bool frame = false, progressive = false;
  std::size_t p = 2;  // after the start-of-image marker
  while (p < bytes.size()) {
    // Bytes up to the next 0xFF are skipped, and so are fill bytes (0xFF) before the marker.
    while (p < bytes.size() && r.At(p) != 0xFF) ++p;
    while (p < bytes.size() && r.At(p) == 0xFF) ++p;
    if (p >= bytes.size()) return true;
    const unsigned marker = r.At(p++);
    if (marker == kEoi) return true;
    if (marker == kDht) {
      std::size_t end = p;
      if (!ReadTables(r, p, tables, &end)) return false;
      p = end;
      continue;
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x00 || marker == 0x01)
      continue;  // no length of its own (the decoder refuses most of these)
    const unsigned length = r.Be16(p);
    if (length < 2) return true;  // the decoder stops here
    if (marker >= 0xC0 && marker <= 0xC2) {
      frame = true;
      progressive = marker == 0xC2;
    }
    if (marker == kSos) {
      if (!frame) return true;  // refused by the decoder
      if (!ScanTablesDefined(r, p, progressive, tables)) return false;
      // The coded data runs to the next marker: 0xFF followed by neither a stuffed 0 nor a
      // restart (which the decoder reads inside the scan), after any fill bytes.
      std::size_t q = p + length;
      for (; q + 1 < bytes.size(); ++q) {
        if (r.At(q) != 0xFF) continue;
        std::size_t m = q + 1;
        while (m < bytes.size() && r.At(m) == 0xFF) ++m;
        const unsigned next = r.At(m);
        if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) break;
        q = m;
      }
      p = q;
      continue;
    }
    p += length;
  }
  return true;
}

bool PngChunksFit(std::string_view bytes) {
  const Reader r{bytes};
  std::size_t p = 8;
  while (p < bytes.size()) {
    // Length, type, data and check sum.
    if (bytes.size() - p < 12) return false;
    const std::size_t length = std::size_t(r.Be16(p)) << 16 | r.Be16(p + 2);
    if (bytes.size() - p - 12 < length) return false;
    if (bytes.substr(p + 4, 4) == "IEND") return true;
    p += 12 + length;
  }
  return true;
}

}  // namespace sprout::engine
