// Asset bundles: the index ("assetpk.json") inside a well-formed archive, the dependency
// manifest's JSON, and (for inputs that start like a zip) the archive bytes themselves. A bundle
// that opens answers for every asset it lists without failing.
#include "fuzz/fuzz_support.h"
#include "sprout/authoring/zip_writer.h"
#include "sprout/engine/io/zip.h"
#include "sprout/engine/media/asset_bundle.h"
#include "sprout/engine/media/text_asset.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sprout::fuzz::Init();
  return 0;
}

namespace {
void Exercise(std::string bytes) {
  std::string error;
  auto bundle = sprout::engine::AssetBundle::LoadFromMemory(std::move(bytes), &error);
  if (!bundle) return;
  for (const std::string& name : bundle->GetAllAssetNames()) {
    (void)bundle->LoadAsset<sprout::engine::TextAsset>(name);
    (void)bundle->LoadAsset<sprout::engine::AssetBundleManifest>(name);
  }
  bundle->Unload(true);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = sprout::fuzz::Text(data, size);
  if (text.substr(0, 2) == "PK") {
    Exercise(std::string(text));
    return 0;
  }
  std::string error;
  if (auto m = sprout::engine::AssetBundleManifest::Parse(std::string(text), &error))
    for (const auto& b : m->GetAllDependencies("a")) (void)b.size();
  auto zip = sprout::authoring::ZipWriter::CreateInMemory({{"assetpk.json", std::string(text)},
                                                           {"assets/a.txt", "hello"},
                                                           {"assets/m.json", R"({"format":"x"})"}});
  if (zip) Exercise(std::move(*zip));
  return 0;
}
