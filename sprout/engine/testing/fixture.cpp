/*
 * Gives each test a fresh engine: SetUp resets the world, makes a private temporary directory
 * tree, points the application settings at it, installs a manual clock and starts collecting log
 * messages, and TearDown takes this down again. In between, a test advances the engine with the
 * Run methods, which call Engine::Step, and reads the collected log or files.
 */
#include "sprout/engine/testing/fixture.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace sprout::engine::testing {

void EngineTest::SetUp() {
  // A test may start over within itself (a table of cases calling SetUp again): the directories
  // of the previous start go first.
  if (!root.empty()) {
    // With an error_code a failed removal is ignored instead of throwing.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    root.clear();
  }
  World::Reset();
  Application::ResetQuit();
  Time::setTimeScale(1.0f);
  std::string tmpl = (std::filesystem::temp_directory_path() / "sprout-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so tmpl has to be writable.
  char* made = mkdtemp(tmpl.data());
  ASSERT_NE(made, nullptr);
  root = made;
  packageDir = root / "package";
  dataDir = root / "data";
  cacheDir = root / "cache";
  for (auto& d : {packageDir, dataDir, cacheDir}) std::filesystem::create_directories(d);
  Application::Settings s;
  s.platform = RuntimePlatform::LinuxPlayer;
  s.streamingAssetsPath = packageDir.string();
  s.persistentDataPath = dataDir.string();
  s.temporaryCachePath = cacheDir.string();
  s.dataPath = root.string();
  Application::Configure(s);
  Application::setTargetFrameRate(60);
  auto c = std::make_unique<ManualClock>();
  // The engine takes ownership of the clock; this pointer only borrows it, and TearDown nulls it
  // once the clock is replaced.
  clock_ = c.get();
  Engine::UseClock(std::move(c));
  Log::SetMainThread();
  Log::SetConsole(std::getenv("SPROUT_TEST_LOG") ? Log::Console::All : Log::Console::None);
  Log::messageReceived.Subscribe([this](const std::string& m, const std::string&, LogType t) {
    logs_.push_back({t, m});
  });
  runner_ = nullptr;
}

void EngineTest::TearDown() {
  World::Reset();
  Engine::UseClock(nullptr);
  clock_ = nullptr;
  Log::SetConsole(Log::Console::All);
  std::error_code ec;
  if (!root.empty()) std::filesystem::remove_all(root, ec);
  root.clear();
}

void EngineTest::RunFrames(int n) {
  for (int i = 0; i < n; ++i) Engine::Step();
}

// Counts game time, so it returns only if that time advances. The 1e-9 keeps rounding from adding
// a frame.
void EngineTest::RunFor(double seconds) {
  double end = Time::timeD() + seconds - 1e-9;
  while (Time::timeD() < end) Engine::Step();
}

// The limit is real time, since pred may be waiting for real threads. pred is tested before the
// first step and after each one, so even a limit of 0 allows one frame.
bool EngineTest::RunUntil(const std::function<bool()>& pred, double limitSeconds) {
  auto start = std::chrono::steady_clock::now();
  while (true) {
    if (pred()) return true;
    Engine::Step();
    if (pred()) return true;
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >
        limitSeconds)
      return false;
    // Give real threads (network, workers) a moment when the frame had nothing to do.
    if (!Engine::NeedsFrame()) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

std::vector<std::string> EngineTest::LogTexts() const {
  std::vector<std::string> v;
  for (auto& l : logs_) v.push_back(l.text);
  return v;
}

bool EngineTest::HasLog(const std::string& text) const { return CountLog(text) > 0; }

int EngineTest::CountLog(const std::string& text) const {
  int n = 0;
  for (auto& l : logs_) n += l.text == text;
  return n;
}

std::filesystem::path EngineTest::WriteFile(const std::filesystem::path& dir,
                                            const std::string& rel, const std::string& bytes) {
  auto p = dir / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return p;
}

// A file that can't be opened reads as an empty string.
std::string EngineTest::ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Made on first use; SetUp drops the reference, so a new world gets a new runner.
Component* EngineTest::Runner() {
  if (!runner_) runner_ = GameObject::Create("[TestRunner]")->AddComponent<Component>();
  return runner_.get();
}

}  // namespace sprout::engine::testing
