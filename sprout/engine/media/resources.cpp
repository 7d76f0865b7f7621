/*
 * Finds asset files below a root directory, decodes them and keeps the results in one cache shared
 * by the synchronous and asynchronous loads. A load asks the registered assets first, then
 * resolves the path to a file, then looks in the cache, and only then decodes. Asynchronous loads
 * decode on the thread pool into a ResourceLoadState, and the main thread moves that result into
 * the cache when it is first asked for. The State behind S() belongs to the main thread, so pool
 * jobs get everything they need passed in.
 */
#include "sprout/engine/media/resources.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/text.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/media/asset_bundle.h"
#include "sprout/engine/media/sprite_atlas.h"

namespace sprout::engine {

namespace fs = std::filesystem;
using detail::ResourceKind;

namespace detail {

// What one file yields for one kind: a texture, a clip, a text, or the sprites of an image or an
// atlas (frame order). For sprites the texture is kept too, so it can join the texture cache.
struct Decoded {
  std::vector<std::shared_ptr<void>> items;
  std::shared_ptr<Texture2D> texture;
  fs::path textureFile;
  // Kept after decoding so that the sprites can be cut again over another texture object.
  std::optional<SpriteAtlasDescription> atlas;
};

// Shared by the request and the pool job. The worker alone touches `decoded` until `done` is set,
// and the main thread alone after that.
struct ResourceLoadState {
  ResourceKind kind = ResourceKind::Texture2D;
  std::string key;
  fs::path file;
  // The State generation at the time of the request; a different one later means the world was
  // reset in between.
  long generation = 0;
  std::atomic<bool> done{false};
  Decoded decoded;  // written by the worker before `done`
  bool fromWorker = false;
  // Set once `result` is settled, even when it is null, so later calls give the same answer.
  bool finalized = false;
  std::shared_ptr<void> result;
};

}  // namespace detail

namespace {

// One item for a texture, clip, text or whole-image sprite, and one per distinct frame name for an
// atlas.
struct CacheEntry {
  std::vector<std::shared_ptr<void>> items;
};

struct State {
  fs::path root;  // empty: the default
  std::map<std::string, CacheEntry> cache;
  // Keyed by kind and the path exactly as registered, with no case folding.
  std::map<std::pair<int, std::string>, std::shared_ptr<void>> registered;
  long generation = 0;
  bool hooked = false;
};

State& S() {
  static State s;
  // The reset hook leaves `hooked` alone, so it is installed once. The flag is set before OnReset
  // is called, so a nested S() cannot install it again.
  if (!s.hooked) {
    s.hooked = true;
    World::OnReset([] {
      State& st = S();
      st.root.clear();
      st.cache.clear();
      st.registered.clear();
      ++st.generation;
    });
  }
  return s;
}

// The order within a list is the order of preference when several files share a stem, since
// ExtRank returns the index.
const std::vector<std::string>& Extensions(ResourceKind k) {
  static const std::vector<std::string> tex{".png", ".jpg", ".jpeg"};
  static const std::vector<std::string> sprite{".png", ".jpg", ".jpeg", ".xml"};
  static const std::vector<std::string> audio{".wav", ".ogg"};
  static const std::vector<std::string> text{".txt",  ".json", ".xml",  ".bytes", ".csv",
                                             ".html", ".htm",  ".yaml", ".fnt"};
  switch (k) {
    case ResourceKind::Texture2D:
      return tex;
    case ResourceKind::Sprite:
      return sprite;
    case ResourceKind::AudioClip:
      return audio;
    case ResourceKind::TextAsset:
      return text;
  }
  return text;
}

// Lower is better and -1 means the kind does not read this extension. For sprites .png is 0 and
// .xml is 3, so an image wins over an atlas of the same stem.
int ExtRank(ResourceKind k, const fs::path& file) {
  auto& exts = Extensions(k);
  auto it = std::find(exts.begin(), exts.end(), Lower(file.extension().string()));
  return it == exts.end() ? -1 : int(it - exts.begin());
}

// The kind is part of the key because one file can be cached as several types: a.png as a texture
// starts with "0:" and as a sprite with "1:".
std::string Key(ResourceKind k, const fs::path& file) {
  return std::to_string(int(k)) + ":" + file.lexically_normal().string();
}

// `rel` below the root, matching each folder exactly or else in any case.
std::optional<fs::path> ResolveDir(const fs::path& root, const fs::path& rel) {
  fs::path cur = root;
  std::error_code ec;
  for (const auto& part : rel) {
    if (part.empty() || part == ".") continue;
    if (fs::is_directory(cur / part, ec)) {
      cur /= part;
      continue;
    }
    std::optional<fs::path> found;
    std::string want = Lower(part.string());
    // With the error code, a folder that cannot be opened gives an empty loop and so no match.
    for (auto& e : fs::directory_iterator(cur, ec))
      if (e.is_directory(ec) && Lower(e.path().filename().string()) == want) {
        found = e.path();
        break;
      }
    if (!found) return std::nullopt;
    cur = *found;
  }
  return cur;
}

// The file `path` (no extension) names for `kind`, or nullopt.
std::optional<fs::path> ResolveFile(ResourceKind kind, const std::string& path) {
  fs::path root = Resources::Root();
  auto joined = SafeJoin(root, path);
  if (!joined) return std::nullopt;
  fs::path rel = joined->lexically_relative(root);
  auto dir = ResolveDir(root, rel.parent_path());
  if (!dir) return std::nullopt;
  // The last component is taken whole, so "ui/Title.png" looks for the stem "Title.png" and does
  // not find the file Title.png.
  std::string stem = rel.filename().string();
  std::optional<fs::path> best;
  int bestRank = 1 << 20;
  bool bestExact = false;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(*dir, ec)) {
    if (!e.is_regular_file(ec)) continue;
    int rank = ExtRank(kind, e.path());
    if (rank < 0) continue;
    std::string s = e.path().stem().string();
    bool exact = s == stem;
    if (!exact && Lower(s) != Lower(stem)) continue;
    // An exact stem beats one that differs in case, then the better extension wins, then the
    // smaller path, so the result does not depend on directory order. For "title", title.jpg is
    // chosen over Title.png although .png ranks higher.
    if (!best || (exact && !bestExact) || (exact == bestExact && rank < bestRank) ||
        (exact == bestExact && rank == bestRank && e.path() < *best)) {
      best = e.path();
      bestRank = rank;
      bestExact = exact;
    }
  }
  return best;
}

// Runs on the main thread and on pool threads, so it must not use S(). An unreadable file gives
// null silently, while one that does not decode is logged as well.
std::shared_ptr<Texture2D> DecodeTexture(const fs::path& file) {
  auto bytes = ReadFile(file);
  if (!bytes) return nullptr;
  // The 2 by 2 size is only a start; LoadImage replaces it with the size of the image.
  auto t = std::make_shared<Texture2D>(2, 2, TextureFormat::RGBA32, false);
  t->name = file.stem().string();
  std::string why;
  if (!t->LoadImage(*bytes, false, &why)) {
    Log::Warning("Resources: cannot decode " + file.string() + ": " + why);
    return nullptr;
  }
  return t;
}

std::vector<std::shared_ptr<void>> MakeSprites(const std::shared_ptr<Texture2D>& tex,
                                               const std::optional<SpriteAtlasDescription>& atlas) {
  std::vector<std::shared_ptr<void>> out;
  if (!tex) return out;
  if (!atlas) {
    auto s = Sprite::Create(tex, Rect(0, 0, float(tex->width), float(tex->height)), {0.5f, 0.5f});
    if (s) out.push_back(s);
    return out;
  }
  auto byName = SpriteAtlas::CreateSprites(*atlas, tex);
  // Frame order, each name once (the last frame of a name wins, as in the map).
  std::vector<std::string> seen;
  // Walking backwards meets the last frame of a name first. Frames a, b, a give a, b here and b, a
  // after the reverse, so a repeated name takes the place of its last frame.
  for (auto it = atlas->frames.rbegin(); it != atlas->frames.rend(); ++it) {
    if (std::find(seen.begin(), seen.end(), it->name) != seen.end()) continue;
    seen.push_back(it->name);
  }
  std::reverse(seen.begin(), seen.end());
  for (auto& n : seen)
    if (auto f = byName.find(n); f != byName.end()) out.push_back(f->second);
  return out;
}

// Decodes `file` as `kind`. `texture` supplies the image of a sprite (cached or fresh).
// `root` is passed in because this also runs on pool threads, which must not touch the state.
detail::Decoded Decode(ResourceKind kind, const fs::path& file, const fs::path& root,
                       const std::function<std::shared_ptr<Texture2D>(const fs::path&)>& texture) {
  detail::Decoded d;
  switch (kind) {
    case ResourceKind::Texture2D:
      if (auto t = DecodeTexture(file)) d.items.push_back(t);
      break;
    case ResourceKind::AudioClip: {
      auto bytes = ReadFile(file);
      if (!bytes) break;
      std::string why;
      if (auto c =
              AudioClip::Decode(std::move(*bytes), AudioType::UNKNOWN, file.stem().string(), &why))
        d.items.push_back(c);
      else
        Log::Warning("Resources: cannot decode " + file.string() + ": " + why);
      break;
    }
    case ResourceKind::TextAsset:
      if (auto bytes = ReadFile(file))
        d.items.push_back(std::make_shared<TextAsset>(file.stem().string(), std::move(*bytes)));
      break;
    case ResourceKind::Sprite: {
      // For a plain image the sprite's texture is the file itself; an atlas replaces this below
      // with the image it names.
      d.textureFile = file;
      if (Lower(file.extension().string()) == ".xml") {
        auto bytes = ReadFile(file);
        if (!bytes) break;
        std::string why;
        auto atlas = SpriteAtlas::Parse(*bytes, &why);
        if (!atlas) {
          Log::Warning("Resources: " + file.string() + ": " + why);
          break;
        }
        // The image path is taken relative to the atlas's own folder, expressed below the root,
        // and SafeJoin then checks the joined result against the root.
        auto rel = SpriteAtlas::ResolveImagePath(file.lexically_relative(root).generic_string(),
                                                 atlas->imagePath);
        auto img = rel ? SafeJoin(root, *rel) : std::nullopt;
        if (!img) {
          Log::Warning("Resources: " + file.string() +
                       ": the atlas image path leaves the resources");
          break;
        }
        d.textureFile = *img;
        d.atlas = std::move(atlas);
      }
      d.texture = texture(d.textureFile);
      d.items = MakeSprites(d.texture, d.atlas);
      break;
    }
  }
  return d;
}

// The texture source for main-thread sprite loads. It uses the same key as a Texture2D load, which
// is why a sprite and a texture of one file share one object.
std::shared_ptr<Texture2D> CachedTexture(const fs::path& file) {
  State& st = S();
  std::string key = Key(ResourceKind::Texture2D, file);
  if (auto it = st.cache.find(key); it != st.cache.end() && !it->second.items.empty())
    return std::static_pointer_cast<Texture2D>(it->second.items[0]);
  auto t = DecodeTexture(file);
  if (t) st.cache[key].items = {t};
  return t;
}

// The returned reference points into the cache entry. Adding other entries leaves it valid, as
// std::map does not move its nodes, but erasing this entry ends it, so callers copy what they need
// at once.
const std::vector<std::shared_ptr<void>>& LoadFile(ResourceKind kind, const fs::path& file) {
  State& st = S();
  std::string key = Key(kind, file);
  auto it = st.cache.find(key);
  if (it != st.cache.end()) return it->second.items;
  // For a sprite this may itself add the texture's entry to the cache.
  detail::Decoded d = Decode(kind, file, Resources::Root(), CachedTexture);
  static const std::vector<std::shared_ptr<void>> none;
  if (d.items.empty()) return none;  // failures are not cached: the file may be fixed
  return st.cache[key].items = std::move(d.items);
}

}  // namespace

namespace detail {

bool ResourceRequestBase::isDone() const { return s_->done.load(std::memory_order_acquire); }

detail::WaitAwaiter ResourceRequestBase::Wait() const {
  auto s = s_;
  return UntilExternal([s] { return s->done.load(std::memory_order_acquire); });
}

// A worker's result enters the cache here, on the first call after it is done, and not when the
// decoding ends.
std::shared_ptr<void> ResourceRequestBase::Result() const {
  ResourceLoadState& s = *s_;
  // The acquire pairs with the worker's release store, so `decoded` is complete once `done` reads
  // true.
  if (!s.done.load(std::memory_order_acquire)) return nullptr;
  if (s.finalized) return s.result;
  s.finalized = true;
  if (!s.fromWorker) return s.result;
  State& st = S();
  Decoded& d = s.decoded;
  if (s.generation != st.generation) {
    // The world was reset meanwhile: hand the asset out, but do not cache it in the new world.
    s.result = d.items.empty() ? nullptr : d.items[0];
    return s.result;
  }
  // Two requests for one file may both decode it; the first to get here fills the cache and the
  // second returns that same object.
  if (auto it = st.cache.find(s.key); it != st.cache.end() && !it->second.items.empty()) {
    s.result = it->second.items[0];  // loaded meanwhile: one object per file
    return s.result;
  }
  if (s.kind == ResourceKind::Sprite && d.texture) {
    // Sprites share the cached texture of their image.
    std::string tkey = Key(ResourceKind::Texture2D, d.textureFile);
    auto tit = st.cache.find(tkey);
    if (tit != st.cache.end() && !tit->second.items.empty()) {
      // The worker decoded its own copy of the image, so the sprites are cut again over the cached
      // one.
      d.items = MakeSprites(std::static_pointer_cast<Texture2D>(tit->second.items[0]), d.atlas);
    } else {
      st.cache[tkey].items = {d.texture};
    }
  }
  if (d.items.empty()) return nullptr;
  // Copied, so the request keeps its own references and the asset counts as held while the request
  // lives.
  st.cache[s.key].items = d.items;
  s.result = d.items[0];
  return s.result;
}

// Returns the first item only, which for an atlas is its first sprite; LoadAllResources gives the
// rest.
std::shared_ptr<void> LoadResource(ResourceKind kind, const std::string& path) {
  State& st = S();
  if (auto it = st.registered.find({int(kind), path}); it != st.registered.end()) return it->second;
  auto file = ResolveFile(kind, path);
  if (!file) return nullptr;
  auto& items = LoadFile(kind, *file);
  return items.empty() ? nullptr : items[0];
}

std::vector<std::shared_ptr<void>> LoadAllResources(ResourceKind kind, const std::string& path) {
  State& st = S();
  if (auto it = st.registered.find({int(kind), path}); it != st.registered.end())
    return {it->second};
  // A file that fits the path wins over a folder of the same name, even when it yields nothing.
  if (auto file = ResolveFile(kind, path)) return LoadFile(kind, *file);
  fs::path root = Resources::Root();
  std::optional<fs::path> dir;
  if (path.empty()) {
    dir = root;
  } else if (auto joined = SafeJoin(root, path)) {
    dir = ResolveDir(root, joined->lexically_relative(root));
  }
  std::vector<std::shared_ptr<void>> out;
  std::error_code ec;
  if (!dir || !fs::is_directory(*dir, ec)) return out;
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && ExtRank(kind, it->path()) >= 0) files.push_back(it->path());
  // Directory iteration has no specified order; sorting makes the result repeatable and puts
  // sheet.png before sheet.xml.
  std::sort(files.begin(), files.end());
  for (auto& f : files) {
    // For sprites, an image that an atlas of the folder cuts up still gives its own whole sprite,
    // as it would when loaded alone.
    auto& items = LoadFile(kind, f);
    out.insert(out.end(), items.begin(), items.end());
  }
  return out;
}

std::shared_ptr<ResourceLoadState> LoadResourceAsync(ResourceKind kind, const std::string& path) {
  State& st = S();
  auto s = std::make_shared<ResourceLoadState>();
  s->kind = kind;
  s->generation = st.generation;
  // For answers known at once: the state is born finalized, so Result returns it without looking
  // at the cache.
  auto finishNow = [&](std::shared_ptr<void> result) {
    s->result = std::move(result);
    s->finalized = true;
    s->done.store(true, std::memory_order_release);
    return s;
  };
  if (auto it = st.registered.find({int(kind), path}); it != st.registered.end())
    return finishNow(it->second);
  auto file = ResolveFile(kind, path);
  if (!file) return finishNow(nullptr);
  s->file = *file;
  s->key = Key(kind, *file);
  if (auto it = st.cache.find(s->key); it != st.cache.end() && !it->second.items.empty())
    return finishNow(it->second.items[0]);
  s->fromWorker = true;
  // Capturing `s` keeps the state alive if the caller drops the request. The root is read here, on
  // the main thread, because Resources::Root uses S().
  ThreadPool::Shared().Submit([s, root = Resources::Root()] {
    // DecodeTexture stands in for CachedTexture, which would touch the cache from a pool thread.
    s->decoded = Decode(s->kind, s->file, root, DecodeTexture);
    // Must stay the last write, as the main thread may read `decoded` as soon as it sees this.
    s->done.store(true, std::memory_order_release);
  });
  return s;
}

// Matches by address. One sprite of an atlas drops the whole entry, and dropping a texture leaves
// the entries of sprites over it in place.
void UnloadResource(const void* asset) {
  if (!asset) return;
  State& st = S();
  for (auto it = st.cache.begin(); it != st.cache.end();) {
    bool hit = std::any_of(it->second.items.begin(), it->second.items.end(),
                           [asset](const std::shared_ptr<void>& p) { return p.get() == asset; });
    it = hit ? st.cache.erase(it) : std::next(it);
  }
}

// A null asset removes the registration, so files answer for that path again.
void RegisterResource(ResourceKind kind, const std::string& path, std::shared_ptr<void> asset) {
  State& st = S();
  if (asset)
    st.registered[{int(kind), path}] = std::move(asset);
  else
    st.registered.erase({int(kind), path});
}

}  // namespace detail

fs::path Resources::Root() {
  State& st = S();
  if (!st.root.empty()) return st.root;
  return fs::path(Application::dataPath()) / "Resources";
}

// Cached entries stay, but their keys hold the full file path, so they do not answer for files
// under a different root.
void Resources::SetRoot(fs::path dir) { S().root = std::move(dir); }

int Resources::UnloadUnusedAssets() {
  State& st = S();
  int released = 0;
  // Until nothing changes: a sprite entry holds its image's texture entry.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto it = st.cache.begin(); it != st.cache.end();) {
      // An atlas's sprites come back together from LoadAll, so its entry goes only as a whole.
      auto& items = it->second.items;
      // A use count of 1 means that only the cache holds the object.
      bool unused = std::all_of(items.begin(), items.end(),
                                [](const std::shared_ptr<void>& p) { return p.use_count() == 1; });
      if (!unused) {
        ++it;
        continue;
      }
      released += int(items.size());
      it = st.cache.erase(it);
      // Textures sort before sprites in the cache, so an unheld sprite and its texture take two
      // passes: the first frees the sprite, the second the texture it was holding. A third pass
      // finds nothing and ends the loop.
      changed = true;
    }
  }
  return released + AssetBundle::ReleaseUnusedAssets();
}

void Resources::RegisterTemplate(const std::string& name, TemplateBuilder build) {
  Templates::Register(name, std::move(build));
}

bool Resources::HasTemplate(const std::string& name) { return Templates::Has(name); }

GameObject* Resources::Instantiate(const std::string& name, GameObject* parent) {
  return GameObject::Instantiate(name, parent);
}

}  // namespace sprout::engine
