/*
 * Stores key/value pairs as text in tables of one SQLite file. Instance opens the connection on
 * first use, and the table operations go through CreateTable, which checks the name before it is
 * spliced into SQL and makes the table if needed. Statement then prepares, binds, steps and
 * finalises. The typed overloads only convert to and from text around the optional-string SetValue
 * and GetValue. Database failures surface as SQLiteError and conversion failures as
 * std::invalid_argument; Guarded turns both into a log entry and false.
 */
#include "sprout/platform/sqlite.h"

#include <sqlite3.h>

#include <charconv>
#include <cstring>
#include <system_error>
#include <type_traits>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"

namespace sprout {

// Null before the first Instance call and again after a World reset; resetting it closes the
// database through the destructor.
std::unique_ptr<SQLite> SQLite::_instance;

namespace {

// Table names are spliced into statement text (SQL has no parameters for identifiers), so only
// plain identifiers get through; anything else could turn one statement into another.
void CheckTable(const std::string& table) {
  // An empty name is refused too; the loop below would let it pass.
  bool ok = !table.empty();
  for (char ch : table) {
    // Explicit ASCII ranges keep the answer independent of the locale.
    bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    bool digit = ch >= '0' && ch <= '9';
    if (!letter && !digit && ch != '_') {
      ok = false;
      break;
    }
  }
  if (!ok) {
    // Control bytes are shown escaped: the message ends up in logs, and a NUL would cut it.
    std::string shown;
    // Read as unsigned, so bytes from 0x80 up are not negative and do not pass for control bytes;
    // UTF-8 text is shown unchanged.
    for (unsigned char ch : table) {
      if (ch < 0x20 || ch == 0x7f) {
        static const char hex[] = "0123456789ABCDEF";
        // A line feed (0x0A) becomes \x0A: the high four bits pick 0 and the low four pick A.
        shown += "\\x";
        shown += hex[ch >> 4];
        shown += hex[ch & 0xf];
      } else {
        shown += static_cast<char>(ch);
      }
    }
    throw SQLiteError("SQLite>>> refused table name \"" + shown +
                      "\": only ASCII letters, digits and underscores are allowed");
  }
}

// One prepared statement, finalised however the operation ends.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db), sql_(sql) {
    // CloseDB leaves a null handle, so using the store after closing ends here with an exception
    // instead of passing null to SQLite.
    if (db_ == nullptr) throw SQLiteError("SQLite>>> database is closed: " + sql_, SQLITE_MISUSE);
    int rc = sqlite3_prepare_v2(db_, sql_.c_str(), static_cast<int>(sql_.size()), &stmt_, nullptr);
    // When this throws, the destructor does not run, but a failed prepare leaves no statement to
    // finalise.
    if (rc != SQLITE_OK) Fail(rc);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Indexes count from 1. SQLITE_TRANSIENT makes SQLite copy the bytes, so `text` need not outlive
  // the call. A missing text binds NULL, which stays distinct from an empty string.
  void Bind(int index, const std::optional<std::string>& text) {
    int rc = text ? sqlite3_bind_text(stmt_, index, text->data(), static_cast<int>(text->size()),
                                      SQLITE_TRANSIENT)
                  : sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) Fail(rc);
  }

  // True when the step produced a row.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Fail is marked noreturn, so no return is needed after it.
    Fail(rc);
  }

  int Column(const char* name) const {
    int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i) {
      const char* col = sqlite3_column_name(stmt_, i);
      if (col != nullptr && std::strcmp(col, name) == 0) return i;
    }
    throw SQLiteError(std::string("SQLite>>> no column ") + name + " in: " + sql_, SQLITE_ERROR);
  }

  sqlite3_stmt* get() const { return stmt_; }

 private:
  [[noreturn]] void Fail(int rc) const {
    // sqlite3_errmsg describes the connection's latest call, so it has to be read before anything
    // else uses the connection.
    throw SQLiteError(std::string(sqlite3_errmsg(db_)) + " (" + sql_ + ")", rc);
  }

  sqlite3* db_;
  // Kept so that errors from a later bind or step can still quote the statement.
  std::string sql_;
  sqlite3_stmt* stmt_ = nullptr;
};

// For statements without parameters or wanted rows; a single step carries out the whole CREATE or
// DELETE.
void Run(sqlite3* db, const std::string& sql) {
  Statement st(db, sql);
  st.Step();
}

// The key column has no uniqueness constraint, so SetValue looks a key up before it inserts in
// order to keep one row per key.
std::string CreateSql(const std::string& table) {
  return "CREATE TABLE IF NOT EXISTS " + table + " (id INTEGER PRIMARY KEY, key TEXT, value TEXT);";
}

template <typename T>
std::string ToText(T value) {
  // 64 characters hold the longest 64-bit integer and the shortest round-trip form of a double.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);  // shortest round trip for floats
  return std::string(buf, res.ptr);
}

template <typename T>
T FromText(const std::string& table, const std::string& key, const std::optional<std::string>& text,
           const char* typeName) {
  if (!text) {
    throw std::invalid_argument("SQLite>>> " + table + "   Key:" + key + " holds null, not " +
                                typeName);
  }
  T value{};
  const char* first = text->data();
  const char* last = first + text->size();
  auto [ptr, ec] = std::from_chars(first, last, value);
  // The whole text must be used up and in range. As a 32-bit integer, "12abc" stops at the a,
  // "1.5" stops at the point and "3000000000" overflows; all three throw.
  if (ec != std::errc{} || ptr != last) {
    throw std::invalid_argument("SQLite>>> " + table + "   Key:" + key + " value \"" + *text +
                                "\" is not " + typeName);
  }
  return value;
}

}  // namespace

SQLite& SQLite::Instance() {
  // A function-local static registers the reset hook once, however often the store is dropped and
  // opened again.
  static const bool hooked = [] {
    engine::World::OnReset([] { _instance.reset(); });
    return true;
  }();
  (void)hooked;
  if (!_instance) {
    // Stored only once the database is open: a failed open is retried on the next call.
    std::unique_ptr<SQLite> store(new SQLite());
    store->Open();
    _instance = std::move(store);
  }
  return *_instance;
}

SQLite::~SQLite() { CloseDB(); }

// Runs `op` and reports whether it succeeded. Only the two exception types below are turned into
// false; others pass through to the caller.
bool SQLite::Guarded(const char* what, const std::string& table, const std::string& key,
                     const std::function<void()>& op) {
  auto fail = [&](const std::exception& e) {
    engine::Log::Error(std::string("SQLite>>> cannot ") + what + " " + table + "." + key + ": " +
                       e.what());
    return false;
  };
  try {
    op();
    return true;
  } catch (const SQLiteError& e) {
    return fail(e);
  } catch (const std::invalid_argument& e) {
    return fail(e);
  }
}

void SQLite::Open() {
  CloseDB();  // never leak a connection opened earlier
  std::string path = engine::Application::persistentDataPath() + "/data.db";
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still give a handle, which must be closed, and its message must be copied
    // first because closing frees it. The handle is null when SQLite could not allocate one.
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    throw SQLiteError(message + " (" + path + ")", rc);
  }
  // A second process (or a second connection of this one) holding the database is usually
  // done within moments: wait that long instead of failing at once, but never without end.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Set only after success, so a failed open leaves the store closed.
  _db = db;
  engine::Log::Info("SQLite>>> open db" + path);
}

void SQLite::CloseDB() {
  // Makes a second close harmless, as when the destructor follows an explicit one.
  if (_db == nullptr) return;
  // Every statement is finalised before its operation returns, so the close is immediate.
  sqlite3_close_v2(_db);
  _db = nullptr;
}

void SQLite::CreateTable(const std::string& table) {
  // Operations that splice a table name into SQL rely on this check by calling CreateTable first;
  // keep that order in new ones.
  CheckTable(table);
  Run(_db, CreateSql(table));
}

void SQLite::DeleteTable(const std::string& table) {
  // Creating first lets an unknown table be emptied without an error. The table itself stays, only
  // its rows go.
  CreateTable(table);
  Run(_db, "DELETE FROM " + table);
}

void SQLite::SetValue(const std::string& table, const std::string& key,
                      const std::optional<std::string>& value) {
  CreateTable(table);
  // An existing row is updated in place and keeps its id. A null value is stored as NULL and does
  // not remove the row, so ContainKey still answers true afterwards.
  if (ContainKey(table, key)) {
    Statement st(_db, "Update " + table + " SET value = ? where key = ?");
    st.Bind(1, value);
    st.Bind(2, key);
    st.Step();
  } else {
    Statement st(_db, "INSERT INTO " + table + " (key, value) VALUES (?,?);");
    st.Bind(1, key);
    st.Bind(2, value);
    st.Step();
  }
}

// Without this overload a string literal would pick the bool one, since pointer to bool is a
// standard conversion and beats building a std::string.
void SQLite::SetValue(const std::string& table, const std::string& key, const char* value) {
  SetValue(table, key, value ? std::optional<std::string>(value) : std::nullopt);
}

void SQLite::SetValue(const std::string& table, const std::string& key, const std::string& value) {
  SetValue(table, key, std::optional<std::string>(value));
}

void SQLite::SetValue(const std::string& table, const std::string& key, std::int32_t value) {
  SetValue(table, key, std::optional<std::string>(ToText(value)));
}

void SQLite::SetValue(const std::string& table, const std::string& key, bool value) {
  SetValue(table, key, std::optional<std::string>(value ? "1" : "0"));
}

// Converted as a float, not widened: 0.1f is stored as 0.1, where the double overload would store
// 0.10000000149011612.
void SQLite::SetValue(const std::string& table, const std::string& key, float value) {
  SetValue(table, key, std::optional<std::string>(ToText(value)));
}

void SQLite::SetValue(const std::string& table, const std::string& key, double value) {
  SetValue(table, key, std::optional<std::string>(ToText(value)));
}

void SQLite::SetValue(const std::string& table, const std::string& key, std::int64_t value) {
  SetValue(table, key, std::optional<std::string>(ToText(value)));
}

bool SQLite::ContainKey(const std::string& table, const std::string& key) {
  CreateTable(table);
  // Counts ids, not values, so a key that holds NULL is still found.
  Statement st(_db, "SELECT COUNT(id) as c FROM " + table + " WHERE key = ?");
  st.Bind(1, key);
  if (!st.Step()) return false;
  return sqlite3_column_int64(st.get(), st.Column("c")) > 0;
}

// Deleting a key that is not there changes nothing and is no error.
void SQLite::Delete(const std::string& table, const std::string& key) {
  CreateTable(table);
  Statement st(_db, "DELETE FROM " + table + " WHERE key=?");
  st.Bind(1, key);
  st.Step();
}

// Three outcomes: no row gives the default, a row holding NULL logs an error and gives nullopt,
// and otherwise the stored text is returned. The default therefore never hides a stored NULL.
std::optional<std::string> SQLite::GetValue(const std::string& table, const std::string& key,
                                            const std::optional<std::string>& defaultValue) {
  CreateTable(table);
  if (!ContainKey(table, key)) return defaultValue;
  Statement st(_db, "SELECT value FROM " + table + " WHERE key = ?");
  st.Bind(1, key);
  if (!st.Step()) return std::nullopt;
  int col = st.Column("value");
  if (sqlite3_column_type(st.get(), col) == SQLITE_NULL) {
    engine::Log::Error("SQLITE>>" + table + "   Key:" + key + "   是Null数据");
    return std::nullopt;
  }
  // The text is fetched before its size, so the size refers to the UTF-8 form just returned.
  // Building the string from that size keeps embedded NUL bytes.
  const unsigned char* text = sqlite3_column_text(st.get(), col);
  int size = sqlite3_column_bytes(st.get(), col);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::optional<std::string> SQLite::GetValue(const std::string& table, const std::string& key,
                                            const char* defaultValue) {
  return GetValue(table, key,
                  defaultValue ? std::optional<std::string>(defaultValue) : std::nullopt);
}

std::optional<std::string> SQLite::GetValue(const std::string& table, const std::string& key,
                                            const std::string& defaultValue) {
  return GetValue(table, key, std::optional<std::string>(defaultValue));
}

// The default travels as text too: 7 becomes "7" and is parsed back when the key is absent. A
// stored NULL or a text that is no number throws instead of giving the default.
std::int32_t SQLite::GetValue(const std::string& table, const std::string& key,
                              std::int32_t defaultValue) {
  auto text = GetValue(table, key, std::optional<std::string>(ToText(defaultValue)));
  return FromText<std::int32_t>(table, key, text, "a 32-bit integer");
}

float SQLite::GetValue(const std::string& table, const std::string& key, float defaultValue) {
  auto text = GetValue(table, key, std::optional<std::string>(ToText(defaultValue)));
  return FromText<float>(table, key, text, "a float");
}

std::int64_t SQLite::GetValue(const std::string& table, const std::string& key,
                              std::int64_t defaultValue) {
  auto text = GetValue(table, key, std::optional<std::string>(ToText(defaultValue)));
  return FromText<std::int64_t>(table, key, text, "a 64-bit integer");
}

double SQLite::GetValue(const std::string& table, const std::string& key, double defaultValue) {
  auto text = GetValue(table, key, std::optional<std::string>(ToText(defaultValue)));
  return FromText<double>(table, key, text, "a double");
}

bool SQLite::GetValue(const std::string& table, const std::string& key, bool defaultValue) {
  auto text = GetValue(table, key, std::optional<std::string>(defaultValue ? "1" : "0"));
  if (!text) {
    throw std::invalid_argument("SQLite>>> " + table + "   Key:" + key +
                                " holds null, not a boolean");
  }
  // Unlike the numeric getters this refuses no text: anything but "1", even "true", reads as
  // false.
  return *text == "1";
}

}  // namespace sprout
