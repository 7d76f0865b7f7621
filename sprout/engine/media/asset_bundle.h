// Asset bundles (".assetpk") and their dependency manifests.
//
// A bundle is a zip archive: "assetpk.json" indexes its assets (name, type, archive entry) and
// each asset's file lies under "assets/" unchanged (PNG, JPEG, WAV, Ogg, text, bytes). A folder's
// manifest bundle holds one asset of type AssetBundleManifest, named "AssetBundleManifest", that
// lists for every bundle file name of the folder its direct and all (direct and indirect)
// dependencies. authoring::AssetBundleBuilder (authoring/asset_bundle_builder.h) writes both;
// docs/assets.md has the format in full.
//
// LoadFromMemory opens a bundle synchronously, keeping the archive bytes; assets are decoded on
// their first LoadAsset and handed out again from then on (the same object each time) until the
// bundle is unloaded or ReleaseUnusedAssets finds nobody else holding them. Unload(true) also drops
// the bundle's references to what it handed out; those objects live on only while somebody else
// holds them. Corrupt or foreign data never crashes: LoadFromMemory returns null (warning logged,
// reason in `error`), LoadAsset returns null for a missing or undecodable asset.
//
// Main thread only (a bundle is used by one thread at a time).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/media/audio.h"
#include "sprout/engine/media/text_asset.h"
#include "sprout/engine/media/texture.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class ZipReader;

class AssetBundleManifest {
 public:
  // Every bundle file name the manifest knows, sorted.
  std::vector<std::string> GetAllAssetBundles() const;
  // All dependencies of `bundleName` (a file name such as "room3_bgm.assetpk"), direct and
  // indirect, each bundle before the bundles that need it; empty for an unknown name.
  std::vector<std::string> GetAllDependencies(const std::string& bundleName) const;
  std::vector<std::string> GetDirectDependencies(const std::string& bundleName) const;

  // For builders: records a bundle's dependencies.
  void Set(const std::string& bundleName, std::vector<std::string> direct,
           std::vector<std::string> all);

  // The JSON form stored in a manifest bundle ({"bundles": {name: {"dependencies": [...],
  // "all": [...]}}}); Parse refuses anything else with a readable reason.
  std::string ToJson() const;
  static std::shared_ptr<AssetBundleManifest> Parse(const std::string& json,
                                                    std::string* error = nullptr);

 private:
  struct Entry {
    std::vector<std::string> direct;
    std::vector<std::string> all;
  };
  std::map<std::string, Entry> bundles_;
};

// What an index entry holds. Names as stored in "assetpk.json".
enum class BundleAssetType { Texture2D, AudioClip, TextAsset, AssetBundleManifest };
const char* BundleAssetTypeName(BundleAssetType t);

class AssetBundle {
 public:
  struct IndexEntry {
    std::string name;  // e.g. "ui/title" (path in the source folder without extension)
    BundleAssetType type;
    std::string entry;  // archive entry, e.g. "assets/ui/title.png"
  };

  // Opens a bundle from its whole file content. Null for anything that is not a well-formed
  // bundle: not a zip, no or a broken index, an index naming entries the archive lacks.
  static std::shared_ptr<AssetBundle> LoadFromMemory(std::string bytes,
                                                     std::string* error = nullptr);
  // Reads the whole file, then LoadFromMemory; the bundle is named after the file.
  static std::shared_ptr<AssetBundle> LoadFromFile(const std::string& path,
                                                   std::string* error = nullptr);

  ~AssetBundle();
  AssetBundle(const AssetBundle&) = delete;
  AssetBundle& operator=(const AssetBundle&) = delete;

  // The bundle's file name as built ("comm.assetpk"); callers may rename it.
  std::string name;

  // Asset names in index order.
  std::vector<std::string> GetAllAssetNames() const;
  bool Contains(const std::string& assetName) const;
  const std::vector<IndexEntry>& index() const { return index_; }

  // The asset called `assetName`: the exact name, else the same name in any case, else the
  // first asset whose last path segment matches in any case ("Button" finds "sfx/button").
  // Supported T: Texture2D, Sprite (a sprite over a whole image, pivot centred, 100 pixels per
  // unit), AudioClip, TextAsset, AssetBundleManifest. Null when missing, of another type, not
  // decodable, or after Unload.
  template <class T>
  std::shared_ptr<T> LoadAsset(const std::string& assetName);

  // Frees the archive; with `unloadAllLoadedObjects` also forgets what LoadAsset handed out.
  // Safe to call twice.
  void Unload(bool unloadAllLoadedObjects);
  bool isUnloaded() const { return unloaded_; }

  // In every bundle that exists, forgets the objects LoadAsset handed out that nobody else holds
  // any more (a sprite's texture once the sprite is gone, too); the next LoadAsset decodes them
  // again. Returns how many were let go. Main thread (Resources::UnloadUnusedAssets calls it).
  static int ReleaseUnusedAssets();

 private:
  AssetBundle();
  const IndexEntry* Find(const std::string& assetName, BundleAssetType type) const;
  std::optional<std::string> ReadEntry(const IndexEntry& e) const;
  std::shared_ptr<Texture2D> LoadTexture(const std::string& assetName);

  std::unique_ptr<ZipReader> zip_;
  std::vector<IndexEntry> index_;
  std::map<std::pair<int, std::string>, std::shared_ptr<void>> loaded_;  // (kind, index name)
  bool unloaded_ = false;
};

template <>
std::shared_ptr<Texture2D> AssetBundle::LoadAsset<Texture2D>(const std::string& assetName);
template <>
std::shared_ptr<Sprite> AssetBundle::LoadAsset<Sprite>(const std::string& assetName);
template <>
std::shared_ptr<AudioClip> AssetBundle::LoadAsset<AudioClip>(const std::string& assetName);
template <>
std::shared_ptr<TextAsset> AssetBundle::LoadAsset<TextAsset>(const std::string& assetName);
template <>
std::shared_ptr<AssetBundleManifest> AssetBundle::LoadAsset<AssetBundleManifest>(
    const std::string& assetName);

}  // namespace sprout::engine

SPROUT_API_END
