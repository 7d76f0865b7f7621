// Test support: a fresh world per test with temporary package, data and cache directories, a
// manual clock, log capture and frame runners.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"

namespace sprout::engine::testing {

struct LogLine {
  LogType type;
  std::string text;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  ManualClock& clock() { return *clock_; }
  // Runs `n` frames on the manual clock (1/60 s each unless the step was changed).
  void RunFrames(int n);
  // Runs frames until `seconds` of game time have passed.
  void RunFor(double seconds);
  // Runs frames until `pred` is true, letting real time pass between frames so real threads
  // and loopback transfers progress. Gives up after `limitSeconds` of real time.
  bool RunUntil(const std::function<bool()>& pred, double limitSeconds = 10);

  const std::vector<LogLine>& logs() const { return logs_; }
  std::vector<std::string> LogTexts() const;
  bool HasLog(const std::string& text) const;
  int CountLog(const std::string& text) const;
  void ClearLogs() { logs_.clear(); }

  std::filesystem::path root;        // temporary root of this test
  std::filesystem::path packageDir;  // Application::streamingAssetsPath
  std::filesystem::path dataDir;     // Application::persistentDataPath
  std::filesystem::path cacheDir;    // Application::temporaryCachePath

  // Writes a file (creating directories) relative to a directory; returns its path.
  static std::filesystem::path WriteFile(const std::filesystem::path& dir, const std::string& rel,
                                         const std::string& bytes);
  static std::string ReadFile(const std::filesystem::path& path);

  // An object with a plain component, handy for starting tasks.
  Component* Runner();

 private:
  ManualClock* clock_ = nullptr;
  std::vector<LogLine> logs_;
  Ref<Component> runner_;
};

// Asserts that `line` was logged exactly (whole line).
#define EXPECT_LOGGED(line) EXPECT_TRUE(HasLog(line)) << "not logged: " << (line)

}  // namespace sprout::engine::testing
