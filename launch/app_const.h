// The launch configuration: switches and version numbers read once from the package's
// config.json and then read everywhere through static accessors.
//
// Until SetConfig succeeds (and for the whole run when config.json is missing or broken) every
// accessor yields the defaults of Config. SetConfig replaces the whole record; a member absent
// from the document keeps its default, unknown members are ignored. Text that is not a JSON
// object is refused with a logged error and the current record stays. Nothing here throws.
//
// The record is reset to the defaults by engine::World::Reset, so every test starts clean.
// REQUIRES: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sprout {

class AppConst {
 public:
  // Member names are the names in config.json (case-sensitive).
  struct Config {
    bool DebugMode = false;
    bool UpdateMode = false;
    std::int32_t wrapVersion = 0;
    std::int32_t resVersion = 0;
    std::int32_t timeOut = 0;  // seconds
    std::int32_t eventLevel = 0;
    bool testLocalUrl = false;
    std::string iosLocalPro;
    std::string androidLocalPro;
    std::vector<std::string> subappName;
    std::vector<std::int32_t> subappVersion;  // same index as subappName

    // Logs one information line with the versions, time budget, event level, testLocalUrl and
    // the two built-in sub-app lists.
    void Print() const;
  };

  AppConst() = delete;

  // The current record; the reference stays valid, SetConfig changes what it holds.
  static const Config& config();

  static bool DebugMode();
  static bool UpdateMode();
  // The game-logic module may switch updates on or off at run time.
  static void setUpdateMode(bool value);
  static std::int32_t wrapVersion();
  static std::int32_t resVersion();
  static std::int32_t timeOut();
  static std::int32_t eventLevel();
  static void setEventLevel(std::int32_t value);

  // Parses config.json text into a new record, makes it current and prints it.
  static void SetConfig(std::string_view text);

  static std::string getIosLocalPro();
  static std::string getAndroidLocalPro();
  static std::vector<std::string> getSubAppName();
  static std::vector<std::int32_t> getSubAppVersion();
};

}  // namespace sprout
