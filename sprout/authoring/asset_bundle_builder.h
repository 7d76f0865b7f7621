// Builds asset bundles and a folder's manifest bundle (the format is in engine/asset_bundle.h).
//
// BuildFolder turns a source folder into the bundles of one output folder:
//   - without a "bundles.json" in the source folder, every sub-folder becomes one bundle named
//     after it ("comm/" -> "comm.assetpk"), holding every file below it;
//   - with one, its "groups" (bundle name -> files and folders relative to the source folder)
//     are the bundles, and its "dependencies" (bundle name -> bundle names) are declared;
//   - the manifest bundle, named after the output folder (or Options::manifestName), lists every
//     bundle built with its direct and all dependencies, dependencies first.
// Bundle names are lower-cased and get ".assetpk" when they lack it, since bundle URLs are
// lower-cased before they are looked up. Asset names are paths below their folder without the
// extension ("comm/ui/title.png" -> "ui/title"; a file listed alone -> its file name without
// extension). .png/.jpg/.jpeg become textures and .wav/.ogg audio clips (each must decode); any
// other file is a text asset. Hidden files (".name") are skipped. The output is deterministic
// (same input, same bytes) and every file is written atomically.
//
// Errors (returned as text, nothing written for a failed build): a dependency cycle, two assets
// of one type with the same name in a bundle, an image or audio file that does not decode, a
// group naming a path outside the source folder or one that does not exist. A dependency on a
// bundle that is not built here is kept with a warning (the main app's common bundle may stand
// in for it at run time).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/media/asset_bundle.h"

SPROUT_API_BEGIN

namespace sprout::authoring {

class AssetBundleBuilder {
 public:
  struct Source {
    std::string name;            // asset name in the bundle
    std::filesystem::path file;  // file to store
  };
  struct Options {
    std::string manifestName;  // empty: the output folder's name
    // Progress and warnings, one line each (null: silent).
    std::function<void(const std::string&)> log;
  };
  struct Result {
    std::vector<std::string> bundles;  // file names written, sorted
    std::string manifest;              // the manifest bundle's file name
    engine::AssetBundleManifest dependencies;
  };

  // One bundle's bytes. Sources are stored in name order.
  static std::optional<std::string> BuildBundle(const std::string& bundleName,
                                                std::vector<Source> sources,
                                                std::string* error = nullptr);
  static std::optional<std::string> BuildManifestBundle(const std::string& manifestName,
                                                        const engine::AssetBundleManifest& manifest,
                                                        std::string* error = nullptr);
  static bool BuildFolder(const std::filesystem::path& source, const std::filesystem::path& out,
                          const Options& options, Result* result = nullptr,
                          std::string* error = nullptr);

  // "Room3_UI" -> "room3_ui.assetpk".
  static std::string NormalizeBundleName(const std::string& name);
};

}  // namespace sprout::authoring

SPROUT_API_END
