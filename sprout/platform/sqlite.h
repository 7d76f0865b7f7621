// A small persistent key-value store: one SQLite database, "data.db" in the writable data
// directory, one table per owner (e.g. "mainapp"), every value kept as text.
//
// Every operation runs synchronously and creates its table first, so reading from a table that
// was never written creates it empty and returns the default. A write keeps one row per key
// (update when the key exists, insert otherwise). Keys and values are bound parameters; keys
// compare byte for byte.
//
// Errors:
// - The database layer (open, prepare, step, a closed connection) throws SQLiteError carrying
//   SQLite's message. A database another connection holds is waited for up to kBusyTimeoutMs
//   (SQLite's busy timeout), then the call fails with "database is locked"; nothing else is
//   retried.
// - SetValueOrLog / GetValueOrLog are for callers that must go on whatever the disk does (the
//   launch): any failure above, a store that cannot be opened included, is one logged line naming
//   SQLite's cause, the value is dropped or the default read.
// - A table name that is not ASCII letters, digits and underscores (non-empty) is refused with
//   SQLiteError naming the table, before any statement runs: table names go into statement
//   text, so they must never be able to change what a statement does.
// - Typed reads throw std::invalid_argument when the stored text does not parse as the requested
//   type (including out of range), and when the stored value is NULL.
// - A NULL value read through the text overload logs an error and yields std::nullopt.
//
// Numbers are written locale-independently: integers in decimal, floats in the shortest text
// that reads back to the same value ("0.1", "1e-07"). Booleans are "1"/"0"; any stored text other
// than "1" reads as false.
//
// The single store lives until engine::World::Reset, which closes and destroys it (tests start
// clean); a reference kept from Instance() must not be used after a reset.
// REQUIRES: main thread only; the store holds no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

struct sqlite3;

namespace sprout {

class SQLiteError : public std::runtime_error {
 public:
  explicit SQLiteError(const std::string& message, int code = 0)
      : std::runtime_error(message), code_(code) {}
  // SQLite's result code; 0 when the store itself refused the call.
  int code() const { return code_; }

 private:
  int code_;
};

class SQLite {
 public:
  // How long an operation waits for a database another connection holds.
  static constexpr int kBusyTimeoutMs = 2000;

  // Creates the store and opens the database on first use.
  static SQLite& Instance();

  // Writes through Instance() and never throws: false, with one logged error naming the cause
  // ("database or disk is full", "attempt to write a readonly database", "database is locked"),
  // when the store cannot be opened or written.
  template <typename T>
  static bool SetValueOrLog(const std::string& table, const std::string& key, const T& value) {
    return Guarded("write", table, key, [&] { Instance().SetValue(table, key, value); });
  }
  // Reads through Instance() and never throws: `defaultValue`, with one logged error, when the
  // store cannot be opened or read or the stored text is not a T.
  template <typename T>
  static T GetValueOrLog(const std::string& table, const std::string& key, T defaultValue) {
    T value = defaultValue;
    Guarded("read", table, key, [&] { value = Instance().GetValue(table, key, defaultValue); });
    return value;
  }

  ~SQLite();
  SQLite(const SQLite&) = delete;
  SQLite& operator=(const SQLite&) = delete;

  // Opens (or creates) <persistentDataPath>/data.db; an open connection is closed first.
  void Open();
  // Closes the connection; operations throw SQLiteError until Open is called again.
  void CloseDB();

  void CreateTable(const std::string& table);
  // Deletes every row; the empty table remains.
  void DeleteTable(const std::string& table);

  // Text; std::nullopt stores NULL.
  void SetValue(const std::string& table, const std::string& key,
                const std::optional<std::string>& value);
  // Without these a string literal would pick the bool overload. A null pointer stores NULL.
  void SetValue(const std::string& table, const std::string& key, const char* value);
  void SetValue(const std::string& table, const std::string& key, const std::string& value);
  void SetValue(const std::string& table, const std::string& key, std::int32_t value);
  void SetValue(const std::string& table, const std::string& key, bool value);
  void SetValue(const std::string& table, const std::string& key, float value);
  void SetValue(const std::string& table, const std::string& key, double value);
  void SetValue(const std::string& table, const std::string& key, std::int64_t value);

  bool ContainKey(const std::string& table, const std::string& key);
  // A missing key is no error.
  void Delete(const std::string& table, const std::string& key);

  // The stored text, `defaultValue` unchanged when the key is absent, std::nullopt when the
  // stored value is NULL (logged as an error).
  std::optional<std::string> GetValue(const std::string& table, const std::string& key,
                                      const std::optional<std::string>& defaultValue);
  std::optional<std::string> GetValue(const std::string& table, const std::string& key,
                                      const char* defaultValue);
  std::optional<std::string> GetValue(const std::string& table, const std::string& key,
                                      const std::string& defaultValue);
  // Typed reads: the default goes through the same text form, so an absent key yields the
  // default after a round trip.
  std::int32_t GetValue(const std::string& table, const std::string& key,
                        std::int32_t defaultValue);
  float GetValue(const std::string& table, const std::string& key, float defaultValue);
  std::int64_t GetValue(const std::string& table, const std::string& key,
                        std::int64_t defaultValue);
  double GetValue(const std::string& table, const std::string& key, double defaultValue);
  bool GetValue(const std::string& table, const std::string& key, bool defaultValue);

 private:
  SQLite() = default;
  // Runs `op`; a SQLiteError or a value that does not parse is logged (naming `what`, the table
  // and the key) and yields false.
  static bool Guarded(const char* what, const std::string& table, const std::string& key,
                      const std::function<void()>& op);

  static std::unique_ptr<SQLite> _instance;
  sqlite3* _db = nullptr;  // owned; null while closed
};

}  // namespace sprout

SPROUT_API_END
