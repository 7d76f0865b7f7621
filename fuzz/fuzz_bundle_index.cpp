// Asset bundles: the index ("assetpk.json") inside a well-formed archive, the dependency
// manifest's JSON, and (for inputs that start like a zip) the archive bytes themselves. A bundle
// that opens answers for every asset it lists without failing.
#include "authoring/zip_writer.h"
#include "engine/asset_bundle.h"
#include "engine/text_asset.h"
#include "engine/zip.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sprout::fuzz::Init();
  return 0;
}

namespace {
void Exercise(std::string bytes) {
  std::string error;
  auto bundle = engine::AssetBundle::LoadFromMemory(std::move(bytes), &error);
  if (!bundle) return;
  for (const std::string& name : bundle->GetAllAssetNames()) {
    (void)bundle->LoadAsset<engine::TextAsset>(name);
    (void)bundle->LoadAsset<engine::AssetBundleManifest>(name);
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
  if (auto m = engine::AssetBundleManifest::Parse(std::string(text), &error))
    for (const auto& b : m->GetAllDependencies("a")) (void)b.size();
  auto zip = authoring::ZipWriter::CreateInMemory({{"assetpk.json", std::string(text)},
                                                   {"assets/a.txt", "hello"},
                                                   {"assets/m.json", R"({"format":"x"})"}});
  if (zip) Exercise(std::move(*zip));
  return 0;
}
