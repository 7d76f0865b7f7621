/*
 * Packs asset files into zip bundles with a JSON index, and a whole source folder into a set of
 * bundles plus one manifest bundle. BuildFolder first gathers a map from bundle name to sources,
 * then reads the declared dependencies, orders them while looking for cycles, and hands each
 * bundle to BuildBundle. Bundle names pass through NormalizeBundleName before they are used as map
 * keys, which is what lets groups, folders and dependencies refer to each other. Sorted containers
 * and explicit sorts keep the output independent of directory order. Writing starts only after all
 * archives exist in memory.
 */
#include "sprout/authoring/asset_bundle_builder.h"

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "sprout/authoring/zip_writer.h"
#include "sprout/engine/core/text.h"
#include "sprout/engine/io/files.h"

namespace sprout::authoring {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using sprout::engine::AssetBundleManifest;
using sprout::engine::AudioClip;
using sprout::engine::AudioType;
using sprout::engine::BundleAssetType;
using sprout::engine::Lower;
using sprout::engine::ReadFile;
using sprout::engine::SafeJoin;
using sprout::engine::Status;
using sprout::engine::Texture2D;
using sprout::engine::WriteFileAtomic;

namespace {

// Goes by the extension alone, in any case, so "A.PNG" is a texture. The content is checked later,
// when BuildBundle decodes it. A file without an extension falls through to text.
BundleAssetType TypeOf(const fs::path& file) {
  std::string ext = Lower(file.extension().string());
  if (ext == ".png" || ext == ".jpg" || ext == ".jpeg") return BundleAssetType::Texture2D;
  if (ext == ".wav" || ext == ".ogg") return BundleAssetType::AudioClip;
  return BundleAssetType::TextAsset;
}

bool Hidden(const fs::path& p) {
  std::string n = p.filename().string();
  return !n.empty() && n[0] == '.';
}

// Every regular, non-hidden file below `dir` as (asset name, file), sorted by path.
bool CollectFolder(const fs::path& dir, std::vector<AssetBundleBuilder::Source>* out,
                   std::string* error) {
  std::error_code ec;
  std::vector<fs::path> files;
  fs::recursive_directory_iterator it(dir, ec), end;
  if (ec) {
    *error = "cannot read " + dir.string() + ": " + ec.message();
    return false;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      *error = "cannot read " + dir.string() + ": " + ec.message();
      return false;
    }
    if (Hidden(it->path())) {
      // Skipping the folder's own entry is not enough: without this the walk would still go into
      // it and pick up files whose own names have no dot.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files.push_back(it->path());
  }
  // Directory iteration has no defined order, so it is fixed here.
  std::sort(files.begin(), files.end());
  for (auto& f : files) {
    fs::path rel = f.lexically_relative(dir);
    // Only the last extension goes: "ui/title.png" becomes "ui/title" and "notes.v2.txt" becomes
    // "notes.v2". generic_string then gives forward slashes on every platform.
    fs::path stem = rel.parent_path() / rel.stem();
    out->push_back({stem.generic_string(), f});
  }
  return true;
}

}  // namespace

std::string AssetBundleBuilder::NormalizeBundleName(const std::string& name) {
  std::string n = Lower(name);
  // 8 is the length of ".assetpk". "Comm" and "comm.AssetPk" both end up as "comm.assetpk", and a
  // normalized name passes through unchanged, so normalizing twice does no harm.
  if (n.size() < 8 || n.compare(n.size() - 8, 8, ".assetpk") != 0) n += ".assetpk";
  return n;
}

// Checks and reads the sources one by one, collecting index records and zip entries side by side,
// and makes the archive only when all have passed. The sources come by value because they are
// sorted here.
std::optional<std::string> AssetBundleBuilder::BuildBundle(const std::string& bundleName,
                                                           std::vector<Source> sources,
                                                           std::string* error) {
  auto fail = [&](std::string why) -> std::optional<std::string> {
    if (error) *error = bundleName + ": " + why;
    return std::nullopt;
  };
  // The file breaks ties between equal names, so even the error for a duplicate is the same
  // whatever order the caller used.
  std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) {
    return a.name != b.name ? a.name < b.name : a.file < b.file;
  });
  ZipWriter::Entries entries;
  ordered_json assets = ordered_json::array();
  std::set<std::pair<int, std::string>> seen;
  std::set<std::string> entryNames;
  for (const Source& s : sources) {
    if (s.name.empty()) return fail("an asset without a name (" + s.file.string() + ")");
    BundleAssetType type = TypeOf(s.file);
    // The key is the type with the lower-cased name. "Title.png" and "title.jpg" clash as two
    // textures, while "title.png" and "title.wav" can share a bundle.
    if (!seen.insert({int(type), Lower(s.name)}).second)
      return fail("two " + std::string(BundleAssetTypeName(type)) + " assets named '" + s.name +
                  "'");
    auto bytes = ReadFile(s.file);
    if (!bytes) return fail("cannot read " + s.file.string());
    if (type == BundleAssetType::Texture2D) {
      // Decoded only to prove that it can be; the bundle stores the file's original bytes.
      Texture2D probe;
      std::string why;
      if (!probe.LoadImage(*bytes, false, &why))
        return fail("not a decodable image: " + s.file.string() + " (" + why + ")");
    } else if (type == BundleAssetType::AudioClip) {
      std::string why;
      if (!AudioClip::Decode(*bytes, AudioType::UNKNOWN, s.name, &why))
        return fail("not decodable audio: " + s.file.string() + " (" + why + ")");
    }
    std::string entry = "assets/" + s.name + Lower(s.file.extension().string());
    // Catches clashes the type and name check lets through: "a" from x.json and "a.json" from a
    // file without extension are different names, yet both give "assets/a.json".
    if (!entryNames.insert(entry).second) return fail("two files for entry " + entry);
    assets.push_back({{"name", s.name}, {"type", BundleAssetTypeName(type)}, {"entry", entry}});
    entries.emplace_back(entry, std::move(*bytes));
  }
  // ordered_json keeps the keys in the order they are set, so the index text is stable.
  ordered_json index;
  index["format"] = "sprout-assetpk";
  index["version"] = 1;
  index["bundle"] = bundleName;
  index["assets"] = std::move(assets);
  // Put in front only now, because the index is complete only after the loop; it becomes the first
  // entry of the archive.
  entries.insert(entries.begin(), {"assetpk.json", index.dump(2) + "\n"});
  std::string why;
  auto zip = ZipWriter::CreateInMemory(entries, &why);
  if (!zip) return fail(why);
  return zip;
}

// Uses the same container and index layout as an ordinary bundle, with the manifest as its single
// asset. The name is stored as given, without the ".assetpk" normalization.
std::optional<std::string> AssetBundleBuilder::BuildManifestBundle(
    const std::string& manifestName, const AssetBundleManifest& manifest, std::string* error) {
  ordered_json index;
  index["format"] = "sprout-assetpk";
  index["version"] = 1;
  index["bundle"] = manifestName;
  index["assets"] = ordered_json::array({{{"name", "AssetBundleManifest"},
                                          {"type", "AssetBundleManifest"},
                                          {"entry", "manifest.json"}}});
  ZipWriter::Entries entries{{"assetpk.json", index.dump(2) + "\n"},
                             {"manifest.json", manifest.ToJson()}};
  std::string why;
  auto zip = ZipWriter::CreateInMemory(entries, &why);
  if (!zip && error) *error = manifestName + ": " + why;
  return zip;
}

bool AssetBundleBuilder::BuildFolder(const fs::path& source, const fs::path& out,
                                     const Options& options, Result* result, std::string* error) {
  std::string scratch;
  // Bound to the caller's string or to a local one, so the code below can assign a message without
  // testing for null.
  std::string& err = error ? *error : scratch;
  auto log = [&](const std::string& line) {
    if (options.log) options.log(line);
  };
  std::error_code ec;
  if (!fs::is_directory(source, ec)) {
    err = "not a folder: " + source.string();
    return false;
  }

  // Bundle name -> sources, and declared direct dependencies.
  std::map<std::string, std::vector<Source>> bundles;
  std::map<std::string, std::vector<std::string>> deps;
  fs::path config = source / "bundles.json";
  // Starts as an empty object, so without a config file both contains() tests below are simply
  // false.
  json doc = json::object();
  if (fs::exists(config, ec)) {
    auto text = ReadFile(config);
    // With exceptions off, bad JSON comes back as a discarded value, and an unreadable file
    // becomes a null value. Both fail the object check below.
    doc = text ? json::parse(*text, nullptr, false) : json();
    if (doc.is_discarded() || !doc.is_object()) {
      err = config.string() + ": not a JSON object";
      return false;
    }
  }
  // The presence of "groups" replaces the sub-folder scan, even if it is empty. A config with only
  // "dependencies" still takes its bundles from the sub-folders.
  if (doc.contains("groups")) {
    if (!doc["groups"].is_object()) {
      err = config.string() + ": \"groups\" must map bundle names to lists of paths";
      return false;
    }
    for (auto& [rawName, list] : doc["groups"].items()) {
      std::string name = NormalizeBundleName(rawName);
      if (!list.is_array()) {
        err = config.string() + ": group " + rawName + " must be a list of paths";
        return false;
      }
      // Groups whose names normalize alike, such as "Comm" and "comm.assetpk", are merged into one
      // bundle. An empty list still creates its bundle, with no assets.
      auto& srcs = bundles[name];
      for (auto& item : list) {
        if (!item.is_string()) {
          err = config.string() + ": group " + rawName + " holds a non-text entry";
          return false;
        }
        auto path = SafeJoin(source, item.get<std::string>());
        if (!path || !fs::exists(*path, ec)) {
          err = config.string() + ": group " + rawName + " names a missing or outside path '" +
                item.get<std::string>() + "'";
          return false;
        }
        if (fs::is_directory(*path, ec)) {
          // Names are relative to the listed folder, not to the source folder: listing "comm/ui"
          // makes title.png the asset "title".
          if (!CollectFolder(*path, &srcs, &err)) return false;
        } else {
          srcs.push_back({path->stem().string(), *path});
        }
      }
    }
  } else {
    std::vector<fs::path> dirs;
    for (auto& e : fs::directory_iterator(source, ec))
      if (e.is_directory() && !Hidden(e.path())) dirs.push_back(e.path());
    // Holds the result of opening the folder. A failed open yields the end iterator, so the loop
    // above ran zero times and the check can wait until here.
    if (ec) {
      err = "cannot read " + source.string() + ": " + ec.message();
      return false;
    }
    std::sort(dirs.begin(), dirs.end());
    for (auto& d : dirs) {
      std::string name = NormalizeBundleName(d.filename().string());
      // Folders differing only in case or suffix, such as "Comm" and "comm.assetpk", meet here.
      // Unlike groups, they are refused rather than merged.
      if (bundles.count(name)) {
        err = "two folders make the bundle " + name;
        return false;
      }
      if (!CollectFolder(d, &bundles[name], &err)) return false;
    }
  }
  if (doc.contains("dependencies")) {
    if (!doc["dependencies"].is_object()) {
      err = config.string() + ": \"dependencies\" must map bundle names to lists of bundle names";
      return false;
    }
    for (auto& [rawName, list] : doc["dependencies"].items()) {
      std::string name = NormalizeBundleName(rawName);
      if (!bundles.count(name)) {
        err = config.string() + ": dependencies given for " + name + ", which is not built here";
        return false;
      }
      if (!list.is_array()) {
        err = config.string() + ": dependencies of " + rawName + " must be a list";
        return false;
      }
      for (auto& d : list) {
        // The type test must come first, since get<std::string>() throws on any other JSON type.
        if (!d.is_string() || d.get<std::string>().find_first_of("/\\") != std::string::npos ||
            d.get<std::string>().empty()) {
          err = config.string() + ": " + rawName + " has a dependency that is not a bundle name";
          return false;
        }
        std::string dn = NormalizeBundleName(d.get<std::string>());
        // Compared after normalizing, so "Comm" listed under "comm.assetpk" is caught too.
        if (dn == name) {
          err = config.string() + ": " + name + " depends on itself";
          return false;
        }
        if (!bundles.count(dn))
          log("warning: " + name + " depends on " + dn + ", which is not built here");
        // A repeated dependency is kept once, at its first position, so the declared order
        // survives.
        if (std::find(deps[name].begin(), deps[name].end(), dn) == deps[name].end())
          deps[name].push_back(dn);
      }
    }
  }

  // All dependencies, each after its own dependencies; a cycle is an error.
  AssetBundleManifest manifest;
  for (const auto& bundle : bundles) {
    // A plain reference: the lambda below captures it, which C++20 forbids for a binding.
    const std::string& name = bundle.first;
    std::vector<std::string> all;
    std::set<std::string> done, onPath;
    std::string cycle;
    // Depth-first walk that adds a bundle after its dependencies. done holds finished bundles,
    // onPath the chain being followed; meeting a name on the chain again is a cycle. If a needs b
    // and c, and b needs c, then a's list is c, b: the second visit to c ends at done and is no
    // cycle.
    std::function<bool(const std::string&)> visit = [&](const std::string& b) -> bool {
      if (done.count(b)) return true;
      if (!onPath.insert(b).second) {
        cycle = b;
        return false;
      }
      // A bundle not built here has no declared dependencies, so operator[] adds an empty list and
      // it counts as a leaf. The recursion may insert into deps during this loop, which works
      // because std::map keeps references to its elements valid.
      for (auto& d : deps[b])
        if (!visit(d)) return false;
      onPath.erase(b);
      done.insert(b);
      if (b != name) all.push_back(b);
      return true;
    };
    if (!visit(name)) {
      err = "dependency cycle through " + cycle;
      return false;
    }
    manifest.Set(name, deps[name], all);
  }

  std::string manifestName = options.manifestName;
  if (manifestName.empty())
    manifestName = fs::absolute(out, ec).lexically_normal().filename().string();
  // A trailing slash leaves an empty filename: "out/web" gives "web" directly, while "out/web/"
  // gets it from the parent path. A root folder yields nothing either way and is refused below.
  if (manifestName.empty())
    manifestName = fs::absolute(out, ec).lexically_normal().parent_path().filename().string();
  if (manifestName.empty() || manifestName == "." || manifestName == "..") {
    err = "cannot name the manifest after " + out.string() + "; give it a name";
    return false;
  }
  if (Lower(manifestName) != manifestName)
    log("warning: the manifest " + manifestName +
        " has capitals; bundle URLs are lower-cased, so it will not be found");

  // Build everything in memory first, so a failure writes nothing.
  std::vector<std::pair<std::string, std::string>> files;
  for (auto& [name, srcs] : bundles) {
    auto bytes = BuildBundle(name, srcs, &err);
    if (!bytes) return false;
    log("bundle " + name + ": " + std::to_string(srcs.size()) + " assets");
    files.emplace_back(name, std::move(*bytes));
  }
  auto mbytes = BuildManifestBundle(manifestName, manifest, &err);
  if (!mbytes) return false;
  files.emplace_back(manifestName, std::move(*mbytes));
  // The manifest was appended last, so it is written only once every bundle it lists is in place.
  for (auto& [name, bytes] : files) {
    if (Status st = WriteFileAtomic(out / name, bytes); !st) {
      err = st.message();
      return false;
    }
  }
  log("manifest " + manifestName + ": " + std::to_string(bundles.size()) + " bundles");
  // Filled only after all writes have succeeded; on failure the caller's Result is left untouched.
  if (result) {
    result->bundles.clear();
    for (auto& [name, srcs] : bundles) result->bundles.push_back(name);
    result->manifest = manifestName;
    result->dependencies = manifest;
  }
  return true;
}

}  // namespace sprout::authoring
