#include "engine/texture.h"

#include <gtest/gtest.h>

namespace engine {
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

}  // namespace
}  // namespace engine
