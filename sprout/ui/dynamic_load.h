// DynamicLoad: fills the UI image, the sprite renderer or a material texture of its object with a
// picture loaded at run time by the asset loader, from a url relative to the package root.
//
// The url names a single image (one sprite) or a TextureAtlas description ending in ".xml" (any
// letter case), of which `frameName` picks one sprite. Until a picture is there, and after it is
// removed, a UI image shows the shared fully transparent sprite. Reading or writing `url` cuts the
// asset loader's `searchPath` off its front, so a url may be given with or without it.
//
// Writing `url` loads the picture (unless the component has not started and `autoLoad` will
// load it then); empty text removes it. A load whose url was replaced before it arrived is
// dropped, so only the latest request is shown. Writing `frameName` shows that frame of the
// atlas already loaded (empty text removes the picture). A picture shown after loading raises
// `onInited`; a failed load leaves the current picture and raises nothing.
//
// Init preloads the pictures of several components as one group with progress (a url shared by
// several loads once), then shows them all; a group without any url completes at once.
//
// Callbacks handed to the asset loader are bound to the component's life. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sprout/assets/asset.h"
#include "sprout/engine/core/event.h"
#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/media/material.h"
#include "sprout/engine/media/texture.h"
#include "sprout/engine/scene/ui_elements.h"

SPROUT_API_BEGIN

namespace sprout {

class DynamicLoad : public engine::Component {
 public:
  bool autoLoad = false;
  bool textureReadonly = true;
  // After a picture is shown in a UI image, size the image to the sprite's native size.
  bool autoSize = false;
  // Put the texture into `material` under `nameId` instead of showing a sprite.
  bool replaceMatTexture = false;
  std::shared_ptr<engine::Material> material;
  std::string nameId = engine::Material::kMainTex;
  // Put `prevTex` back into the material when disabled or when the picture is removed.
  bool restoreOnDisable = false;
  std::shared_ptr<engine::Texture2D> prevTex;
  // Raised each time a picture has been shown after loading.
  engine::Event<> onInited;
  // Mark the loaded asset as cached in the asset loader (it survives DisposeAll(false)).
  bool cacheAsset = false;
  // Release the asset when the component is destroyed (unless cacheAsset).
  bool autoDisposeAsset = false;

  const std::string& url();
  void set_url(std::string value);
  const std::string& frameName() const { return _frameName; }
  void set_frameName(std::string value);
  const AssetPtr& asset() const { return _asset; }
  engine::Image* image() const { return m_Image.get(); }

  // The 2x2 fully transparent sprite every component shares (made on first use).
  static const std::shared_ptr<engine::Sprite>& transparentSprite();
  // A package-root request for `url`: a sprite atlas (Sprites) when the url's last ".xml", in any
  // letter case, comes after its first character, else a single sprite.
  static AssetPtr CreateAsset(const std::string& url, bool textureReadonly);
  // Group preload of the components' pictures; `onProgress` gets fractions up to 1, `onInited`
  // runs once every picture is shown (failed ones show nothing). Null entries are skipped.
  static void Init(std::vector<engine::Ref<DynamicLoad>> loads, std::function<void()> onInited,
                   std::function<void(float)> onProgress = {});

  virtual void LoadSprite();
  virtual void ShowSprite();
  virtual void RemoveSprite(bool disposeAsset);

  void Awake() override;
  void Start() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  // The sprite of the asset to show: the named frame of an atlas, else the single sprite of a
  // url that is no atlas; null to leave the shown sprite as it is.
  std::shared_ptr<engine::Sprite> ChooseSprite() const;
  void Hold(AssetPtr loaded);
  void RestoreMaterial();
  void CutSearchPath();

  std::string _url;
  std::string _frameName;
  AssetPtr _asset;
  engine::Ref<engine::Image> m_Image;
  bool _started = false;
};

}  // namespace sprout

SPROUT_API_END
