/*
 * Keeps the preferences in one process-wide State behind a mutex and stores them as a JSON file.
 * Getters and setters take the lock and go through Loaded, which reads the file on first use;
 * setters change the map in memory and mark it dirty, and Save encodes the whole map when that
 * mark is set. Messages gathered under the lock are logged once it is released. Forget, run on a
 * World reset, drops the state so that the next use loads again.
 */
#include "sprout/engine/io/player_prefs.h"

#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>
#include <vector>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/json.h"

namespace sprout::engine {

namespace fs = std::filesystem;

namespace {

using Entry = std::variant<std::int32_t, float, std::string>;

// `file` is fixed when the preferences are loaded, so Save writes to the path they came from even
// if the data directory has been configured differently since. `dirty` marks changes that no
// successful Save has written yet.
struct State {
  bool loaded = false;
  bool dirty = false;
  fs::path file;
  std::map<std::string, Entry> entries;
  Event<>::Id quitSub = 0;
};

std::mutex& Mutex() {
  static std::mutex mu;
  return mu;
}
State& S() {
  static State s;
  return s;
}

// Messages are written after the lock is released: a log subscriber may itself use the prefs.
struct Pending {
  std::vector<std::pair<LogType, std::string>> logs;
  ~Pending() {
    for (auto& [type, text] : logs) Log::Write(type, text);
  }
};

fs::path CurrentFile() {
  return fs::path(Application::persistentDataPath()) / PlayerPrefs::kFileName;
}

// JSON has no number for NaN or infinity, so these become strings that FloatFromJson turns back.
json::Value FloatToJson(float f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "Infinity" : "-Infinity";
  return static_cast<double>(f);
}

std::optional<float> FloatFromJson(const json::Value& v) {
  if (v.is_number()) {
    double d = v.get<double>();
    // Checked before the cast, as converting a double outside float's range is undefined: 1e300 is
    // refused here.
    if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) return std::nullopt;
    return static_cast<float>(d);
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s == "NaN") return std::numeric_limits<float>::quiet_NaN();
    if (s == "Infinity") return std::numeric_limits<float>::infinity();
    if (s == "-Infinity") return -std::numeric_limits<float>::infinity();
  }
  return std::nullopt;
}

// Fills `out` from the document; entries it cannot make sense of are skipped and named in `bad`.
bool Decode(const json::Value& doc, std::map<std::string, Entry>& out,
            std::vector<std::string>& bad) {
  if (!doc.is_object()) return false;
  auto prefs = doc.find("prefs");
  if (prefs == doc.end() || !prefs->is_object()) return false;
  for (auto it = prefs->begin(); it != prefs->end(); ++it) {
    const json::Value& e = it.value();
    std::string type;
    // `type` stays empty when the entry is not an object or has no string under "type"; such an
    // entry falls to the last branch and is named in `bad`.
    json::Read(e, "type", type);
    auto value = e.is_object() ? e.find("value") : e.end();
    bool ok = value != e.end();
    if (ok && type == "int") {
      std::int32_t i = 0;
      // Read refuses 4.5 or a number out of range, so such an entry is skipped, not rounded.
      ok = json::Read(e, "value", i);
      if (ok) out[it.key()] = i;
    } else if (ok && type == "float") {
      auto f = FloatFromJson(*value);
      ok = f.has_value();
      if (ok) out[it.key()] = *f;
    } else if (ok && type == "string" && value->is_string()) {
      out[it.key()] = value->get<std::string>();
    } else {
      ok = false;
    }
    if (!ok) bad.push_back(it.key());
  }
  return true;
}

std::string Encode(const std::map<std::string, Entry>& entries) {
  json::Value prefs = json::Value::object();
  for (const auto& [key, entry] : entries) {
    json::Value e = json::Value::object();
    if (auto* i = std::get_if<std::int32_t>(&entry)) {
      e["type"] = "int";
      e["value"] = *i;
    } else if (auto* f = std::get_if<float>(&entry)) {
      e["type"] = "float";
      e["value"] = FloatToJson(*f);
    } else {
      e["type"] = "string";
      e["value"] = std::get<std::string>(entry);
    }
    prefs[key] = std::move(e);
  }
  json::Value doc = json::Value::object();
  doc["version"] = 1;
  doc["prefs"] = std::move(prefs);
  return json::Dump(doc) + "\n";
}

// Drops unsaved changes too. The quit handler is unsubscribed because the next load adds a new
// one.
void Forget() {
  std::lock_guard<std::mutex> lock(Mutex());
  State& s = S();
  if (s.quitSub) Application::quitting.Unsubscribe(s.quitSub);
  s = State{};
}

// REQUIRES: Mutex() held.
State& Loaded(Pending& pending) {
  State& s = S();
  if (s.loaded) return s;
  static std::once_flag registered;
  // Registered once for the process, while the quit subscription below is renewed on each load
  // because Forget removes it.
  std::call_once(registered, [] { World::OnReset(Forget); });
  // Set before reading, so a missing or corrupt file counts as loaded with no entries and is not
  // read and reported again on each call.
  s.loaded = true;
  s.dirty = false;
  s.file = CurrentFile();
  s.entries.clear();
  s.quitSub = Application::quitting.Subscribe([] { PlayerPrefs::Flush(); });

  std::error_code ec;
  bool exists = fs::exists(s.file, ec);
  // An error from the existence check itself does not count as a first run: it goes on to
  // ReadFile, so a failure to read is logged.
  if (!exists && !ec) return s;  // first run
  std::optional<std::string> text = ReadFile(s.file);
  if (!text) {
    pending.logs.emplace_back(LogType::Error, "PlayerPrefs: cannot read " + s.file.string() +
                                                  "; starting with empty preferences");
    return s;
  }
  json::Value doc;
  std::string error;
  std::map<std::string, Entry> entries;
  std::vector<std::string> bad;
  if (!json::Parse(*text, &doc, &error) || !Decode(doc, entries, bad)) {
    if (error.empty()) error = "not a preferences document";
    pending.logs.emplace_back(LogType::Error, "PlayerPrefs: " + s.file.string() + " is corrupt (" +
                                                  error + "); starting with empty preferences");
    return s;
  }
  // `dirty` stays false here, so skipped entries remain in the file until the next change is
  // saved, which writes the kept entries alone.
  for (const std::string& key : bad)
    pending.logs.emplace_back(LogType::Warning, "PlayerPrefs: skipping unreadable entry \"" + key +
                                                    "\" in " + s.file.string());
  s.entries = std::move(entries);
  return s;
}

template <class T>
T Get(const std::string& key, T defaultValue) {
  // The order of these two lines matters: locals are destroyed in reverse, so `pending` writes its
  // messages after the mutex is released.
  Pending pending;
  std::lock_guard<std::mutex> lock(Mutex());
  State& s = Loaded(pending);
  auto it = s.entries.find(key);
  if (it == s.entries.end()) return defaultValue;
  if (const T* v = std::get_if<T>(&it->second)) return *v;
  return defaultValue;
}

void Set(const std::string& key, Entry value) {
  Pending pending;
  std::lock_guard<std::mutex> lock(Mutex());
  State& s = Loaded(pending);
  auto it = s.entries.find(key);
  // Entries of different types compare unequal, so setting int 5 over float 5 is stored as a
  // change. An equal value of the same type leaves `dirty` alone and spares a write.
  if (it != s.entries.end() && it->second == value) {
    // NaN never equals itself; rewriting it is harmless.
    return;
  }
  s.entries[key] = std::move(value);
  s.dirty = true;
}

}  // namespace

std::int32_t PlayerPrefs::GetInt(const std::string& key, std::int32_t defaultValue) {
  return Get<std::int32_t>(key, defaultValue);
}
void PlayerPrefs::SetInt(const std::string& key, std::int32_t value) { Set(key, value); }

float PlayerPrefs::GetFloat(const std::string& key, float defaultValue) {
  return Get<float>(key, defaultValue);
}
void PlayerPrefs::SetFloat(const std::string& key, float value) { Set(key, value); }

std::string PlayerPrefs::GetString(const std::string& key, const std::string& defaultValue) {
  return Get<std::string>(key, defaultValue);
}
void PlayerPrefs::SetString(const std::string& key, const std::string& value) { Set(key, value); }

bool PlayerPrefs::HasKey(const std::string& key) {
  Pending pending;
  std::lock_guard<std::mutex> lock(Mutex());
  return Loaded(pending).entries.count(key) > 0;
}

void PlayerPrefs::DeleteKey(const std::string& key) {
  Pending pending;
  std::lock_guard<std::mutex> lock(Mutex());
  State& s = Loaded(pending);
  if (s.entries.erase(key) > 0) s.dirty = true;
}

void PlayerPrefs::DeleteAll() {
  Pending pending;
  std::lock_guard<std::mutex> lock(Mutex());
  State& s = Loaded(pending);
  // Dirty even when empty already: a corrupt file on disk is replaced by an empty one.
  s.entries.clear();
  s.dirty = true;
}

bool PlayerPrefs::Save() {
  Pending pending;
  std::lock_guard<std::mutex> lock(Mutex());
  State& s = Loaded(pending);
  if (!s.dirty) return true;
  if (Status st = WriteFileAtomic(s.file, Encode(s.entries)); !st) {
    pending.logs.emplace_back(LogType::Error,
                              "PlayerPrefs: cannot save " + s.file.string() + ": " + st.message());
    return false;
  }
  s.dirty = false;
  return true;
}

void PlayerPrefs::Flush() {
  {
    // This lock ends with the block because Save takes the same mutex, which is not recursive. S()
    // is used instead of Loaded so that a flush does not read the file just to find nothing to
    // write.
    std::lock_guard<std::mutex> lock(Mutex());
    if (!S().loaded || !S().dirty) return;
  }
  Save();
}

fs::path PlayerPrefs::FilePath() {
  std::lock_guard<std::mutex> lock(Mutex());
  return S().loaded ? S().file : CurrentFile();
}

}  // namespace sprout::engine
