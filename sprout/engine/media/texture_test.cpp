#include "sprout/engine/media/texture.h"

#include <gtest/gtest.h>

namespace sprout::engine {
namespace {

// A 3 x 2 image whose bottom-left pixel is red and top-left is blue.
Texture2D Sample() {
  Texture2D t(3, 2, TextureFormat::RGBA32, false);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      t.SetPixel32(x, y, {std::uint8_t(x * 80), std::uint8_t(y * 200), 7, 255});
  t.SetPixel32(0, 0, {255, 0, 0, 255});
  t.SetPixel32(0, 1, {0, 0, 255, 255});
  return t;
}

TEST(TextureTest, PngRoundTripKeepsPixelsAndBottomUpRows) {
  Texture2D src = Sample();
  std::string png = EncodeToPNG(src);
  ASSERT_FALSE(png.empty());
  Texture2D t(2, 2, TextureFormat::RGBA32, false);
  t.wrapMode = TextureWrapMode::Mirror;
  ASSERT_TRUE(t.LoadImage(png));
  EXPECT_EQ(t.width, 3);
  EXPECT_EQ(t.height, 2);
  EXPECT_EQ(t.pixels, src.pixels);
  EXPECT_EQ(t.GetPixel32(0, 0), (Color32{255, 0, 0, 255}));
  EXPECT_EQ(t.GetPixel32(0, 1), (Color32{0, 0, 255, 255}));
  EXPECT_TRUE(t.isReadable);
  EXPECT_EQ(t.wrapMode, TextureWrapMode::Mirror);  // settings stay
}

TEST(TextureTest, JpegDecodesToItsSize) {
  Texture2D src(16, 8, TextureFormat::RGBA32, false);
  for (auto& p : src.pixels) p = 200;
  std::string jpg = EncodeToJPG(src);
  ASSERT_FALSE(jpg.empty());
  Texture2D t;
  ASSERT_TRUE(t.LoadImage(jpg, /*markNonReadable=*/true));
  EXPECT_EQ(t.width, 16);
  EXPECT_EQ(t.height, 8);
  EXPECT_FALSE(t.isReadable);
  EXPECT_TRUE(t.IsValid());  // pixels stay: they are what is drawn
  EXPECT_NEAR(t.GetPixel32(5, 5).r, 200, 3);
}

// The decoder writes past its arrays for a Huffman table of more than 256 codes, and reads
// uninitialised memory for a scan that names a table never defined: both refused before it
// runs. The same bytes inside a segment the decoder skips are no table and do no harm.
TEST(TextureTest, JpegHuffmanTablesTheDecoderWouldOverrunAreRefused) {
  Texture2D src(16, 8, TextureFormat::RGBA32, false);
  for (auto& p : src.pixels) p = 90;
  const std::string jpg = EncodeToJPG(src);
  const std::size_t dht = jpg.find("\xFF\xC4");
  ASSERT_NE(dht, std::string::npos);
  std::string oversized = jpg;
  // Length (2 bytes) and class/slot (1) come first, then the 16 code counts.
  for (std::size_t i = 0; i < 16; ++i) oversized[dht + 5 + i] = char(0xFF);
  std::string secondTable = jpg;                 // the same past the first table of the segment
  const std::size_t second = dht + 4 + 17 + 12;  // DC tables have 12 codes
  for (std::size_t i = 0; i < 16; ++i) secondTable[second + 1 + i] = char(0x40);
  std::string undefinedTable = jpg;
  const std::size_t sos = jpg.find("\xFF\xDA");
  ASSERT_NE(sos, std::string::npos);
  undefinedTable[sos + 6] = char(0x22);  // the first component's tables: slot 2, never defined
  std::string payload = "\xFF\xC4\x00\x20\x00" + std::string(16, '\xFF');
  std::string skipped =
      jpg.substr(0, 2) + "\xFF\xE1" + char(0) + char(payload.size() + 2) + payload + jpg.substr(2);
  const struct {
    const char* name;
    std::string bytes;
    bool loads;
  } cases[] = {
      {"as encoded", jpg, true},
      {"a table of 16 x 255 codes", oversized, false},
      {"its second table of 16 x 64 codes", secondTable, false},
      {"a scan naming undefined tables", undefinedTable, false},
      {"the same bytes in an APP segment", skipped, true},
  };
  for (const auto& c : cases) {
    Texture2D t(2, 2, TextureFormat::RGBA32, false);
    std::string error;
    EXPECT_EQ(t.LoadImage(c.bytes, false, &error), c.loads) << c.name << ": " << error;
    if (!c.loads) {
      EXPECT_NE(error.find("Huffman table"), std::string::npos) << c.name << ": " << error;
      EXPECT_EQ(t.width, 2) << c.name;
    }
  }
}

// The decoder sizes its buffer by a chunk's declared length before it looks for the data.
TEST(TextureTest, APngChunkLongerThanTheFileIsRefusedBeforeDecoding) {
  const std::string png = EncodeToPNG(Sample());
  const std::size_t idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  std::string lying = png;
  lying.replace(idat - 4, 4, "\x7f\xff\xff\xf0");  // 2 GiB of image data, in 100 bytes
  Texture2D t(2, 2, TextureFormat::RGBA32, false);
  std::string error;
  EXPECT_FALSE(t.LoadImage(lying, false, &error));
  EXPECT_NE(error.find("runs past the end"), std::string::npos) << error;
  EXPECT_TRUE(t.LoadImage(png, false, &error)) << error;
}

TEST(TextureTest, BadBytesFailAndLeaveTheTextureAsItWas) {
  std::string png = EncodeToPNG(Sample());
  std::string truncated = png.substr(0, png.size() / 2);
  std::string corruptHeader = png;
  corruptHeader[20] ^= 0x55;  // inside IHDR: its CRC no longer matches or the size is absurd
  // A GIF and a BMP are images stb_image reads, but not formats we accept.
  const std::string cases[] = {"",
                               "hello",
                               std::string("GIF89a\x01\x00\x01\x00", 10),
                               "BM1234567890",
                               png.substr(0, 8),
                               truncated};
  for (const std::string& bytes : cases) {
    Texture2D t(2, 2, TextureFormat::RGBA32, false);
    std::string error;
    EXPECT_FALSE(t.LoadImage(bytes, false, &error)) << bytes.size();
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(t.width, 2);
    EXPECT_EQ(t.pixels.size(), 16u);
  }
}

TEST(TextureTest, RefusesForgedHugeSizeBeforeDecoding) {
  std::string png = EncodeToPNG(Sample());
  // IHDR width at bytes 16..19 (big endian): 100000 pixels wide.
  png[16] = 0;
  png[17] = 0x01;
  png[18] = 0x86;
  png[19] = 0xA0;
  Texture2D t;
  EXPECT_FALSE(t.LoadImage(png));
  EXPECT_EQ(t.width, 0);
  // Within the side limit both ways, but 16000 x 16000 pixels in all (a gigabyte as RGBA).
  const std::string side("\x00\x00\x3e\x80", 4);
  png.replace(16, 4, side);
  png.replace(20, 4, side);
  std::string error;
  EXPECT_FALSE(t.LoadImage(png, false, &error));
  EXPECT_EQ(error, "unreadable image header or image too large");
  EXPECT_EQ(t.width, 0);
}

TEST(TextureTest, RenderTextureCreatesAndReleasesPixels) {
  RenderTexture rt(4, 3);
  EXPECT_FALSE(rt.IsCreated());
  EXPECT_TRUE(rt.pixels.empty());
  ASSERT_TRUE(rt.Create());
  EXPECT_EQ(rt.pixels.size(), 4u * 3u * 4u);
  rt.Release();
  EXPECT_FALSE(rt.IsCreated());
  EXPECT_TRUE(rt.pixels.empty());
  RenderTexture empty(-1, 5);
  EXPECT_EQ(empty.width, 0);
  EXPECT_FALSE(empty.Create());
}

TEST(TextureTest, ARenderTextureAdoptsAFinishedPictureOfTheRightLength) {
  RenderTexture rt(4, 3);
  std::vector<std::uint8_t> picture(2 * 2 * 4, 7);
  ASSERT_TRUE(rt.Adopt(2, 2, std::move(picture)));
  EXPECT_TRUE(rt.IsCreated());
  EXPECT_EQ(rt.width, 2);
  EXPECT_EQ(rt.pixels, std::vector<std::uint8_t>(16, 7));
  struct Case {
    int w, h;
    std::size_t bytes;
  } refused[] = {
      {2, 3, 16}, {0, 4, 0}, {RenderTexture::kMaxSize + 1, 1, 4u * (RenderTexture::kMaxSize + 1)}};
  for (const Case& c : refused) {
    EXPECT_FALSE(rt.Adopt(c.w, c.h, std::vector<std::uint8_t>(c.bytes, 1))) << c.w << "x" << c.h;
    EXPECT_EQ(rt.width, 2) << "nothing changes";
    EXPECT_EQ(rt.pixels, std::vector<std::uint8_t>(16, 7));
  }
}

}  // namespace
}  // namespace sprout::engine
