#include "sprout/common/static_paths.h"

#include <optional>

#include "sprout/common/world_singleton.h"
#include "sprout/engine/core/application.h"

namespace sprout::static_paths {

namespace {

struct Paths {
  std::optional<std::string> streamingAssets, persistentData, temporaryCache;
};

Paths& P() { return WorldSingleton<Paths>(); }

}  // namespace

const std::string& streamingAssetsPath() {
  auto& v = P().streamingAssets;
  if (!v) v = engine::Application::streamingAssetsPath() + "/";
  return *v;
}

const std::string& persistentDataPath() {
  auto& v = P().persistentData;
  if (!v) v = "file://" + engine::Application::persistentDataPath() + "/";
  return *v;
}

const std::string& temporaryCachePath() {
  auto& v = P().temporaryCache;
  if (!v) v = "file://" + engine::Application::temporaryCachePath() + "/";
  return *v;
}

}  // namespace sprout::static_paths
