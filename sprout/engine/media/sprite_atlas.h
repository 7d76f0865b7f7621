// Sprite atlas descriptions in the common TextureAtlas/SubTexture XML form:
//
//   <TextureAtlas imagePath="icons.png">
//     <SubTexture name="star" x="0" y="0" width="32" height="32"/>
//     <SubTexture name="moon" x="32" y="0" width="32" height="32"/>
//   </TextureAtlas>
//
// Rectangles are in image pixels measured from the top-left corner, as atlas packers write them;
// CreateSprites turns them into texture rects (origin bottom-left) with centred pivots. Other
// attributes (frameX, rotated, ...) are ignored: frames are cut as stored. Descriptions are
// downloaded, so they are treated as hostile: a document over kMaxDocumentBytes, elements nested
// deeper than 32, a NUL byte, a duplicate attribute, an entity other than the five named ones and
// numeric character references, or a document type with an internal subset are refused with a
// readable error (and the byte offset where it was found), never a crash.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/math.h"
#include "sprout/engine/media/texture.h"

SPROUT_API_BEGIN

namespace sprout::engine {

struct SpriteAtlasFrame {
  std::string name;
  Rect rect;  // pixels, origin at the image's top-left corner
};

struct SpriteAtlasDescription {
  std::string imagePath;  // as written, relative to the description's folder
  std::vector<SpriteAtlasFrame> frames;
};

class SpriteAtlas {
 public:
  // The largest description Parse reads; a packer's atlas of thousands of frames is far below.
  static constexpr std::size_t kMaxDocumentBytes = 4u << 20;

  static std::optional<SpriteAtlasDescription> Parse(std::string_view xml,
                                                     std::string* error = nullptr);

  // One sprite per frame, keyed by frame name (a later frame of the same name wins). Frames that
  // do not lie inside the texture are skipped with a warning. Sprites are named after their frame.
  static std::map<std::string, std::shared_ptr<Sprite>> CreateSprites(
      const SpriteAtlasDescription& atlas, const std::shared_ptr<Texture2D>& texture,
      float pixelsPerUnit = 100, std::uint32_t extrude = 0,
      SpriteMeshType meshType = SpriteMeshType::FullRect);

  // The image's path next to the description: "ui/atlas.xml" + "atlas.png" gives "ui/atlas.png".
  // Nullopt for an image path that is empty, absolute or climbs out with "..".
  static std::optional<std::string> ResolveImagePath(const std::string& descriptionPath,
                                                     const std::string& imagePath);
};

}  // namespace sprout::engine

SPROUT_API_END
