/*
 * Tests parsing, sprite cutting and image path resolution, mostly on descriptions held in memory.
 * Accepted input is followed from the XML through the frames to texture rects, while refused input
 * must give no description and a message that says why. The nesting and size limits are tried on
 * both sides of the edge. One test works through a fixture because it needs a DTD that really
 * exists on disk.
 */
#include "sprout/engine/media/sprite_atlas.h"

#include <gtest/gtest.h>

#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

// Mixes forms the reader has to accept: a declaration, a comment, single quotes, named and numeric
// references, ignored attributes and an explicit end tag.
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

  // Matches the 8 x 4 stated in the XML, but the flip uses the texture's height; the root's width
  // and height are not read.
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
  // The frame starts one row below the top and is 3 high, so it reaches the bottom: 4 - 1 - 3 = 0.
  EXPECT_EQ(sprites.at("a & bA")->rect, Rect(4, 0, 4, 3));
}

TEST(SpriteAtlasTest, FramesOutsideTheImageAreSkipped) {
  // "out" fails on width alone: 1 + 9 = 10 is past the texture's 4, while 1 + 2 = 3 fits its
  // height.
  auto atlas = SpriteAtlas::Parse(
      R"(<TextureAtlas imagePath="i.png"><SubTexture name="in" x="0" y="0" width="2" height="2"/>)"
      R"(<SubTexture name="out" x="1" y="1" width="9" height="2"/></TextureAtlas>)");
  ASSERT_TRUE(atlas);
  auto sprites = SpriteAtlas::CreateSprites(*atlas, std::make_shared<Texture2D>(4, 4));
  EXPECT_EQ(sprites.size(), 1u);
  EXPECT_TRUE(sprites.count("in"));
}

TEST(SpriteAtlasTest, RefusesMalformedDescriptions) {
  // Some of these are refused by pugixml itself, such as the unclosed and unquoted ones, and
  // others by the Reader's own checks, such as the duplicate attribute and the second root.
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
    // Declared inside the loop so that a message left by an earlier case cannot satisfy the check.
    std::string error;
    EXPECT_FALSE(SpriteAtlas::Parse(xml, &error)) << xml;
    EXPECT_FALSE(error.empty()) << xml;
  }
}

// `depth` includes the root, hence the loops start at 1: Nested(32) holds 31 <g> elements inside
// TextureAtlas.
std::string Nested(std::size_t depth) {
  std::string xml = "<TextureAtlas imagePath=\"a.png\">";
  for (std::size_t i = 1; i < depth; ++i) xml += "<g>";
  for (std::size_t i = 1; i < depth; ++i) xml += "</g>";
  return xml + "</TextureAtlas>";
}

TEST(SpriteAtlasTest, NestingIsBoundedWithoutRecursion) {
  std::string error;
  // <g> means nothing to the reader and yields no frames, yet it counts towards the depth.
  EXPECT_TRUE(SpriteAtlas::Parse(Nested(32), &error)) << error;
  EXPECT_FALSE(SpriteAtlas::Parse(Nested(33), &error));
  EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
  // Far past any stack a recursive walk would survive.
  EXPECT_FALSE(SpriteAtlas::Parse(Nested(200000), &error));
  // At 7 bytes a level the text is about 1.4 MB, under the size limit, so the refusal has to come
  // from the depth check.
  EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
}

TEST(SpriteAtlasTest, SizeIsCheckedBeforeParsing) {
  const std::string head = "<TextureAtlas imagePath=\"";
  const std::string tail = ".png\"/>";
  // Pads the path so that the whole document is exactly kMaxDocumentBytes long, which is still
  // accepted.
  std::string fits(SpriteAtlas::kMaxDocumentBytes - head.size() - tail.size(), 'a');
  auto atlas = SpriteAtlas::Parse(head + fits + tail);
  ASSERT_TRUE(atlas);
  // The 4 is for ".png", which `tail` adds to the path.
  EXPECT_EQ(atlas->imagePath.size(), fits.size() + 4);

  std::string error;
  // One byte over, otherwise as good as the one above.
  EXPECT_FALSE(SpriteAtlas::Parse(head + fits + "a" + tail, &error));
  EXPECT_NE(error.find("over the limit of " + std::to_string(SpriteAtlas::kMaxDocumentBytes)),
            std::string::npos)
      << error;
}

TEST(SpriteAtlasTest, RefusesHostileInput) {
  // The first case passes its length, 39, because a string built from the bare literal would end
  // at the NUL. Among the numeric references, 0xD800 is the first surrogate and 0x110000 is one
  // past the last code point.
  const std::string cases[] = {
      std::string("<TextureAtlas imagePath=\"a.png\"/>\0<junk", 39),  // NUL hides the rest
      "\xFF\xFE<\0T\0",                                               // UTF-16, not UTF-8
      "<TextureAtlas imagePath=\"a<b.png\"/>",
      "<![CDATA[x]]><TextureAtlas imagePath=\"a.png\"/>",
      "text<TextureAtlas imagePath=\"a.png\"/>",
      "<TextureAtlas imagePath=\"a.png\"><SubTexture name=\"s\" x=\"0\" x=\"1\" y=\"0\" "
      "width=\"1\" height=\"1\"/></TextureAtlas>",
      "<TextureAtlas imagePath=\"&#0;.png\"/>",
      "<TextureAtlas imagePath=\"&#xD800;.png\"/>",
      "<TextureAtlas imagePath=\"&#x110000;.png\"/>",
      // Exponential entity expansion never starts: the internal subset is refused.
      "<!DOCTYPE l [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><TextureAtlas imagePath=\"&c;\"/>",
  };
  for (const std::string& xml : cases) {
    std::string error;
    EXPECT_FALSE(SpriteAtlas::Parse(xml, &error)) << xml;
    // Fail adds this suffix to each message, so finding it shows that the refusal came with an
    // offset.
    EXPECT_NE(error.find("(at byte "), std::string::npos) << xml << ": " << error;
  }
}

class SpriteAtlasFileTest : public testing::EngineTest {};

TEST_F(SpriteAtlasFileTest, ExternalEntitiesAreNeverRead) {
  // A DTD on this disk that would define the entity; reading it would put its text in the path.
  auto dtd = WriteFile(root, "ext.dtd", "<!ENTITY secret \"LEAKED\">");
  // Names the DTD by SYSTEM only. Without a '[' the Reader steps over the declaration.
  const std::string doctype = "<!DOCTYPE TextureAtlas SYSTEM \"file://" + dtd.string() + "\">";

  std::string error;
  // Refused because DecodeEntities does not know "secret", not because of the document type.
  EXPECT_FALSE(SpriteAtlas::Parse(doctype + "<TextureAtlas imagePath=\"&secret;.png\"/>", &error));
  EXPECT_EQ(error.find("LEAKED"), std::string::npos) << error;

  // A document type without an internal subset is only skipped.
  auto atlas = SpriteAtlas::Parse(doctype + "<TextureAtlas imagePath=\"a.png\"/>", &error);
  ASSERT_TRUE(atlas) << error;
  EXPECT_EQ(atlas->imagePath, "a.png");
}

TEST(SpriteAtlasTest, ImagePathsStayNextToTheDescription) {
  EXPECT_EQ(SpriteAtlas::ResolveImagePath("ui/atlas.xml", "atlas.png"), "ui/atlas.png");
  // A description path without a slash has no folder part, so the image path is returned on its
  // own.
  EXPECT_EQ(SpriteAtlas::ResolveImagePath("atlas.xml", "img/a.png"), "img/a.png");
  EXPECT_EQ(SpriteAtlas::ResolveImagePath("ui/atlas.xml", "./a.png"), "ui/a.png");
  // Refused for the ".." itself, wherever the joined path would lead.
  EXPECT_FALSE(SpriteAtlas::ResolveImagePath("ui/atlas.xml", "../secret.png"));
  EXPECT_FALSE(SpriteAtlas::ResolveImagePath("ui/atlas.xml", "/etc/passwd"));
  EXPECT_FALSE(SpriteAtlas::ResolveImagePath("ui/atlas.xml", ""));
}

}  // namespace
}  // namespace sprout::engine
