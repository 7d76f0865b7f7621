// Shared set-up of the fuzz programs: a quiet engine whose data directory is a private temporary
// folder (removed at exit), so a target that writes files writes them there.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/log.h"

namespace sprout::fuzz {

inline const std::string& DataDir() {
  // Never destroyed: the exit handler that removes the folder runs after static destructors.
  static const std::string* dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sprout-fuzz-XXXXXX").string();
    const char* made = mkdtemp(tmpl.data());
    auto* d = new std::string(made ? made : "/tmp");
    sprout::engine::Application::Settings s;
    s.persistentDataPath = *d;
    s.temporaryCachePath = *d;
    s.streamingAssetsPath = *d;
    sprout::engine::Application::Configure(s);
    if (made)
      atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(DataDir(), ec);
      });
    return d;
  }();
  return *dir;
}

// Call from LLVMFuzzerInitialize: no console output (a parse error per input would drown the
// fuzzer's own), logging from this thread as the main one.
inline void Init() {
  sprout::engine::Log::SetConsole(sprout::engine::Log::Console::None);
  sprout::engine::Log::SetMainThread();
  DataDir();
}

inline std::string_view Text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Stops the run with the input saved when a property that must hold does not.
#define FUZZ_CHECK(cond)           \
  do {                             \
    if (!(cond)) __builtin_trap(); \
  } while (0)

}  // namespace sprout::fuzz
