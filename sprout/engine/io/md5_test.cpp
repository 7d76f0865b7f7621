/*
 * Checks MD5 against published digests, in one call, in two pieces and from files. The file tests
 * share a fixture that makes a temporary directory for each test and removes it afterwards. The
 * large file is compared with OfBytes, whose results the known digests cover.
 */
#include "sprout/engine/io/md5.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace sprout::engine {
namespace {

struct Vector {
  std::string input;
  std::string digest;
};

// RFC 1321, appendix A.5.
const Vector kVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5Test, KnownDigestsOneShotAndIncremental) {
  for (const Vector& v : kVectors) {
    EXPECT_EQ(Md5::OfBytes(v.input), v.digest) << v.input;
    EXPECT_EQ(Md5::OfBytes(v.input.data(), v.input.size()), v.digest) << v.input;
    // Every split point gives the same digest as the one-shot form.
    for (std::size_t cut = 0; cut <= v.input.size(); ++cut) {
      // Cuts at 0 and at size() make one of the two updates empty. In the 80-byte input the cuts
      // also fall on both sides of MD5's 64-byte block boundary.
      Md5 m;
      m.Update(std::string_view(v.input).substr(0, cut));
      m.Update(std::string_view(v.input).substr(cut));
      ASSERT_EQ(m.Final(), v.digest) << v.input << " cut at " << cut;
    }
  }
}

TEST(Md5Test, FinalStartsOver) {
  Md5 m;
  m.Update("abc");
  EXPECT_EQ(m.Final(), "900150983cd24fb0d6963f7d28e17f72");
  // Nothing was added since the previous Final, so this is the digest of empty input.
  EXPECT_EQ(m.Final(), "d41d8cd98f00b204e9800998ecf8427e");
  m.Update("a");
  EXPECT_EQ(m.Final(), "0cc175b9c0f1b6a831c399e269772661");
}

class Md5FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "md5-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string itself, so dir_ is set from it after the call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(Md5FileTest, FileDigestMatchesBytesAcrossChunks) {
  // Larger than one read chunk and not a multiple of it.
  std::string bytes;
  // The i >> 7 term shifts the pattern every 128 bytes, so it does not repeat every 256: byte 0 is
  // 0 but byte 256 is 2.
  for (int i = 0; i < 700000; ++i) bytes.push_back(static_cast<char>(i * 131 + (i >> 7)));
  auto path = dir_ / "big.bin";
  // The temporary stream closes at the end of the statement, so the bytes are written out before
  // OfFile reads them.
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(Md5::OfFile(path), Md5::OfBytes(bytes));

  auto empty = dir_ / "empty";
  std::ofstream(empty, std::ios::binary).flush();
  EXPECT_EQ(Md5::OfFile(empty), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(Md5FileTest, UnreadablePathsGiveNothing) {
  EXPECT_EQ(Md5::OfFile(dir_ / "missing"), std::nullopt);
  EXPECT_EQ(Md5::OfFile(dir_), std::nullopt);  // a directory
}

}  // namespace
}  // namespace sprout::engine
