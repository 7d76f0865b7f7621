#include "sprout/assets/asset.h"

#include "sprout/assets/asset_manager.h"

namespace sprout {

std::shared_ptr<engine::Sprite> Asset::sprite() {
  if (!_sprite && texture) _sprite = CreateSprite({0.5f, 0.5f});
  return _sprite;
}

std::string Asset::pathName() const { return AssetManager::GetPathName(path); }

std::shared_ptr<engine::Sprite> Asset::CreateSprite(engine::Vector2 pivot) {
  if (!texture) return nullptr;
  return engine::Sprite::Create(texture,
                                engine::Rect(0, 0, float(texture->width), float(texture->height)),
                                pivot, 100, 0, engine::SpriteMeshType::FullRect);
}

void Asset::Dispose() {
  AssetPtr self = weak_from_this().lock();
  // An Asset that is not held by a shared_ptr is released through a non-owning alias.
  if (!self) self = AssetPtr(AssetPtr(), this);
  AssetManager::Instance()->DisposeAsset(self);
}

}  // namespace sprout
