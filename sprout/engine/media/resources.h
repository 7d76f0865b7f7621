// Built-in resources: assets shipped with the application, addressed by a path without extension
// below the resources directory ("music/loading" finds Resources/music/loading.ogg), plus assets
// and object templates registered in code.
//
//   auto clip = engine::Resources::Load<engine::AudioClip>("music/loading");
//   auto req = engine::Resources::LoadAsync<engine::Sprite>("ui/title");
//   co_await req->Wait();
//   Use(req->asset());
//
// Supported types and the files they come from: Texture2D (.png .jpg .jpeg), Sprite (an image:
// one sprite over all of it, pivot centred, 100 pixels per unit; or a TextureAtlas .xml: one
// sprite per frame, see sprite_atlas.h), AudioClip (.wav .ogg), TextAsset (.txt .json .xml .bytes
// .csv .html .htm .yaml .fnt). A path matches a file's path without its extension exactly, else in
// any case. Paths that are absolute or climb out with ".." find nothing.
//
// A loaded asset is cached: loading the same file as the same type again returns the same object
// until UnloadAsset (or UnloadUnusedAssets while nobody holds it), after which the next load
// reads the file again. Registered assets answer
// before files and stay registered (UnloadAsset does not drop them). A Sprite's texture is the
// cached Texture2D of the same file. Load and LoadAll read and decode on the calling thread;
// LoadAsync decodes on the shared thread pool and is done in a later frame (at once when the
// asset is cached or registered, still observed by a waiting task in the next frame).
//
// The directory is Application::dataPath() + "/Resources" unless SetRoot gave another.
// World::Reset forgets the cache, registered assets and SetRoot. Main thread only (except the
// pool's decoding, which touches no shared state).
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/task.h"
#include "sprout/engine/media/audio.h"
#include "sprout/engine/media/text_asset.h"
#include "sprout/engine/media/texture.h"

SPROUT_API_BEGIN

namespace sprout::engine {

namespace detail {
enum class ResourceKind { Texture2D, Sprite, AudioClip, TextAsset };
template <class T>
struct ResourceKindOf;
template <>
struct ResourceKindOf<Texture2D> {
  static constexpr ResourceKind value = ResourceKind::Texture2D;
};
template <>
struct ResourceKindOf<Sprite> {
  static constexpr ResourceKind value = ResourceKind::Sprite;
};
template <>
struct ResourceKindOf<AudioClip> {
  static constexpr ResourceKind value = ResourceKind::AudioClip;
};
template <>
struct ResourceKindOf<TextAsset> {
  static constexpr ResourceKind value = ResourceKind::TextAsset;
};

struct ResourceLoadState;

class ResourceRequestBase : public WaitCondition {
 public:
  explicit ResourceRequestBase(std::shared_ptr<ResourceLoadState> s) : s_(std::move(s)) {}
  bool isDone() const;
  float progress() const { return isDone() ? 1.0f : 0.0f; }
  bool keepWaiting() override { return !isDone(); }
  // A wait for a task that lets a sleeping frame loop wake when the decoding ends.
  detail::WaitAwaiter Wait() const;

 protected:
  std::shared_ptr<void> Result() const;  // main thread; caches on first use

 private:
  std::shared_ptr<ResourceLoadState> s_;
};

std::shared_ptr<void> LoadResource(ResourceKind kind, const std::string& path);
std::vector<std::shared_ptr<void>> LoadAllResources(ResourceKind kind, const std::string& path);
std::shared_ptr<ResourceLoadState> LoadResourceAsync(ResourceKind kind, const std::string& path);
void UnloadResource(const void* asset);
void RegisterResource(ResourceKind kind, const std::string& path, std::shared_ptr<void> asset);
}  // namespace detail

// What LoadAsync returns: done once the asset is decoded (or failed: asset() null).
template <class T>
class ResourceRequest : public detail::ResourceRequestBase {
 public:
  using ResourceRequestBase::ResourceRequestBase;
  // Null while not done and when nothing was found or it did not decode.
  std::shared_ptr<T> asset() const { return std::static_pointer_cast<T>(Result()); }
};

class Resources {
 public:
  static std::filesystem::path Root();
  // Empty restores the default directory.
  static void SetRoot(std::filesystem::path dir);

  // Null when nothing fits (no error is logged for a missing path, as callers probe).
  template <class T>
  static std::shared_ptr<T> Load(const std::string& path) {
    return std::static_pointer_cast<T>(
        detail::LoadResource(detail::ResourceKindOf<T>::value, path));
  }
  // Every asset of type T at `path`: the file's (an atlas gives all its sprites) or, for a folder,
  // those of every file below it in path order.
  template <class T>
  static std::vector<std::shared_ptr<T>> LoadAll(const std::string& path) {
    std::vector<std::shared_ptr<T>> out;
    for (auto& p : detail::LoadAllResources(detail::ResourceKindOf<T>::value, path))
      out.push_back(std::static_pointer_cast<T>(p));
    return out;
  }
  template <class T>
  static std::shared_ptr<ResourceRequest<T>> LoadAsync(const std::string& path) {
    return std::make_shared<ResourceRequest<T>>(
        detail::LoadResourceAsync(detail::ResourceKindOf<T>::value, path));
  }
  // Forgets the cached asset; the object itself lives on while someone holds it.
  template <class T>
  static void UnloadAsset(const std::shared_ptr<T>& asset) {
    detail::UnloadResource(asset.get());
  }
  // Forgets every cached asset that nobody else holds (a texture once the sprites over it are
  // gone, too), here and in every asset bundle (AssetBundle::ReleaseUnusedAssets); the next load
  // reads and decodes it again. Registered assets stay. Returns how many objects were let go.
  static int UnloadUnusedAssets();
  // Makes `asset` answer Load<T>(path) (exact path) before any file.
  template <class T>
  static void Register(const std::string& path, std::shared_ptr<T> asset) {
    detail::RegisterResource(detail::ResourceKindOf<T>::value, path, std::move(asset));
  }

  // Object templates live in engine::Templates; these are the resource-style names for them.
  static void RegisterTemplate(const std::string& name, TemplateBuilder build);
  static bool HasTemplate(const std::string& name);
  // Builds the template (error logged, null when it is not registered).
  static GameObject* Instantiate(const std::string& name, GameObject* parent = nullptr);
};

}  // namespace sprout::engine

SPROUT_API_END
