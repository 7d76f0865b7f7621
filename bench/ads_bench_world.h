// Set-up shared by the ads benchmark programs: a device over a temporary folder, running on the
// real clock as the `sprout` programs do.
#pragma once

#include <stdlib.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/host/android_activity.h"
#include "sprout/host/desktop_activity.h"

namespace sprout::bench {

// A whole decimal number, nothing before or after it.
inline bool ParseInt(const char* s, int* out) {
  auto r = std::from_chars(s, s + std::strlen(s), *out);
  return r.ec == std::errc() && *r.ptr == '\0';
}

// A new folder "<prefix>-XXXXXX" in the system's temporary folder; empty when none can be made.
inline std::filesystem::path MakeTempRoot(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  const char* made = mkdtemp(tmpl.data());
  return made ? std::filesystem::path(made) : std::filesystem::path();
}

// An Android device whose data ("data"), cache and package folders lie below `root`, at `fps`
// frames a second (uncapped when 0 or less), with the desktop host activity of `activity`. Only
// errors reach the console unless BENCH_VERBOSE is set, so the timings stay readable.
inline void ConfigureDevice(const std::filesystem::path& root, int fps,
                            host::DesktopActivity::Settings activity = {}) {
  engine::Application::Settings s;
  s.platform = engine::RuntimePlatform::Android;
  s.persistentDataPath = (root / "data").string();
  s.temporaryCachePath = (root / "cache").string();
  s.streamingAssetsPath = (root / "package").string();
  s.dataPath = root.string();
  engine::Application::Configure(s);
  engine::Application::setTargetFrameRate(fps > 0 ? fps : -1);
  engine::Engine::UseClock(std::make_unique<engine::RealClock>());
  engine::Log::SetMainThread();
  engine::Log::SetConsole(std::getenv("BENCH_VERBOSE") ? engine::Log::Console::All
                                                       : engine::Log::Console::Errors);
  host::AndroidActivity::SetCurrent(std::make_shared<host::DesktopActivity>(activity));
}

}  // namespace sprout::bench
