/*
 * Opens zip archives as asset bundles, decodes their assets on demand, and reads and writes
 * dependency manifests as JSON. LoadFromMemory checks the whole index before it returns a bundle.
 * A LoadAsset call then goes from Find to the cache in loaded_ and, on a miss, through ReadEntry
 * to a decoder; sprites are built on the cached texture instead. A slot is filled only after
 * success, so a failed load is tried again on the next call. Living bundles stand in one
 * mutex-guarded registry, which ReleaseUnusedAssets walks to drop what the bundles alone hold.
 */
#include "sprout/engine/media/asset_bundle.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "sprout/engine/core/log.h"
#include "sprout/engine/core/text.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/zip.h"

namespace sprout::engine {

namespace {

using nlohmann::json;

constexpr const char* kIndexEntry = "assetpk.json";
constexpr const char* kIndexFormat = "sprout-assetpk";
constexpr const char* kManifestFormat = "sprout-assetpk-manifest";
// Written into manifests and demanded exactly by both readers, so raising it makes them refuse
// files that carry the old number.
constexpr int kFormatVersion = 1;

std::string LastSegment(const std::string& s) {
  std::size_t slash = s.find_last_of('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

// A dependency is another bundle file of the same folder: a plain file name.
bool IsPlainBundleName(const std::string& n) {
  // "." and ".." hold no separator, so they are refused by name. A NUL inside the string would cut
  // the name short in a C-string file call.
  return !n.empty() && n != "." && n != ".." && n.find_first_of("/\\") == std::string::npos &&
         n.find('\0') == std::string::npos;
}

// The document's "format", empty when it is missing or not a string (json::value would throw).
std::string FormatOf(const json& doc) {
  auto it = doc.find("format");
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Appends as it goes, so after a false result `out` may hold the names before the bad one; Parse
// throws the entry away then. An empty array is a valid empty list.
bool ReadNames(const json& v, std::vector<std::string>* out) {
  if (!v.is_array()) return false;
  for (const json& e : v) {
    if (!e.is_string() || !IsPlainBundleName(e.get<std::string>())) return false;
    out->push_back(e.get<std::string>());
  }
  return true;
}

// First half of the key in loaded_. Sprites need their own kind because they come from Texture2D
// entries and would otherwise share the texture's slot. Each kind must stay tied to one C++ type:
// the cache holds shared_ptr<void>, and LoadAsset casts back without a check.
enum Kind { kTexture, kSprite, kAudio, kText, kManifest };

// Every bundle that exists, for ReleaseUnusedAssets. The lock is for the last owner of a bundle
// letting go on another thread while the main thread walks the list.
std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
// Plain pointers that own nothing, valid because a bundle takes itself out in its destructor. Use
// the list only with RegistryMutex locked.
std::vector<AssetBundle*>& Registry() {
  static std::vector<AssetBundle*> v;
  return v;
}

}  // namespace

const char* BundleAssetTypeName(BundleAssetType t) {
  switch (t) {
    case BundleAssetType::Texture2D:
      return "Texture2D";
    case BundleAssetType::AudioClip:
      return "AudioClip";
    case BundleAssetType::TextAsset:
      return "TextAsset";
    case BundleAssetType::AssetBundleManifest:
      return "AssetBundleManifest";
  }
  // Reached only by a value outside the enum. The names above are those LoadFromMemory accepts in
  // an index, so the two must change together.
  return "?";
}

// ---------------------------------------------------------------- manifest

std::vector<std::string> AssetBundleManifest::GetAllAssetBundles() const {
  std::vector<std::string> v;
  for (auto& [name, e] : bundles_) v.push_back(name);
  return v;
}

std::vector<std::string> AssetBundleManifest::GetAllDependencies(
    const std::string& bundleName) const {
  auto it = bundles_.find(bundleName);
  return it == bundles_.end() ? std::vector<std::string>{} : it->second.all;
}

std::vector<std::string> AssetBundleManifest::GetDirectDependencies(
    const std::string& bundleName) const {
  auto it = bundles_.find(bundleName);
  return it == bundles_.end() ? std::vector<std::string>{} : it->second.direct;
}

void AssetBundleManifest::Set(const std::string& bundleName, std::vector<std::string> direct,
                              std::vector<std::string> all) {
  // Replaces an earlier record of the same bundle. Names are not checked here, but Parse refuses a
  // manifest that holds paths, so pass plain file names.
  bundles_[bundleName] = Entry{std::move(direct), std::move(all)};
}

std::string AssetBundleManifest::ToJson() const {
  // ordered_json keeps the order of insertion and bundles_ is sorted by name, so equal manifests
  // give the same text byte for byte.
  nlohmann::ordered_json doc;
  doc["format"] = kManifestFormat;
  doc["version"] = kFormatVersion;
  // Made an object explicitly, so that a manifest without bundles is written as {}. A default
  // value would be written as null, which Parse refuses.
  nlohmann::ordered_json bundles = nlohmann::ordered_json::object();
  for (auto& [name, e] : bundles_) bundles[name] = {{"dependencies", e.direct}, {"all", e.all}};
  doc["bundles"] = std::move(bundles);
  return doc.dump(2) + "\n";
}

std::shared_ptr<AssetBundleManifest> AssetBundleManifest::Parse(const std::string& text,
                                                                std::string* error) {
  auto fail = [&](std::string why) -> std::shared_ptr<AssetBundleManifest> {
    if (error) *error = "manifest: " + why;
    return nullptr;
  };
  // With exceptions turned off, bad syntax gives a discarded value instead of a throw.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("not a JSON object");
  if (FormatOf(doc) != kManifestFormat) return fail("unknown format");
  if (!doc.contains("version") || !doc["version"].is_number_integer() ||
      doc["version"].get<int>() != kFormatVersion)
    return fail("unsupported version");
  if (!doc.contains("bundles") || !doc["bundles"].is_object()) return fail("no bundles object");
  auto m = std::make_shared<AssetBundleManifest>();
  for (auto& [name, e] : doc["bundles"].items()) {
    if (!IsPlainBundleName(name) || !e.is_object()) return fail("bad entry '" + name + "'");
    Entry entry;
    // Either list may be left out and then stays empty, but one that is present must be an array
    // of plain names. One bad name fails the whole manifest, so a caller never gets part of one.
    if ((e.contains("dependencies") && !ReadNames(e["dependencies"], &entry.direct)) ||
        (e.contains("all") && !ReadNames(e["all"], &entry.all)))
      return fail("bad dependency list of '" + name + "'");
    m->bundles_[name] = std::move(entry);
  }
  return m;
}

// ---------------------------------------------------------------- bundle

AssetBundle::AssetBundle() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry().push_back(this);
}

AssetBundle::~AssetBundle() {
  // The pointer leaves the list before the members are destroyed, so ReleaseUnusedAssets cannot
  // meet a bundle whose loaded_ is going away. The lock ends with this body; the assets are let go
  // after it.
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto& r = Registry();
  r.erase(std::remove(r.begin(), r.end(), this), r.end());
}

int AssetBundle::ReleaseUnusedAssets() {
  // Held while assets are destroyed. The mutex is not recursive, so an asset's destructor must not
  // create or destroy an AssetBundle.
  std::lock_guard<std::mutex> lock(RegistryMutex());
  int released = 0;
  for (AssetBundle* b : Registry()) {
    // Until nothing changes: letting a sprite go leaves its texture held by the bundle alone.
    for (bool changed = true; changed;) {
      // Textures sort before sprites in loaded_. For an unused sprite, the first pass sees its
      // texture with two owners and keeps it, then drops the sprite; the second drops the texture;
      // the third changes nothing and ends the loop.
      changed = false;
      for (auto it = b->loaded_.begin(); it != b->loaded_.end();) {
        // The one owner is the map itself; weak_ptrs do not count. An empty slot left by a failed
        // load has a count of 0, so it is neither erased nor counted.
        if (it->second.use_count() == 1) {
          it = b->loaded_.erase(it);
          ++released;
          changed = true;
        } else {
          ++it;
        }
      }
    }
  }
  return released;
}

std::shared_ptr<AssetBundle> AssetBundle::LoadFromMemory(std::string bytes, std::string* error) {
  std::string why;
  auto fail = [&](std::string reason) -> std::shared_ptr<AssetBundle> {
    // Logged first, because the next line moves the reason away.
    Log::Warning("AssetBundle: cannot open bundle: " + reason);
    if (error) *error = std::move(reason);
    return nullptr;
  };
  auto zip = ZipReader::Open(std::move(bytes), &why);
  if (!zip) return fail("not an asset bundle (" + why + ")");
  if (!zip->Contains(kIndexEntry)) return fail("not an asset bundle (no index)");
  auto indexText = zip->Read(kIndexEntry, &why);
  if (!indexText) return fail("unreadable index (" + why + ")");
  json doc = json::parse(*indexText, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || FormatOf(doc) != kIndexFormat)
    return fail("not an asset bundle (foreign index)");
  if (!doc.contains("version") || !doc["version"].is_number_integer() ||
      doc["version"].get<int>() != kFormatVersion)
    return fail("unsupported bundle version");
  if (!doc.contains("assets") || !doc["assets"].is_array()) return fail("index without assets");
  // The constructor is private, so make_shared cannot call it. From here on, a failed return
  // destroys the half-filled bundle, which also takes it off the registry.
  std::shared_ptr<AssetBundle> b(new AssetBundle());
  if (doc.contains("bundle") && doc["bundle"].is_string())
    b->name = doc["bundle"].get<std::string>();
  for (const json& a : doc["assets"]) {
    if (!a.is_object() || !a.contains("name") || !a["name"].is_string() || !a.contains("type") ||
        !a["type"].is_string() || !a.contains("entry") || !a["entry"].is_string())
      return fail("malformed index entry");
    IndexEntry e;
    e.name = a["name"].get<std::string>();
    e.entry = a["entry"].get<std::string>();
    std::string type = a["type"].get<std::string>();
    if (type == "Texture2D")
      e.type = BundleAssetType::Texture2D;
    else if (type == "AudioClip")
      e.type = BundleAssetType::AudioClip;
    else if (type == "TextAsset")
      e.type = BundleAssetType::TextAsset;
    else if (type == "AssetBundleManifest")
      e.type = BundleAssetType::AssetBundleManifest;
    else
      return fail("unknown asset type '" + type + "'");
    // Only the entry's presence is checked; whether its bytes can be decoded shows at LoadAsset.
    if (e.name.empty() || !zip->Contains(e.entry))
      return fail("index names a missing entry '" + e.entry + "'");
    b->index_.push_back(std::move(e));
  }
  b->zip_ = std::move(zip);
  return b;
}

std::shared_ptr<AssetBundle> AssetBundle::LoadFromFile(const std::string& path,
                                                       std::string* error) {
  auto bytes = ReadFile(path);
  if (!bytes) {
    if (error) *error = "cannot read " + path;
    Log::Warning("AssetBundle: cannot read " + path);
    return nullptr;
  }
  auto b = LoadFromMemory(std::move(*bytes), error);
  // The file name wins over the name in the index, so a renamed file gives a renamed bundle. On
  // failure LoadFromMemory has already logged and set the error.
  if (b) b->name = LastSegment(path);
  return b;
}

std::vector<std::string> AssetBundle::GetAllAssetNames() const {
  std::vector<std::string> v;
  if (unloaded_) return v;
  for (auto& e : index_) v.push_back(e.name);
  return v;
}

bool AssetBundle::Contains(const std::string& assetName) const {
  if (unloaded_) return false;
  for (auto t : {BundleAssetType::Texture2D, BundleAssetType::AudioClip, BundleAssetType::TextAsset,
                 BundleAssetType::AssetBundleManifest})
    if (Find(assetName, t)) return true;
  return false;
}

const AssetBundle::IndexEntry* AssetBundle::Find(const std::string& assetName,
                                                 BundleAssetType type) const {
  if (unloaded_) return nullptr;
  // Three full passes from strict to loose, so a closer match late in the index beats a looser one
  // before it: with "ui/Title" ahead of "title", asking for "title" gives the second. The last
  // pass compares a single segment with the whole request, so a request with a slash cannot match
  // there. The pointer stays good because index_ is not changed after LoadFromMemory.
  for (auto& e : index_)
    if (e.type == type && e.name == assetName) return &e;
  std::string lower = Lower(assetName);
  for (auto& e : index_)
    if (e.type == type && Lower(e.name) == lower) return &e;
  for (auto& e : index_)
    if (e.type == type && Lower(LastSegment(e.name)) == lower) return &e;
  return nullptr;
}

std::optional<std::string> AssetBundle::ReadEntry(const IndexEntry& e) const {
  std::string why;
  auto bytes = zip_ ? zip_->Read(e.entry, &why) : std::nullopt;
  if (!bytes) Log::Warning("AssetBundle " + name + ": cannot read '" + e.name + "' (" + why + ")");
  return bytes;
}

std::shared_ptr<Texture2D> AssetBundle::LoadTexture(const std::string& assetName) {
  const IndexEntry* e = Find(assetName, BundleAssetType::Texture2D);
  if (!e) return nullptr;
  // The key is the index's spelling, not the caller's, so "UI/TITLE" and "ui/Title" share one
  // object.
  auto& slot = loaded_[{kTexture, e->name}];
  if (slot) return std::static_pointer_cast<Texture2D>(slot);
  auto bytes = ReadEntry(*e);
  if (!bytes) return nullptr;
  // The size is only a start; LoadImage gives the texture the size of the picture.
  auto t = std::make_shared<Texture2D>(2, 2, TextureFormat::RGBA32, false);
  t->name = LastSegment(e->name);
  std::string why;
  if (!t->LoadImage(*bytes, false, &why)) {
    Log::Warning("AssetBundle " + name + ": cannot decode '" + e->name + "' (" + why + ")");
    return nullptr;
  }
  slot = t;
  return t;
}

template <>
std::shared_ptr<Texture2D> AssetBundle::LoadAsset<Texture2D>(const std::string& assetName) {
  return LoadTexture(assetName);
}

template <>
std::shared_ptr<Sprite> AssetBundle::LoadAsset<Sprite>(const std::string& assetName) {
  const IndexEntry* e = Find(assetName, BundleAssetType::Texture2D);
  if (!e) return nullptr;
  std::string key = e->name;
  auto& slot = loaded_[{kSprite, key}];
  if (slot) return std::static_pointer_cast<Sprite>(slot);
  // Goes through the texture's own slot, so a sprite shares its texture with LoadAsset<Texture2D>
  // callers. This adds to loaded_ while `slot` is in use, which std::map allows without moving
  // other elements.
  auto t = LoadTexture(key);
  if (!t) return nullptr;
  auto s = Sprite::Create(t, Rect(0, 0, float(t->width), float(t->height)), {0.5f, 0.5f});
  if (!s) return nullptr;
  loaded_[{kSprite, key}] = s;
  return s;
}

template <>
std::shared_ptr<AudioClip> AssetBundle::LoadAsset<AudioClip>(const std::string& assetName) {
  const IndexEntry* e = Find(assetName, BundleAssetType::AudioClip);
  if (!e) return nullptr;
  auto& slot = loaded_[{kAudio, e->name}];
  if (slot) return std::static_pointer_cast<AudioClip>(slot);
  auto bytes = ReadEntry(*e);
  if (!bytes) return nullptr;
  std::string why;
  // The index records no audio format, so none is named here.
  auto c = AudioClip::Decode(std::move(*bytes), AudioType::UNKNOWN, LastSegment(e->name), &why);
  if (!c) {
    Log::Warning("AssetBundle " + name + ": cannot decode '" + e->name + "' (" + why + ")");
    return nullptr;
  }
  slot = c;
  return c;
}

template <>
std::shared_ptr<TextAsset> AssetBundle::LoadAsset<TextAsset>(const std::string& assetName) {
  const IndexEntry* e = Find(assetName, BundleAssetType::TextAsset);
  if (!e) return nullptr;
  auto& slot = loaded_[{kText, e->name}];
  if (slot) return std::static_pointer_cast<TextAsset>(slot);
  auto bytes = ReadEntry(*e);
  if (!bytes) return nullptr;
  auto t = std::make_shared<TextAsset>(LastSegment(e->name), std::move(*bytes));
  slot = t;
  return t;
}

template <>
std::shared_ptr<AssetBundleManifest> AssetBundle::LoadAsset<AssetBundleManifest>(
    const std::string& assetName) {
  const IndexEntry* e = Find(assetName, BundleAssetType::AssetBundleManifest);
  if (!e) return nullptr;
  auto& slot = loaded_[{kManifest, e->name}];
  if (slot) return std::static_pointer_cast<AssetBundleManifest>(slot);
  auto bytes = ReadEntry(*e);
  if (!bytes) return nullptr;
  std::string why;
  auto m = AssetBundleManifest::Parse(*bytes, &why);
  if (!m) {
    Log::Warning("AssetBundle " + name + ": " + why);
    return nullptr;
  }
  slot = m;
  return m;
}

void AssetBundle::Unload(bool unloadAllLoadedObjects) {
  // Makes Find return null, so even assets still in the cache are no longer handed out.
  unloaded_ = true;
  zip_.reset();
  // Without this the cache keeps its references until ReleaseUnusedAssets finds no other holder or
  // the bundle is destroyed.
  if (unloadAllLoadedObjects) loaded_.clear();
}

}  // namespace sprout::engine
