/*
 * Exercises the preferences against a real file in the fixture's data directory: typed access,
 * saving and reading back, flushing, corrupt input and failed writes. Restart stands in for a new
 * process by resetting the World, which makes PlayerPrefs forget its memory, so what is read
 * afterwards comes from the file. Tests that write the file by hand must do so before the first
 * PlayerPrefs call that follows a reset, as that call loads it.
 */
#include "sprout/engine/io/player_prefs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "sprout/engine/core/application.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/json.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

namespace fs = std::filesystem;

class PlayerPrefsTest : public testing::EngineTest {
 protected:
  fs::path File() const { return dataDir / "prefs.json"; }
  // What a new process would see: the in-memory state is forgotten, the file is read again.
  void Restart() {
    // The settings are copied before the reset and applied again after it, so the next load looks
    // in the same data directory.
    Application::Settings s = Application::settings();
    World::Reset();
    Application::Configure(s);
    // World::Reset drops the fixture's log capture; keep capturing here.
    Log::messageReceived.Subscribe([this](const std::string& m, const std::string&, LogType t) {
      later_.push_back({t, m});
    });
  }
  // Searches the fixture's capture and later_, since messages from before and after a Restart end
  // up in different lists.
  bool LoggedContaining(LogType type, const std::string& part) const {
    for (const auto* list : {&logs(), &later_})
      for (const auto& l : *list)
        if (l.type == type && l.text.find(part) != std::string::npos) return true;
    return false;
  }
  void ClearAllLogs() {
    ClearLogs();
    later_.clear();
  }
  std::vector<testing::LogLine> later_;
};

TEST_F(PlayerPrefsTest, StorageIsTyped) {
  PlayerPrefs::SetInt("i", 7);
  PlayerPrefs::SetFloat("f", 1.5f);
  PlayerPrefs::SetString("s", "x");
  struct Case {
    const char* key;
    std::int32_t asInt;
    float asFloat;
    std::string asString;
  };
  // Reading a key as another type gives the caller's default (-1, -2, "d").
  const Case cases[] = {
      {"i", 7, -2.0f, "d"},
      {"f", -1, 1.5f, "d"},
      {"s", -1, -2.0f, "x"},
      {"missing", -1, -2.0f, "d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlayerPrefs::GetInt(c.key, -1), c.asInt) << c.key;
    EXPECT_EQ(PlayerPrefs::GetFloat(c.key, -2.0f), c.asFloat) << c.key;
    EXPECT_EQ(PlayerPrefs::GetString(c.key, "d"), c.asString) << c.key;
    EXPECT_EQ(PlayerPrefs::HasKey(c.key), std::string(c.key) != "missing") << c.key;
  }
  EXPECT_EQ(PlayerPrefs::GetInt("missing"), 0);
  EXPECT_EQ(PlayerPrefs::GetString("missing"), "");

  // Setting another type replaces the entry.
  PlayerPrefs::SetString("i", "now text");
  EXPECT_EQ(PlayerPrefs::GetInt("i", -1), -1);
  EXPECT_EQ(PlayerPrefs::GetString("i"), "now text");
}

TEST_F(PlayerPrefsTest, SavedValuesSurviveARestartExactly) {
  // Holds what JSON has to escape (a quote, a backslash, a newline, the control byte 0x01) plus
  // two characters of three UTF-8 bytes each.
  const std::string tricky = "quote\" back\\slash\nnew line \xe4\xb8\xad\xe6\x96\x87 \x01";
  PlayerPrefs::SetInt("min", std::numeric_limits<std::int32_t>::min());
  PlayerPrefs::SetInt("max", std::numeric_limits<std::int32_t>::max());
  // One third has no exact float, and denorm_min below is the smallest positive one, so either
  // would show digits lost on the way through text.
  PlayerPrefs::SetFloat("third", 1.0f / 3.0f);
  PlayerPrefs::SetFloat("tiny", std::numeric_limits<float>::denorm_min());
  PlayerPrefs::SetFloat("inf", -std::numeric_limits<float>::infinity());
  PlayerPrefs::SetFloat("nan", std::numeric_limits<float>::quiet_NaN());
  PlayerPrefs::SetString("text", tricky);
  PlayerPrefs::SetString("", "empty key");
  ASSERT_TRUE(PlayerPrefs::Save());
  EXPECT_EQ(PlayerPrefs::FilePath(), File());

  Restart();
  EXPECT_EQ(PlayerPrefs::GetInt("min"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(PlayerPrefs::GetInt("max"), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(PlayerPrefs::GetFloat("third"), 1.0f / 3.0f);
  EXPECT_EQ(PlayerPrefs::GetFloat("tiny"), std::numeric_limits<float>::denorm_min());
  EXPECT_EQ(PlayerPrefs::GetFloat("inf"), -std::numeric_limits<float>::infinity());
  // NaN is not equal to itself, so EXPECT_EQ would fail even on a correct value.
  EXPECT_TRUE(std::isnan(PlayerPrefs::GetFloat("nan")));
  EXPECT_EQ(PlayerPrefs::GetString("text"), tricky);
  EXPECT_EQ(PlayerPrefs::GetString(""), "empty key");

  // Deletions are saved like any change.
  PlayerPrefs::DeleteKey("min");
  ASSERT_TRUE(PlayerPrefs::Save());
  Restart();
  EXPECT_FALSE(PlayerPrefs::HasKey("min"));
  EXPECT_TRUE(PlayerPrefs::HasKey("max"));
  PlayerPrefs::DeleteAll();
  ASSERT_TRUE(PlayerPrefs::Save());
  Restart();
  EXPECT_FALSE(PlayerPrefs::HasKey("max"));
  EXPECT_FALSE(PlayerPrefs::HasKey("text"));
}

TEST_F(PlayerPrefsTest, UnsavedChangesAreWrittenByFlushAndAtQuit) {
  PlayerPrefs::SetInt("a", 1);
  Restart();  // never saved: gone, as after a crash
  EXPECT_FALSE(PlayerPrefs::HasKey("a"));
  EXPECT_FALSE(fs::exists(File()));

  PlayerPrefs::SetInt("a", 2);
  // SetInt has loaded the preferences, and loading subscribes to quitting, so raising it flushes.
  Application::quitting.Invoke();
  Restart();
  EXPECT_EQ(PlayerPrefs::GetInt("a"), 2);

  PlayerPrefs::SetInt("b", 3);
  PlayerPrefs::Flush();
  Restart();
  EXPECT_EQ(PlayerPrefs::GetInt("b"), 3);

  // Flush without anything loaded or changed writes nothing.
  Restart();
  // Nothing is loaded after the Restart, so the first Flush returns at once. GetInt then finds no
  // file, which leaves the state loaded but unchanged, and the second Flush has nothing to write
  // either.
  fs::remove(File());
  PlayerPrefs::Flush();
  EXPECT_EQ(PlayerPrefs::GetInt("b", -1), -1);
  PlayerPrefs::Flush();
  EXPECT_FALSE(fs::exists(File()));
}

TEST_F(PlayerPrefsTest, FileIsADocumentOfTypedEntries) {
  PlayerPrefs::SetInt("coins", 120);
  PlayerPrefs::SetFloat("volume", 0.5f);
  PlayerPrefs::SetString("name", "Ann");
  ASSERT_TRUE(PlayerPrefs::Save());
  // Keys come out sorted at each level, so "prefs" precedes "version" and "name" precedes
  // "volume", whatever the order of the calls.
  EXPECT_EQ(
      ReadFile(File()),
      R"({"prefs":{"coins":{"type":"int","value":120},"name":{"type":"string","value":"Ann"},)"
      R"("volume":{"type":"float","value":0.5}},"version":1})"
      "\n");
}

TEST_F(PlayerPrefsTest, CorruptFileStartsEmptyAndStaysUntilNextSave) {
  const std::string garbage =
      "{\"prefs\": {\"coins\": {\"type\": \"int\", \"value\": 1";  // cut short
  WriteFile(dataDir, "prefs.json", garbage);
  EXPECT_EQ(PlayerPrefs::GetInt("coins", -1), -1);
  EXPECT_TRUE(LoggedContaining(LogType::Error, "PlayerPrefs"))
      << ::testing::PrintToString(LogTexts());
  // Reading, and saving with nothing changed, leave the file alone.
  EXPECT_TRUE(PlayerPrefs::Save());
  PlayerPrefs::Flush();
  EXPECT_EQ(ReadFile(File()), garbage);

  // The map is empty at this point, so Save replaces the damaged file with a document holding
  // coins alone.
  PlayerPrefs::SetInt("coins", 5);
  ASSERT_TRUE(PlayerPrefs::Save());
  Restart();
  EXPECT_EQ(PlayerPrefs::GetInt("coins"), 5);
}

TEST_F(PlayerPrefsTest, UnreadableEntriesAreSkippedOthersKept) {
  // The bad entries fail in different ways: frac is not whole, wrong holds a number under
  // "string", kind has an unknown type and bare is not an object. The unknown "future" member is
  // ignored, and f shows that the integer 2 will do for a float.
  WriteFile(dataDir, "prefs.json",
            R"({"version":1,"future":true,"prefs":{"good":{"type":"int","value":4},)"
            R"("frac":{"type":"int","value":4.5},"wrong":{"type":"string","value":3},)"
            R"("kind":{"type":"blob","value":"x"},"bare":7,"f":{"type":"float","value":2}}})");
  EXPECT_EQ(PlayerPrefs::GetInt("good"), 4);
  EXPECT_EQ(PlayerPrefs::GetFloat("f"), 2.0f);
  for (const char* key : {"frac", "wrong", "kind", "bare"}) {
    EXPECT_FALSE(PlayerPrefs::HasKey(key)) << key;
    EXPECT_TRUE(LoggedContaining(LogType::Warning, std::string("\"") + key + "\"")) << key;
  }
  // A document of the wrong shape counts as corrupt.
  for (const char* text : {"[]", "{\"prefs\":[]}", "{}", "\"x\""}) {
    // Restart makes the next call read the new text, and clearing the logs keeps an earlier
    // round's error from satisfying the check.
    Restart();
    ClearAllLogs();
    WriteFile(dataDir, "prefs.json", text);
    EXPECT_FALSE(PlayerPrefs::HasKey("good")) << text;
    EXPECT_TRUE(LoggedContaining(LogType::Error, "corrupt")) << text;
  }
}

TEST_F(PlayerPrefsTest, CrashDuringSaveLeavesThePreviousFileIntact) {
  PlayerPrefs::SetInt("level", 1);
  PlayerPrefs::SetString("name", "old");
  ASSERT_TRUE(PlayerPrefs::Save());

  PlayerPrefs::SetInt("level", 2);
  PlayerPrefs::SetString("name", "new");
  // The predicate returns true for the write that should fail; here that is the one to prefs.json.
  SetWriteFaultForTest([](const fs::path& p) { return p.filename() == "prefs.json"; });
  EXPECT_FALSE(PlayerPrefs::Save());
  EXPECT_TRUE(LoggedContaining(LogType::Error, "PlayerPrefs: cannot save"));
  EXPECT_EQ(PlayerPrefs::GetInt("level"), 2);  // the change is still in memory

  // The old file parses with the old values; the torn temporary file next to it is ignored.
  json::Value doc;
  ASSERT_TRUE(json::Parse(*engine::ReadFile(File()), &doc));
  EXPECT_EQ(doc["prefs"]["level"]["value"], 1);
  bool tornTempLeft = false;
  // rfind with position 0 tests for a prefix, so the rest of the temporary file's name is left
  // open.
  for (auto& e : fs::directory_iterator(dataDir))
    tornTempLeft |= e.path().filename().string().rfind("prefs.json.tmp.", 0) == 0;
  EXPECT_TRUE(tornTempLeft);

  Restart();  // also clears the fault
  EXPECT_EQ(PlayerPrefs::GetInt("level"), 1);
  EXPECT_EQ(PlayerPrefs::GetString("name"), "old");

  // A failed save keeps the change pending, so a later save still writes it.
  PlayerPrefs::SetInt("level", 3);
  SetWriteFaultForTest([](const fs::path&) { return true; });
  // The dirty mark survives the failed write, which is why the Save after clearing the fault
  // writes 3 without another SetInt.
  EXPECT_FALSE(PlayerPrefs::Save());
  SetWriteFaultForTest(nullptr);
  EXPECT_TRUE(PlayerPrefs::Save());
  Restart();
  EXPECT_EQ(PlayerPrefs::GetInt("level"), 3);
}

TEST_F(PlayerPrefsTest, EachDataDirectoryHasItsOwnPrefs) {
  PlayerPrefs::SetInt("a", 1);
  ASSERT_TRUE(PlayerPrefs::Save());
  Application::Settings s = Application::settings();
  // The new directory has no prefs.json, so "a" could turn up only from memory kept across the
  // reset or from the old path.
  s.persistentDataPath = (root / "other").string();
  fs::create_directories(s.persistentDataPath);
  World::Reset();
  Application::Configure(s);
  EXPECT_FALSE(PlayerPrefs::HasKey("a"));
  EXPECT_EQ(PlayerPrefs::FilePath(), root / "other" / "prefs.json");
}

}  // namespace
}  // namespace sprout::engine
