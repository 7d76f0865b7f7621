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

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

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
    // Opt-in: transfers the download manager may start per frame (1 when absent or not a
    // number). Read through downloadStartsPerFrame(), which keeps it within 1..10.
    std::int32_t downloadStartsPerFrame = 1;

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
  // downloadStartsPerFrame of config.json, clamped to 1..10 (10 is the most transfers in flight).
  static std::int32_t downloadStartsPerFrame();
  static void setEventLevel(std::int32_t value);

  // Parses config.json text into a new record, makes it current and prints it. Text longer than
  // kMaxConfigBytes is refused unread (an error names its size) and the current record stays:
  // parsing it would hold up the launch's main thread for as long as it takes.
  static void SetConfig(std::string_view text);
  // A config.json holds a few switches and the sub-app names; 256 KiB is a hundred times that.
  static constexpr std::size_t kMaxConfigBytes = 256 * 1024;

  static std::string getIosLocalPro();
  static std::string getAndroidLocalPro();
  static std::vector<std::string> getSubAppName();
  static std::vector<std::int32_t> getSubAppVersion();

  // True when `name` can name an app: one path segment, so D/name, D/name.txt and the like stay
  // inside the data directory. Refuses the empty name, "." and "..", and any name holding "/",
  // "\\" or NUL. The sub-app names of config.json and DeleteApp's argument go through this
  // before they become paths.
  static bool IsAppName(std::string_view name);
};

}  // namespace sprout

SPROUT_API_END
