/*
 * Feeds literal XML to SpriteAtlas::Parse and cuts sprites from small textures built in memory, so
 * no image or XML file is read. The tests cover a valid description, frames that leave the image,
 * descriptions that must be refused with a message, and the path rules of ResolveImagePath.
 */
#include "engine/sprite_atlas.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

// Mixes the accepted forms: both kinds of quotes, a named and a hexadecimal reference, attributes
// that are ignored, and an element closed by its own end tag.
const char kAtlas[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- Created by a packer -->
<TextureAtlas imagePath='icons.png' width="8" height="4">
  <SubTexture name="star" x="0" y="0" width="4" height="1"/>
  <SubTexture name="a &amp; b&#x41;" x="4" y="1" width="4" height="3" frameX="-1" rotated="false"></SubTexture>
</TextureAtlas>
)";

TEST(SpriteAtlasTest, ReadsFramesAndCutsBottomUpRects) {
  std::string error;
  auto atlas = SpriteAtlas::Parse(kAtlas, &error);
  ASSERT_TRUE(atlas) << error;
  EXPECT_EQ(atlas->imagePath, "icons.png");
  ASSERT_EQ(atlas->frames.size(), 2u);
  EXPECT_EQ(atlas->frames[1].name, "a & bA");

  auto tex = std::make_shared<Texture2D>(8, 4, TextureFormat::RGBA32, false);
  tex->name = "icons";
  auto sprites = SpriteAtlas::CreateSprites(*atlas, tex);
  ASSERT_EQ(sprites.size(), 2u);
  const Sprite& star = *sprites.at("star");
  EXPECT_EQ(star.name, "star");
  EXPECT_EQ(star.texture, tex);
  // The top row of the image is the texture's row 3.
  EXPECT_EQ(star.rect, Rect(0, 3, 4, 1));
  EXPECT_EQ(star.normalizedPivot(), Vector2(0.5f, 0.5f));
  // Image y 1 with height 3 in a texture 4 high gives 4 - 1 - 3 = 0.
  EXPECT_EQ(sprites.at("a & bA")->rect, Rect(4, 0, 4, 3));
}

TEST(SpriteAtlasTest, FramesOutsideTheImageAreSkipped) {
  auto atlas = SpriteAtlas::Parse(
      R"(<TextureAtlas imagePath="i.png"><SubTexture name="in" x="0" y="0" width="2" height="2"/>)"
      R"(<SubTexture name="out" x="1" y="1" width="9" height="2"/></TextureAtlas>)");
  ASSERT_TRUE(atlas);
  // The frame "out" spans x 1 to 10 in a texture 4 wide, so it is dropped while "in" is still cut.
  auto sprites = SpriteAtlas::CreateSprites(*atlas, std::make_shared<Texture2D>(4, 4));
  EXPECT_EQ(sprites.size(), 1u);
  EXPECT_TRUE(sprites.count("in"));
}

TEST(SpriteAtlasTest, RefusesMalformedDescriptions) {
  // The empty string passes the check for stray text and fails because no root was seen; the
  // "trailing" case fails after its root has been read in full.
  const char* cases[] = {
      "",
      "not xml at all",
      "<Other imagePath=\"a.png\"/>",
      "<TextureAtlas/>",                                          // no image
      "<TextureAtlas imagePath=\"a.png\">",                       // unclosed
      "<TextureAtlas imagePath=\"a.png\"></Other>",               // mismatched
      "<TextureAtlas imagePath=a.png/>",                          // unquoted
      "<TextureAtlas imagePath=\"a.png\" imagePath=\"b.png\"/>",  // duplicate attribute
      "<TextureAtlas imagePath=\"a.png\"><SubTexture x=\"0\" y=\"0\" width=\"1\" "
      "height=\"1\"/></TextureAtlas>",
      "<TextureAtlas imagePath=\"a.png\"><SubTexture name=\"s\" x=\"zero\" y=\"0\" width=\"1\" "
      "height=\"1\"/></TextureAtlas>",
      "<TextureAtlas imagePath=\"a&bogus;.png\"/>",
      "<!DOCTYPE x [<!ENTITY e \"boom\">]><TextureAtlas imagePath=\"a.png\"/>",
      "<TextureAtlas imagePath=\"a.png\"/><TextureAtlas imagePath=\"b.png\"/>",
      "<TextureAtlas imagePath=\"a.png\"/> trailing",
      "<TextureAtlas imagePath=\"a.png\"><!-- unterminated",
  };
  for (const char* xml : cases) {
    // Fresh for each case, so a message left by an earlier one cannot satisfy the check below.
    std::string error;
    EXPECT_FALSE(SpriteAtlas::Parse(xml, &error)) << xml;
    EXPECT_FALSE(error.empty()) << xml;
  }
}

TEST(SpriteAtlasTest, ImagePathsStayNextToTheDescription) {
  EXPECT_EQ(SpriteAtlas::ResolveImagePath("ui/atlas.xml", "atlas.png"), "ui/atlas.png");
  // With no slash in the description's path the folder is empty, and the image path stands alone.
  EXPECT_EQ(SpriteAtlas::ResolveImagePath("atlas.xml", "img/a.png"), "img/a.png");
  EXPECT_EQ(SpriteAtlas::ResolveImagePath("ui/atlas.xml", "./a.png"), "ui/a.png");
  EXPECT_FALSE(SpriteAtlas::ResolveImagePath("ui/atlas.xml", "../secret.png"));
  EXPECT_FALSE(SpriteAtlas::ResolveImagePath("ui/atlas.xml", "/etc/passwd"));
  EXPECT_FALSE(SpriteAtlas::ResolveImagePath("ui/atlas.xml", ""));
}

}  // namespace
}  // namespace engine
