/*
 * Runs the key-value store against a real data.db file, through both its throwing members and the
 * OrLog wrappers. Tests reach the store by SQLite::Instance(), so the first use in a test opens
 * the database and later calls share that connection until a close, a reopen or a reset. Failures
 * are produced around the store: a path that does not exist, a file with foreign content, a second
 * connection holding the database. What is set up before the first use therefore decides whether
 * the open itself succeeds.
 */
#include "sprout/platform/sqlite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "sprout/engine/io/files.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/platform/held_database_test_support.h"

namespace sprout {
namespace {

using namespace std::string_literals;

class SQLiteTest : public engine::testing::EngineTest {
 protected:
  // Asks Instance() at each call instead of keeping a reference, because a World::Reset destroys
  // the store and a kept reference would dangle.
  SQLite& db() { return SQLite::Instance(); }
};

TEST_F(SQLiteTest, InstanceOpensDataDbInTheDataDirectory) {
  SQLite& store = SQLite::Instance();
  EXPECT_EQ(&store, &SQLite::Instance());
  std::string path = engine::Application::persistentDataPath() + "/data.db";
  EXPECT_LOGGED("SQLite>>> open db" + path);
  // Instance() has run twice by now, so a count of one shows that the second call reused the open
  // connection.
  EXPECT_EQ(CountLog("SQLite>>> open db" + path), 1);
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(SQLiteTest, AbsentKeyYieldsTheDefaultOfEveryOverload) {
  // A table never written before: every read creates it and returns the default.
  EXPECT_EQ(db().GetValue("t1", "k", "dflt"), "dflt");
  // An empty optional as default comes back as std::nullopt, the same result a stored NULL gives;
  // here it only means the key is absent.
  EXPECT_EQ(db().GetValue("t2", "k", std::optional<std::string>()), std::nullopt);
  EXPECT_EQ(db().GetValue("t3", "k", std::int32_t{-7}), -7);
  EXPECT_EQ(db().GetValue("t4", "k", std::int64_t{1700000000123}), 1700000000123);
  // Exact comparison is right for floats here: the default is written as the shortest text that
  // reads back to the same value, so 0.1f becomes "0.1" and parses to the same float.
  EXPECT_EQ(db().GetValue("t5", "k", 0.1f), 0.1f);
  EXPECT_EQ(db().GetValue("t6", "k", 1e-300), 1e-300);
  EXPECT_TRUE(db().GetValue("t7", "k", true));
  EXPECT_FALSE(db().GetValue("t8", "k", false));
  // The first read above returned its default for this key; the default must not have been stored
  // as a row.
  EXPECT_FALSE(db().ContainKey("t1", "k"));
}

// Each typed write is stored as the given text and reads back unchanged.
TEST_F(SQLiteTest, TypedValuesRoundTripThroughTheirText) {
  // Each helper pairs a writer with a reader that compares against the same captured value. The
  // pairs convert to std::function, so rows of different value types fit in one table.
  auto i32 = [](std::int32_t v) {
    return std::pair{[v](SQLite& s) { s.SetValue("nums", "k", v); },
                     [v](SQLite& s) { return s.GetValue("nums", "k", std::int32_t{0}) == v; }};
  };
  auto i64 = [](std::int64_t v) {
    return std::pair{[v](SQLite& s) { s.SetValue("nums", "k", v); },
                     [v](SQLite& s) { return s.GetValue("nums", "k", std::int64_t{0}) == v; }};
  };
  auto f32 = [](float v) {
    return std::pair{[v](SQLite& s) { s.SetValue("nums", "k", v); },
                     [v](SQLite& s) { return s.GetValue("nums", "k", 0.0f) == v; }};
  };
  auto f64 = [](double v) {
    return std::pair{[v](SQLite& s) { s.SetValue("nums", "k", v); },
                     [v](SQLite& s) { return s.GetValue("nums", "k", 0.0) == v; }};
  };
  // The default is the opposite of the expected value, so a read that fell back to the default
  // would fail the row.
  auto b = [](bool v) {
    return std::pair{[v](SQLite& s) { s.SetValue("nums", "k", v); },
                     [v](SQLite& s) { return s.GetValue("nums", "k", !v) == v; }};
  };
  // Takes std::string by value so that a text with an embedded NUL keeps its full length; "a\0b"s
  // stays three bytes.
  auto txt = [](std::string v) {
    return std::pair{[v](SQLite& s) { s.SetValue("nums", "k", v); },
                     [v](SQLite& s) { return s.GetValue("nums", "k", "x") == v; }};
  };
  // `io.first` writes the value, `io.second` reads it back typed and compares, and `text` is the
  // exact stored form expected between the two.
  struct Row {
    const char* name;
    std::pair<std::function<void(SQLite&)>, std::function<bool(SQLite&)>> io;
    std::string text;
  } rows[] = {
      {"int 0", i32(0), "0"},
      {"int negative", i32(-42), "-42"},
      {"int min", i32(std::numeric_limits<std::int32_t>::min()), "-2147483648"},
      {"int max", i32(std::numeric_limits<std::int32_t>::max()), "2147483647"},
      {"ms timestamp", i64(1700000000123), "1700000000123"},
      {"int64 min", i64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {"float 0.1", f32(0.1f), "0.1"},
      {"float 1e-7", f32(1e-7f), "1e-07"},
      {"float 1/3", f32(1.0f / 3.0f), "0.33333334"},
      {"float large", f32(-3.4e38f), "-3.4e+38"},
      {"float denormal", f32(std::numeric_limits<float>::denorm_min()), "1e-45"},
      {"double 0.1", f64(0.1), "0.1"},
      {"double 1e-300", f64(1e-300), "1e-300"},
      {"double pi", f64(3.141592653589793), "3.141592653589793"},
      {"bool true", b(true), "1"},
      {"bool false", b(false), "0"},
      {"text empty", txt(""), ""},
      {"text utf-8", txt("héllo 世界"), "héllo 世界"},
      {"text with NUL", txt("a\0b"s), "a\0b"s},
      {"text like SQL", txt("x'); DROP TABLE nums; --"), "x'); DROP TABLE nums; --"},
  };
  // All rows share one key, so each write replaces the previous row's value. The text read checks
  // the stored form without the typed parser. It also covers "int 0", where the typed default
  // equals the value and would hide a missing row: the text default "none" would not match "0".
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    r.io.first(db());
    EXPECT_EQ(db().GetValue("nums", "k", "none"), r.text);
    EXPECT_TRUE(r.io.second(db()));
  }
}

TEST_F(SQLiteTest, WritingAKeyAgainUpdatesItsRow) {
  db().SetValue("mainapp", "home_loading_start_time", std::int64_t{1700000000000});
  db().SetValue("mainapp", "home_loading_start_time", std::int64_t{1700000009999});
  // The read takes the first row, so a second insert would still read the first value.
  EXPECT_EQ(db().GetValue("mainapp", "home_loading_start_time", std::int64_t{0}), 1700000009999);
  db().Delete("mainapp", "home_loading_start_time");
  EXPECT_FALSE(db().ContainKey("mainapp", "home_loading_start_time"));
}

TEST_F(SQLiteTest, BooleanIsTrueOnlyForTheTextOne) {
  struct Case {
    const char* stored;
    bool want;
  } cases[] = {{"1", true}, {"0", false},  {"true", false}, {"True", false},
               {"", false}, {" 1", false}, {"2", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    db().SetValue("flags", "f", c.stored);
    // The default is true, so each expected false must come from the stored text and not from a
    // fallback.
    EXPECT_EQ(db().GetValue("flags", "f", true), c.want);
  }
}

TEST_F(SQLiteTest, DeleteAndDeleteTable) {
  db().SetValue("a", "k1", "v1");
  db().SetValue("a", "k2", "v2");
  // Uses the same key as table "a", so a delete that reached beyond its own table would show up
  // here.
  db().SetValue("b", "k1", "other");

  db().Delete("a", "missing");
  EXPECT_EQ(db().GetValue("a", "k1", "d"), "v1");
  EXPECT_EQ(db().GetValue("a", "k2", "d"), "v2");

  db().Delete("a", "k1");
  EXPECT_FALSE(db().ContainKey("a", "k1"));
  EXPECT_TRUE(db().ContainKey("a", "k2"));

  db().DeleteTable("a");
  EXPECT_FALSE(db().ContainKey("a", "k2"));
  // The row is gone, so the typed read yields its default 9 instead of trying to parse the old
  // text "v2".
  EXPECT_EQ(db().GetValue("a", "k2", std::int32_t{9}), 9);
  EXPECT_EQ(db().GetValue("b", "k1", "d"), "other");  // other tables untouched
  db().SetValue("a", "k3", "v3");                     // the emptied table is still usable
  EXPECT_EQ(db().GetValue("a", "k3", "d"), "v3");

  db().DeleteTable("never_written");  // creates it, no error
  EXPECT_FALSE(db().ContainKey("never_written", "k"));
}

TEST_F(SQLiteTest, KeysDifferingInCaseAreDifferentKeys) {
  db().SetValue("t", "Key", "upper");
  // If keys were compared without regard to case, this write would update the "Key" row and the
  // first read below would give "lower".
  db().SetValue("t", "key", "lower");
  EXPECT_EQ(db().GetValue("t", "Key", "d"), "upper");
  EXPECT_EQ(db().GetValue("t", "key", "d"), "lower");
  EXPECT_FALSE(db().ContainKey("t", "KEY"));
}

TEST_F(SQLiteTest, NullValueLogsAndYieldsNullAndTypedReadsThrow) {
  // NULL can be stored in two ways, by an empty optional and by a null pointer. The cast is needed
  // because a bare nullptr does not name one overload.
  db().SetValue("t", "k", std::optional<std::string>());
  db().SetValue("t", "p", static_cast<const char*>(nullptr));
  // A key whose value is NULL still counts as present: the row exists, only its value is null.
  EXPECT_TRUE(db().ContainKey("t", "k"));

  // Opening the store has already logged, so the log is emptied to let the size check below count
  // the lines of a single read.
  ClearLogs();
  EXPECT_EQ(db().GetValue("t", "k", "default"), std::nullopt);  // null, not the default
  EXPECT_LOGGED("SQLITE>>t   Key:k   是Null数据");
  // ASSERT stops the test here on a mismatch, since the next line indexes the first entry.
  ASSERT_EQ(logs().size(), 1u);
  EXPECT_EQ(logs()[0].type, engine::LogType::Error);
  EXPECT_EQ(db().GetValue("t", "p", "default"), std::nullopt);

  // Typed reads have no way to return null, and they do not fall back to the default either,
  // because the key is present.
  EXPECT_THROW(db().GetValue("t", "k", std::int32_t{1}), std::invalid_argument);
  EXPECT_THROW(db().GetValue("t", "k", std::int64_t{1}), std::invalid_argument);
  EXPECT_THROW(db().GetValue("t", "k", 1.0f), std::invalid_argument);
  EXPECT_THROW(db().GetValue("t", "k", 1.0), std::invalid_argument);
  EXPECT_THROW(db().GetValue("t", "k", true), std::invalid_argument);

  db().SetValue("t", "k", "again");  // a NULL row is updated like any other
  EXPECT_EQ(db().GetValue("t", "k", "d"), "again");
}

TEST_F(SQLiteTest, TextThatDoesNotParseAsTheTypeThrows) {
  // The flags say which typed reads accept the text. The large numbers separate the types by
  // range: 3000000000 is above the int32 maximum 2147483647 but fits int64, twenty nines exceed
  // int64, and 1e50 exceeds float's roughly 3.4e38 but fits double.
  struct Case {
    const char* stored;
    bool int32Ok, int64Ok, floatOk, doubleOk;
  } cases[] = {
      {"12", true, true, true, true},
      {"abc", false, false, false, false},
      {"", false, false, false, false},
      {"1.5", false, false, true, true},
      {"12abc", false, false, false, false},
      {" 12", false, false, false, false},
      {"3000000000", false, true, true, true},
      {"99999999999999999999", false, false, true, true},
      {"1e50", false, false, false, true},
      {"1,5", false, false, false, false},  // no culture-dependent decimal comma
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    db().SetValue("n", "k", c.stored);
    // `call` is a generic parameter because each lambda below returns a different type.
    auto check = [&](bool ok, auto call) {
      if (ok)
        EXPECT_NO_THROW(call());
      else
        EXPECT_THROW(call(), std::invalid_argument);
    };
    check(c.int32Ok, [&] { return db().GetValue("n", "k", std::int32_t{0}); });
    check(c.int64Ok, [&] { return db().GetValue("n", "k", std::int64_t{0}); });
    check(c.floatOk, [&] { return db().GetValue("n", "k", 0.0f); });
    check(c.doubleOk, [&] { return db().GetValue("n", "k", 0.0); });
  }
}

TEST_F(SQLiteTest, TableNamesOtherThanPlainIdentifiersAreRefused) {
  // This row is what the hostile names below aim at; it is read again after the loop to show that
  // no statement touched it.
  db().SetValue("x", "k", "kept");
  // `shown` differs from `name` only for control bytes, which the message prints as hex: a newline
  // becomes \x0A. The s suffix on the last name matters, since without it the literal would end at
  // the NUL and become the valid name "t".
  struct Bad {
    std::string name;
    std::string shown;  // as the error message quotes it
  } bad[] = {{"t; DROP TABLE x", "t; DROP TABLE x"},
             {"a b", "a b"},
             {"", ""},
             {"x WHERE 1=1 --", "x WHERE 1=1 --"},
             {"t'", "t'"},
             {"t\"", "t\""},
             {"a-b", "a-b"},
             {"a.b", "a.b"},
             {"名字", "名字"},
             {"x\n", "x\\x0A"},
             {"t\0x"s, "t\\x00x"}};
  // Covers the schema, write, lookup, delete and read calls, with text and typed overloads, so
  // that each path has to check the name before it runs a statement.
  std::function<void(SQLite&, const std::string&)> ops[] = {
      [](SQLite& s, const std::string& t) { s.CreateTable(t); },
      [](SQLite& s, const std::string& t) { s.DeleteTable(t); },
      [](SQLite& s, const std::string& t) { s.SetValue(t, "k", "v"); },
      [](SQLite& s, const std::string& t) { s.SetValue(t, "k", std::int32_t{1}); },
      [](SQLite& s, const std::string& t) { s.ContainKey(t, "k"); },
      [](SQLite& s, const std::string& t) { s.Delete(t, "k"); },
      [](SQLite& s, const std::string& t) { s.GetValue(t, "k", "d"); },
      [](SQLite& s, const std::string& t) { s.GetValue(t, "k", true); },
  };
  for (const auto& b : bad) {
    for (auto& op : ops) {
      SCOPED_TRACE(b.shown);
      try {
        op(db(), b.name);
        ADD_FAILURE() << "accepted table name";
      } catch (const SQLiteError& e) {
        // The surrounding quotes are part of the search. Without them the empty name would give an
        // empty needle, which is found in any message.
        EXPECT_NE(std::string(e.what()).find("\"" + b.shown + "\""), std::string::npos) << e.what();
      }
    }
  }
  EXPECT_EQ(db().GetValue("x", "k", "d"), "kept");

  for (const char* good : {"mainapp", "Table_2", "_x", "x"}) {
    SCOPED_TRACE(good);
    EXPECT_NO_THROW(db().SetValue(good, "k", "v"));
    EXPECT_EQ(db().GetValue(good, "k", "d"), "v");
  }
}

TEST_F(SQLiteTest, ValuesPersistAcrossCloseAndOpen) {
  db().SetValue("mainapp", "home_loading_start_time", std::int64_t{1700000000123});
  db().SetValue("mainapp", "ratio", 0.1f);
  db().CloseDB();
  db().CloseDB();  // closing twice is harmless
  // CloseDB leaves the instance alive, and Instance() opens only when it creates one, so calls
  // keep throwing until Open runs.
  EXPECT_THROW(db().GetValue("mainapp", "ratio", 0.0f), SQLiteError);
  EXPECT_THROW(db().SetValue("mainapp", "ratio", 0.5f), SQLiteError);
  db().Open();
  EXPECT_EQ(db().GetValue("mainapp", "home_loading_start_time", std::int64_t{0}), 1700000000123);
  EXPECT_EQ(db().GetValue("mainapp", "ratio", 0.0f), 0.1f);
  db().Open();  // reopening an open store replaces its connection
  EXPECT_EQ(db().GetValue("mainapp", "ratio", 0.0f), 0.1f);
}

TEST_F(SQLiteTest, WorldResetClosesTheStoreAndTheNextInstanceReopensIt) {
  db().SetValue("mainapp", "k", std::int32_t{5});
  engine::World::Reset();
  // The default is 0, so reading 5 proves that the new instance opened the same file and found the
  // row on disk.
  EXPECT_EQ(SQLite::Instance().GetValue("mainapp", "k", std::int32_t{0}), 5);
}

TEST_F(SQLiteTest, DatabaseThatCannotBeOpenedThrowsAndIsRetried) {
  auto& settings = engine::Application::settings();
  // A copy, not a reference, because the next line overwrites the setting and it has to be
  // restored later.
  std::string good = settings.persistentDataPath;
  settings.persistentDataPath = (root / "no" / "such" / "dir").string();
  // SQLite can create a missing file but not missing directories, so the open fails. The failure
  // must not leave a closed instance behind, or the write below would throw although the path is
  // good again.
  EXPECT_THROW(SQLite::Instance(), SQLiteError);
  settings.persistentDataPath = good;
  EXPECT_NO_THROW(SQLite::Instance().SetValue("t", "k", "v"));
}

using testing::HeldDatabase;

// Matches part of a line, so a test can check the store's prefix and SQLite's cause separately.
bool LoggedContaining(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

TEST_F(SQLiteTest, ADatabaseHeldByAnotherConnectionIsWaitedForThenReportedNotThrown) {
  // Opens the store and leaves 7 as the last good value before the other connection takes hold.
  SQLite::SetValueOrLog("mainapp", "k", std::int64_t{7});
  const std::string path = (dataDir / "data.db").string();
  {
    HeldDatabase other(path);
    ASSERT_TRUE(other.ok());
    // Each blocked call may wait the full kBusyTimeoutMs of 2000 ms before it fails, so the three
    // in this block can take about six seconds.
    EXPECT_FALSE(SQLite::SetValueOrLog("mainapp", "k", std::int64_t{8}));
    // The default -1 differs from the stored 7, which tells a failed read from a successful one.
    EXPECT_EQ(SQLite::GetValueOrLog("mainapp", "k", std::int64_t{-1}), -1);
    EXPECT_TRUE(
        LoggedContaining(LogTexts(), "SQLite>>> cannot write mainapp.k: database is locked"));
    EXPECT_TRUE(
        LoggedContaining(LogTexts(), "SQLite>>> cannot read mainapp.k: database is locked"));
    EXPECT_THROW(db().SetValue("mainapp", "k", std::int64_t{8}), SQLiteError);
  }
  // Released: the last good value is still there and the store writes again.
  EXPECT_EQ(SQLite::GetValueOrLog("mainapp", "k", std::int64_t{-1}), 7);
  EXPECT_TRUE(SQLite::SetValueOrLog("mainapp", "k", std::int64_t{9}));
  EXPECT_EQ(db().GetValue("mainapp", "k", std::int64_t{0}), 9);
}

struct FaultCase {
  const char* name;
  // Receives the test's root and data directories and sets up the failure; it runs before the
  // test's own read.
  std::function<void(const std::filesystem::path& root, const std::filesystem::path& data)> fault;
  const char* cause;  // part of the logged line
};

class SQLiteFaultTest : public SQLiteTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SQLiteFaultTest, TheNonThrowingCallsLogTheCauseAndGoOn) {
  // Has to come before the read below: the store opens on first use, so a path or file changed
  // later would miss the open.
  GetParam().fault(root, dataDir);
  EXPECT_EQ(SQLite::GetValueOrLog("mainapp", "k", std::int64_t{42}), 42);
  EXPECT_TRUE(LoggedContaining(LogTexts(), "SQLite>>> cannot read mainapp.k: "));
  EXPECT_TRUE(LoggedContaining(LogTexts(), GetParam().cause));
}

// The faults strike at different points: the path, the file's content, and the parsing of a stored
// value. The last argument names each test after its case, so case names must be unique and hold
// only letters, digits or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Faults, SQLiteFaultTest,
    ::testing::Values(FaultCase{"NoDirectoryToOpenIn",
                                [](const auto& root, const auto&) {
                                  engine::Application::settings().persistentDataPath =
                                      (root / "no/such").string();
                                },
                                "unable to open database file"},
                      FaultCase{"NotADatabase",
                                [](const auto&, const auto& data) {
                                  (void)engine::WriteFileAtomic(data / "data.db",
                                                                std::string(4096, 'x'));
                                },
                                "file is not a database"},
                      FaultCase{"AValueThatIsNotANumber",
                                [](const auto&, const auto&) {
                                  // The write itself succeeds, since any text may be stored; the
                                  // failure comes only when the test reads "soon" as an int64.
                                  SQLite::Instance().SetValue("mainapp", "k", "soon");
                                },
                                "is not a 64-bit integer"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sprout
