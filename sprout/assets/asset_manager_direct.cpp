// The asset loader's direct texture loads: one image of the data directory or the package turned
// into a texture or sprite, always through web requests, without the cache.
#include "sprout/assets/asset_manager.h"
#include "sprout/assets/asset_manager_internal.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/log.h"

namespace sprout {

using namespace asset_internal;

// Picks the root once, before any request, and leaves the reading to WWWSyncLoadTexture2D, which
// then tries both variants below that root only. The search path is part of the checked path as
// well, so it cannot lead out of the root either.
void AssetManager::LoadTexture2DFromStreamingAsset(
    std::string url, std::function<void(std::shared_ptr<engine::Texture2D>)> onLoaded,
    bool isAsyncInIOS, bool readOnly, std::function<void(std::string)> onLoadFailed,
    bool useSearchPath) {
  std::string p = useSearchPath ? searchPath : "";
  std::string data = engine::Application::persistentDataPath() + "/" + p + url;
  std::string base =
      FileExists(data) || FileExists(data + ".txt") ? persistentDataPath() : streamingAssetPath();
  // A url that would leave its root is answered like a missing file.
  bool refused = !IsSafeRelative(p + url);
  // The refusal travels into the task instead of being answered here, so onLoadFailed comes a
  // frame later and not inside the caller's own call.
  StartCoroutine(WWWSyncLoadTexture2D(base + p + url, std::move(onLoaded), readOnly,
                                      std::move(onLoadFailed), refused));
}

void AssetManager::LoadSpriteFromStreamingAsset(
    std::string url, std::function<void(std::shared_ptr<engine::Sprite>)> onLoaded,
    engine::Vector2 pivot, bool isAsyncInIOS, std::function<void(std::string)> onLoadFailed,
    bool useSearchPath, engine::SpriteMeshType meshType) {
  // GetTexture hands on a texture only after it has decoded, so the lambda can read its size
  // without a null check.
  LoadTexture2DFromStreamingAsset(
      std::move(url),
      [onLoaded, pivot, meshType](std::shared_ptr<engine::Texture2D> tex) {
        auto s =
            engine::Sprite::Create(tex, engine::Rect(0, 0, float(tex->width), float(tex->height)),
                                   pivot, 100, 0, meshType);
        engine::Invoke(onLoaded, s);
      },
      isAsyncInIOS, false, std::move(onLoadFailed), useSearchPath);
}

engine::Task<> AssetManager::WWWSyncLoadTexture2D(
    std::string url, std::function<void(std::shared_ptr<engine::Texture2D>)> onLoaded,
    bool readOnly, std::function<void(std::string)> onLoadFailed, bool refused) {
  if (!refused) {
    const bool encryptedFirst = priorityLoadEncrypted;
    for (int i = 0; i < 2; ++i) {
      // With encryptedFirst false, i = 0 gives the plain file and i = 1 the ".txt" one; with true
      // the order swaps.
      bool encrypted = (i == 0) == encryptedFirst;
      RequestGuard guard;
      guard.request = engine::WebRequest::Get(encrypted ? url + ".txt" : url);
      co_await guard.request->SendWebRequest();
      if (guard.request->result() != engine::WebRequest::Result::Success) {
        guard.Release();
        continue;
      }
      // A body that does not decode is passed over for the other variant, like a missing file.
      if (GetTexture(guard.request, encrypted, onLoaded, readOnly)) co_return;
    }
  } else {
    co_await engine::NextFrame();
  }
  if (debug) engine::Log::Warning("AssetManager>>>>> LoadTexture2DFromStreamingAsset Fail:" + url);
  engine::Invoke(onLoadFailed, url);
}

bool AssetManager::GetTexture(
    const std::shared_ptr<engine::WebRequest>& www, bool isEncrypted,
    const std::function<void(std::shared_ptr<engine::Texture2D>)>& onLoaded, bool readOnly) {
  // Without a receiver the result counts as delivered: true ends the caller's loop, so neither the
  // other variant nor the failure callback follows.
  if (!onLoaded) {
    www->Dispose();
    return true;
  }
  std::string_view d = www->downloadHandler()->data();
  // The view points into the download handler, so the bytes are copied before Dispose; the copy
  // can also be reversed in place.
  std::vector<std::uint8_t> bytes(d.begin(), d.end());
  if (isEncrypted) ReverseBytes(bytes);
  std::string why;
  auto tex = DecodeTexture(bytes, readOnly, &why);
  www->Dispose();
  if (!tex) {
    engine::Log::Warning("AssetManager>>>>> cannot decode " + www->url() + ": " + why);
    return false;
  }
  tex->wrapMode = engine::TextureWrapMode::Clamp;
  std::string name = FileNameOf(www->url());
  // "a.png.txt" has 9 characters and is cut to 5, "a.png", so both variants give the texture the
  // same name.
  if (isEncrypted && name.size() > 4) name.resize(name.size() - 4);  // drop ".txt"
  tex->name = name;
  engine::Invoke(onLoaded, tex);
  return true;
}

}  // namespace sprout
