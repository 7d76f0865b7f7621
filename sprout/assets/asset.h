// Asset: one request of the asset loader and, once loaded, its result. AssetPath names the
// storage root, AssetType what to produce. Held by std::shared_ptr: the same Asset may be handed
// to several callbacks (a cached asset answers every later request for its key).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/math.h"
#include "sprout/engine/media/audio.h"
#include "sprout/engine/media/texture.h"

SPROUT_API_BEGIN

namespace sprout {

enum class AssetPath { StreamingAssets = 0, Resources = 1, PersistentData = 2 };
enum class AssetType { Sprite = 0, Texture2D = 1, Sprites = 2, AudioClip = 3, Text = 4, Bytes = 5 };

class Asset : public std::enable_shared_from_this<Asset> {
 public:
  Asset() = default;
  Asset(std::string url, AssetType type = AssetType::Sprite,
        AssetPath path = AssetPath::StreamingAssets, bool cached = false)
      : url(std::move(url)), type(type), path(path), cached(cached) {}

  std::string url;
  AssetType type = AssetType::Sprite;
  AssetPath path = AssetPath::StreamingAssets;
  std::optional<std::map<std::string, std::shared_ptr<engine::Sprite>>> sprites;
  std::shared_ptr<engine::Sprite> _sprite;
  std::shared_ptr<engine::Texture2D> texture;
  std::shared_ptr<engine::AudioClip> audioClip;
  std::optional<std::string> text;
  std::optional<std::vector<std::uint8_t>> bytes;
  engine::SpriteMeshType meshType = engine::SpriteMeshType::FullRect;
  bool textureReadonly = true;
  engine::TextureWrapMode warpMode = engine::TextureWrapMode::Clamp;
  bool useSearchPath = true;
  bool cached = false;

  // The sprite; when there is none but a texture, one is made with CreateSprite((0.5, 0.5)) and
  // kept.
  std::shared_ptr<engine::Sprite> sprite();
  void set_sprite(std::shared_ptr<engine::Sprite> s) { _sprite = std::move(s); }
  // "StreamingAssets", "Resources" or "PersistentData" (any number but 0 and 2: "Resources").
  std::string pathName() const;
  // A new sprite over the whole texture (100 pixels per unit, no extrusion, full rectangle);
  // null without a texture.
  std::shared_ptr<engine::Sprite> CreateSprite(engine::Vector2 pivot);
  // AssetManager::Instance()->DisposeAsset(this).
  void Dispose();
};

using AssetPtr = std::shared_ptr<Asset>;

}  // namespace sprout

SPROUT_API_END
