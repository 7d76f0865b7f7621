/*
 * Checks digests and hex text against fixed values. Each digest is computed in one shot and again
 * from two halves, and the hex test goes both ways before trying the refusals.
 */
#include "sprout/engine/io/sha256.h"

#include <gtest/gtest.h>

namespace sprout::engine {
namespace {

// FIPS 180-2 examples and the empty input.
TEST(Sha256Test, KnownDigestsOneShotIncrementalAndStartingOver) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& [input, digest] : vectors) {
    EXPECT_EQ(Sha256::OfBytes(input), digest) << input;
    Sha256 h;
    h.Update(std::string_view(input).substr(0, input.size() / 2));
    h.Update(std::string_view(input).substr(input.size() / 2));
    EXPECT_EQ(h.Final(), digest) << input;
    // The first Final() started the object over, so this one sees no input and must equal the
    // empty digest; the empty vector has to stay first in the table.
    EXPECT_EQ(h.Final(), vectors[0].second);
  }
}

TEST(HexTest, RoundTripsAndRefusesNonHex) {
  // The explicit length keeps the leading zero byte, where the bare literal would give an empty
  // string.
  std::string bytes("\x00\x7f\x80\xff", 4);
  EXPECT_EQ(HexEncode(bytes), "007f80ff");
  EXPECT_EQ(HexDecode("007F80ff"), bytes);
  EXPECT_EQ(HexDecode(""), std::string());
  for (const char* bad : {"0", "0g", "+1", " 01", "0x"}) EXPECT_FALSE(HexDecode(bad)) << bad;
}

}  // namespace
}  // namespace sprout::engine
