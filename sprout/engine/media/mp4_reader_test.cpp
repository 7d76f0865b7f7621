/*
 * Builds small MP4 files in memory, writes them into the test's data directory and checks what
 * ReadMp4Info makes of them. BuildMp4 supplies a well-formed file, and the tests then cut, reorder
 * or patch its bytes at fixed offsets, so they depend on its layout of a 32-byte ftyp followed by
 * moov. Put32 and WithLargeSize write the headers by hand, including the 64-bit form.
 */
#include "sprout/engine/media/mp4_reader.h"

#include <gtest/gtest.h>

#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

class Mp4ReaderTest : public testing::EngineTest {};

// Appends the highest byte first, the big-endian order of MP4 box fields.
void Put32(std::string& s, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(char((v >> (8 * i)) & 0xff));
}

// Replaces the box header at `at` by a 64-bit ("largesize") one.
std::string WithLargeSize(const std::string& mp4, std::size_t at) {
  std::uint32_t size = std::uint32_t((unsigned char)mp4[at]) << 24 |
                       std::uint32_t((unsigned char)mp4[at + 1]) << 16 |
                       std::uint32_t((unsigned char)mp4[at + 2]) << 8 | (unsigned char)mp4[at + 3];
  std::string h;
  // A 32-bit size of 1 announces that the real size follows the type as 64 bits.
  Put32(h, 1);
  h += mp4.substr(at + 4, 4);
  Put32(h, 0);
  // The header grows from 8 to 16 bytes, so the size grows by 8. Enclosing boxes are not adjusted,
  // so `at` must be a top-level box.
  Put32(h, size + 8);
  return mp4.substr(0, at) + h + mp4.substr(at + 8);
}

TEST_F(Mp4ReaderTest, ReadsMovieDurationAndVideoTrackSize) {
  auto path = WriteFile(dataDir, "a.mp4", BuildMp4(12.25, 1080, 1920));
  Mp4Info info;
  ASSERT_TRUE(ReadMp4Info(path, &info).ok());
  EXPECT_DOUBLE_EQ(info.duration, 12.25);
  EXPECT_EQ(info.width, 1080);
  EXPECT_EQ(info.height, 1920);
}

TEST_F(Mp4ReaderTest, MoovAfterALargeMdatAndLargeSizeHeadersAreRead) {
  std::string mp4 = BuildMp4(5, 640, 480, true, 0);
  // Reorder as ftyp, mdat (1 MiB, 64-bit header), moov: the moov-at-the-end layout.
  const std::size_t ftypSize = 8 + 24;
  std::string ftyp = mp4.substr(0, ftypSize);
  std::string moov = mp4.substr(ftypSize, mp4.size() - ftypSize - 8);
  std::string mdat;
  Put32(mdat, 1);
  mdat += "mdat";
  Put32(mdat, 0);
  // The size counts its own 16-byte header: 16 + 1048576 = 1048592.
  Put32(mdat, 16 + (1u << 20));
  mdat += std::string(1u << 20, 'x');
  auto path = WriteFile(dataDir, "late.mp4", ftyp + mdat + moov);
  Mp4Info info;
  Status st = ReadMp4Info(path, &info);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_DOUBLE_EQ(info.duration, 5);
  EXPECT_EQ(info.width, 640);

  path = WriteFile(dataDir, "large.mp4", WithLargeSize(mp4, ftypSize));
  ASSERT_TRUE(ReadMp4Info(path, &info).ok());
}

TEST_F(Mp4ReaderTest, AChildBoxRunningPastItsParentIsCorrupt) {
  std::string mp4 = BuildMp4(5, 640, 480);
  // The mvhd box (first child of moov) claims more bytes than moov holds.
  const std::size_t mvhdAt = 8 + 24 + 8;
  ASSERT_EQ(mp4.substr(mvhdAt + 4, 4), "mvhd");
  // This is the top byte of the big-endian size, which becomes at least 0x7f000000.
  mp4[mvhdAt] = '\x7f';
  auto path = WriteFile(dataDir, "bad.mp4", mp4);
  Mp4Info info;
  Status st = ReadMp4Info(path, &info);
  EXPECT_EQ(st.kind(), Status::Kind::Corrupt);
  EXPECT_NE(st.message().find("runs past"), std::string::npos) << st.message();
}

TEST_F(Mp4ReaderTest, AnOversizedMoovIsRefusedBeforeItIsRead) {
  std::string h;
  Put32(h, 1);
  h += "moov";
  Put32(h, 0);
  Put32(h, std::uint32_t(kMaxMoovBytes + 32));
  // A sparse file of the claimed size: the limit holds without reading it.
  auto path = dataDir / "huge.mp4";
  WriteFile(dataDir, "huge.mp4", h);
  // The file gets the length the header claims, so the box does not also run past the end of the
  // file.
  std::filesystem::resize_file(path, kMaxMoovBytes + 32);
  Mp4Info info;
  EXPECT_EQ(ReadMp4Info(path, &info).kind(), Status::Kind::TooLarge);
}

}  // namespace
}  // namespace sprout::engine
