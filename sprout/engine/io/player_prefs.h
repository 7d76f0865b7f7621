// Stored preferences: typed key/value pairs kept in one file, "prefs.json" in
// Application::persistentDataPath().
//
// The file is read on first use (after a World::Reset, on the next use, from the data directory
// configured then). Changes live in memory until Save() or Flush(), which write the whole file
// atomically (temporary file, fsync, rename), so a crash during a save leaves the previous file.
// Flush() also runs when Application::quitting is raised; the engine calls it at shutdown.
//
// Storage is typed: a key holds an int, a float or a string, and reading it as another type
// returns the default (a Set of another type replaces it). A file that cannot be read or parsed
// is reported with Log::Error and the preferences start empty; the file itself is left alone
// until the next successful Save() replaces it.
//
// File format (UTF-8 JSON, keys sorted):
//   {"version":1,"prefs":{"coins":{"type":"int","value":120},
//                         "volume":{"type":"float","value":0.5},
//                         "name":{"type":"string","value":"Ann"}}}
// Non-finite floats are stored as the strings "NaN", "Infinity" and "-Infinity". Strings are
// UTF-8; invalid sequences are stored as U+FFFD.
//
// Meant for the main thread; calls from other threads are serialised by a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class PlayerPrefs {
 public:
  static constexpr const char* kFileName = "prefs.json";

  static std::int32_t GetInt(const std::string& key, std::int32_t defaultValue = 0);
  static void SetInt(const std::string& key, std::int32_t value);
  static float GetFloat(const std::string& key, float defaultValue = 0.0f);
  static void SetFloat(const std::string& key, float value);
  static std::string GetString(const std::string& key, const std::string& defaultValue = "");
  static void SetString(const std::string& key, const std::string& value);
  static bool HasKey(const std::string& key);
  static void DeleteKey(const std::string& key);
  static void DeleteAll();

  // Writes the preferences to disk when anything changed since the last write. Returns false
  // (and logs an error) when the write failed; the changes stay in memory for the next try.
  static bool Save();
  // Save() if the preferences were loaded and changed; nothing otherwise. For shutdown paths.
  static void Flush();

  // The file the preferences are read from and written to (with the current data directory).
  static std::filesystem::path FilePath();
};

}  // namespace sprout::engine

SPROUT_API_END
