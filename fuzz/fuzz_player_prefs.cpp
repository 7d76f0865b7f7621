// Stored preferences: whatever the file holds, the preferences load (or start empty), and what
// is set and saved afterwards reads back the same after the next start.
#include <fstream>

#include "engine/object.h"
#include "engine/player_prefs.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sprout::fuzz::Init();
  return 0;
}

namespace {
void Restart() {
  engine::World::Reset();
  engine::Application::settings().persistentDataPath = sprout::fuzz::DataDir();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = sprout::fuzz::Text(data, size);
  {
    std::ofstream out(engine::PlayerPrefs::FilePath(), std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
  }
  Restart();
  (void)engine::PlayerPrefs::GetInt("coins");
  (void)engine::PlayerPrefs::GetFloat("volume");
  (void)engine::PlayerPrefs::GetString("name");
  engine::PlayerPrefs::SetString("text", std::string(text.substr(0, 64)));
  engine::PlayerPrefs::SetFloat("volume", 0.25f);
  engine::PlayerPrefs::SetInt("coins", 120);
  FUZZ_CHECK(engine::PlayerPrefs::Save());
  Restart();
  FUZZ_CHECK(engine::PlayerPrefs::GetFloat("volume") == 0.25f);
  FUZZ_CHECK(engine::PlayerPrefs::GetInt("coins") == 120);
  FUZZ_CHECK(engine::PlayerPrefs::HasKey("text"));
  return 0;
}
