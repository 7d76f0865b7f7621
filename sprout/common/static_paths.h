// The storage roots in the forms the system passes around, read from engine::Application on
// first use and kept until a World reset. SDKManager's static paths of the same names answer
// from here, so code that only needs a path (the update service) does not reach the ads layer.
// REQUIRES: main thread only.
#pragma once

#include <string>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::static_paths {

// Package directory + "/" (for web requests of built-in files).
const std::string& streamingAssetsPath();
// "file://" + data directory + "/".
const std::string& persistentDataPath();
// "file://" + temporary cache directory + "/".
const std::string& temporaryCachePath();

}  // namespace sprout::static_paths

SPROUT_API_END
