// Stored preferences: whatever the file holds, the preferences load (or start empty), and what
// is set and saved afterwards reads back the same after the next start.
#include <fstream>

#include "fuzz/fuzz_support.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/io/player_prefs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sprout::fuzz::Init();
  return 0;
}

namespace {
void Restart() {
  sprout::engine::World::Reset();
  sprout::engine::Application::settings().persistentDataPath = sprout::fuzz::DataDir();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = sprout::fuzz::Text(data, size);
  {
    std::ofstream out(sprout::engine::PlayerPrefs::FilePath(), std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
  }
  Restart();
  (void)sprout::engine::PlayerPrefs::GetInt("coins");
  (void)sprout::engine::PlayerPrefs::GetFloat("volume");
  (void)sprout::engine::PlayerPrefs::GetString("name");
  sprout::engine::PlayerPrefs::SetString("text", std::string(text.substr(0, 64)));
  sprout::engine::PlayerPrefs::SetFloat("volume", 0.25f);
  sprout::engine::PlayerPrefs::SetInt("coins", 120);
  FUZZ_CHECK(sprout::engine::PlayerPrefs::Save());
  Restart();
  FUZZ_CHECK(sprout::engine::PlayerPrefs::GetFloat("volume") == 0.25f);
  FUZZ_CHECK(sprout::engine::PlayerPrefs::GetInt("coins") == 120);
  FUZZ_CHECK(sprout::engine::PlayerPrefs::HasKey("text"));
  return 0;
}
