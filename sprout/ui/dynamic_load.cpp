/*
 * Shows the picture at a url, or one frame of an atlas, on an Image, a SpriteRenderer or a
 * material. Start and set_url lead to LoadSprite, which takes the asset from AssetManager or
 * requests it; Hold keeps the result and ShowSprite puts it on the target. RemoveSprite undoes
 * this. Init requests the pictures of several components as one group and then runs LoadSprite on
 * each.
 */
#include "sprout/ui/dynamic_load.h"

#include <algorithm>
#include <set>

#include "sprout/assets/asset_manager.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/text.h"
#include "sprout/engine/scene/sprite_renderer.h"

namespace sprout {

namespace {

using sprout::engine::Lower;

// The shared transparent sprite; dropped at a world reset like every other static of a test.
std::shared_ptr<engine::Sprite>& TransparentStorage() {
  static std::shared_ptr<engine::Sprite> sprite;
  // A static initialiser runs once, so the reset hook is registered a single time however often
  // the sprite is made again.
  static const bool registered = [] {
    engine::World::OnReset([] { sprite.reset(); });
    return true;
  }();
  (void)registered;
  return sprite;
}

}  // namespace

// Returns a reference to the shared storage, which a world reset empties. Copy the pointer to keep
// the sprite beyond that.
const std::shared_ptr<engine::Sprite>& DynamicLoad::transparentSprite() {
  auto& sprite = TransparentStorage();
  if (!sprite) {
    auto tex = std::make_shared<engine::Texture2D>(2, 2, engine::TextureFormat::RGBA32, false);
    tex->name = "TransparentTexture";
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) tex->SetPixel32(x, y, engine::Color32{255, 255, 255, 0});
    sprite = engine::Sprite::Create(tex, engine::Rect(0, 0, 2, 2), {0.5f, 0.5f}, 100);
    sprite->name = "TransparentSprite";
  }
  return sprite;
}

AssetPtr DynamicLoad::CreateAsset(const std::string& url, bool textureReadonly) {
  auto asset = std::make_shared<Asset>();
  asset->url = url;
  // An atlas written ".XML" is an atlas too: the show step compares in lower case as well.
  const std::size_t at = Lower(url).rfind(".xml");
  // The match may lie anywhere but at the very start: "ui/a.XML" and "ui/a.xml?v=2" are atlases,
  // while a bare ".xml" is not.
  asset->type = at != std::string::npos && at > 0 ? AssetType::Sprites : AssetType::Sprite;
  asset->path = AssetPath::StreamingAssets;
  asset->meshType = engine::SpriteMeshType::FullRect;
  asset->warpMode = engine::TextureWrapMode::Clamp;
  asset->textureReadonly = textureReadonly;
  return asset;
}

void DynamicLoad::CutSearchPath() {
  if (!AssetManager::IsInited()) return;
  const std::string& prefix = AssetManager::Instance()->searchPath;
  if (!prefix.empty() && _url.starts_with(prefix)) _url.erase(0, prefix.size());
}

// The prefix is cut on each read, because a url set before the manager was ready could not be cut
// then.
const std::string& DynamicLoad::url() {
  CutSearchPath();
  return _url;
}

void DynamicLoad::set_url(std::string value) {
  // Compared once the prefix is cut, so the same picture given with and without the search path
  // is not loaded again.
  std::swap(_url, value);
  CutSearchPath();
  // After the swap, `value` holds the previous url.
  if (_url == value) return;
  if (!_started && autoLoad) return;  // the start step loads it
  if (_url.empty())
    RemoveSprite(false);
  else
    LoadSprite();
}

void DynamicLoad::set_frameName(std::string value) {
  if (value == _frameName) return;
  // Kept even when empty: otherwise setting the same frame again afterwards would be taken for
  // no change and leave the transparent sprite.
  _frameName = std::move(value);
  if (_frameName.empty())
    RemoveSprite(false);
  else
    ShowSprite();
}

void DynamicLoad::Awake() {
  m_Image = gameObject()->GetComponent<engine::Image>();
  if (m_Image && !m_Image->sprite) m_Image->sprite = transparentSprite();
}

void DynamicLoad::Start() {
  _started = true;
  if (autoLoad) LoadSprite();
}

// Both the immediate and the requested load end here. Listeners of onInited run last, when the
// picture is already in place.
void DynamicLoad::Hold(AssetPtr loaded) {
  _asset = std::move(loaded);
  if (cacheAsset) _asset->cached = true;
  ShowSprite();
  onInited.Invoke();
}

void DynamicLoad::LoadSprite() {
  if (url().empty()) {
    RemoveSprite(false);
    return;
  }
  if (!engine::Application::isPlaying()) return;
  AssetManager* loader = AssetManager::Instance();
  if (AssetPtr loaded = loader->GetAsset(url(), AssetPath::StreamingAssets)) {
    Hold(std::move(loaded));
    return;
  }
  AssetPtr request = CreateAsset(url(), textureReadonly);
  // Taken from url(), so it is already cut and can be compared with url() when the answer arrives.
  const std::string requested = request->url;
  loader->LoadAsset(*this, request, [this, requested](AssetPtr loaded) {
    // The url may have changed while the file was loading. If "a.png" was requested and the url is
    // now "b.png", the answer for "a.png" is dropped. A null answer leaves the current picture as
    // it is.
    if (url().empty()) {
      RemoveSprite(false);
      return;
    }
    if (url() != requested) return;  // a newer request is under way
    if (loaded) Hold(std::move(loaded));
  });
}

// A frame that is found wins. Without one, a plain picture gives its whole sprite, but an atlas
// gives null, and ShowSprite then leaves the present sprite alone.
std::shared_ptr<engine::Sprite> DynamicLoad::ChooseSprite() const {
  if (_asset->sprites && !_frameName.empty()) {
    auto it = _asset->sprites->find(_frameName);
    if (it != _asset->sprites->end()) return it->second;
  }
  if (Lower(_url).find(".xml") == std::string::npos) return _asset->sprite();
  return nullptr;
}

void DynamicLoad::ShowSprite() {
  // A frame name can be set before the asset arrives; Hold calls this again once it has.
  if (!_asset) return;
  if (replaceMatTexture) {
    if (material && _asset->texture) material->SetTexture(nameId, _asset->texture);
    return;
  }
  if (m_Image) {
    if (auto s = ChooseSprite()) m_Image->sprite = std::move(s);
    if (autoSize) m_Image->SetNativeSize();
  } else if (auto* renderer = gameObject()->GetComponent<engine::SpriteRenderer>()) {
    if (auto s = ChooseSprite()) renderer->sprite = std::move(s);
  }
}

void DynamicLoad::RestoreMaterial() {
  if (material && restoreOnDisable) material->SetTexture(nameId, prevTex);
}

void DynamicLoad::RemoveSprite(bool disposeAsset) {
  if (!replaceMatTexture) {
    if (m_Image)
      m_Image->sprite = transparentSprite();
    else if (auto* renderer = gameObject()->GetComponent<engine::SpriteRenderer>())
      renderer->sprite = nullptr;
  } else {
    RestoreMaterial();
  }
  // Without disposal the asset stays held, so clearing the frame name and then setting another
  // shows that frame without a new load.
  if (disposeAsset && _asset && AssetManager::IsInited()) {
    AssetManager::Instance()->DisposeAsset(_asset);
    _asset = nullptr;
  }
}

void DynamicLoad::OnDisable() {
  if (replaceMatTexture) RestoreMaterial();
}

void DynamicLoad::OnDestroy() {
  if (engine::Application::isPlaying() && !cacheAsset && autoDisposeAsset) RemoveSprite(true);
}

void DynamicLoad::Init(std::vector<engine::Ref<DynamicLoad>> loads, std::function<void()> onInited,
                       std::function<void(float)> onProgress) {
  AssetManager::AssetArray group;
  std::set<std::string> taken;
  for (auto& d : loads) {
    if (!d) continue;
    const std::string u = d->url();
    // Each url is requested once: three components sharing two urls give a group of two. The first
    // component with a url decides textureReadonly for it.
    if (u.empty() || !taken.insert(u).second) continue;
    group.push_back(CreateAsset(u, d->textureReadonly));
  }
  // The list is copied into the callback, and each reference is checked again because an object
  // may be gone by the time the group has loaded.
  auto showAll = [loads, onInited] {
    for (auto& d : loads)
      if (d) d->LoadSprite();
    engine::Invoke(onInited);
  };
  // The loader answers an empty group with nothing at all; a screen waiting for its pictures
  // would never appear.
  if (group.empty()) {
    showAll();
    return;
  }
  std::function<void(AssetManager::AssetGroup, float)> progress;
  // Stays empty when the caller passes no onProgress, so the wrapper never calls an empty
  // function.
  if (onProgress) progress = [onProgress](AssetManager::AssetGroup, float f) { onProgress(f); };
  AssetManager::Instance()->LoadGroup(
      std::move(group), [showAll](AssetManager::AssetGroup) { showAll(); }, std::move(progress));
}

}  // namespace sprout
