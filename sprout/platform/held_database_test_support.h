// Test support: a second SQLite connection that holds a database exclusively, as another process
// would, until it is destroyed (its open transaction is then rolled back). Tests only; the test
// target links SQLite itself.
#pragma once

#include <sqlite3.h>

#include <string>

namespace sprout::testing {

class HeldDatabase {
 public:
  explicit HeldDatabase(const std::string& path) {
    ok_ = sqlite3_open(path.c_str(), &db_) == SQLITE_OK &&
          sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~HeldDatabase() { sqlite3_close_v2(db_); }
  HeldDatabase(const HeldDatabase&) = delete;
  HeldDatabase& operator=(const HeldDatabase&) = delete;
  // The lock is held.
  bool ok() const { return ok_; }

 private:
  sqlite3* db_ = nullptr;
  bool ok_ = false;
};

}  // namespace sprout::testing
