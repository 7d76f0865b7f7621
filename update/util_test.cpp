/*
 * Checks two text-returning helpers against real files, the captured log and a replaceable clock.
 */
#include "update/util.h"

#include <gtest/gtest.h>

#include "engine/clock.h"
#include "engine/testing/fixture.h"

namespace sprout {
namespace {

class UtilTest : public engine::testing::EngineTest {};

TEST_F(UtilTest, Md5fileGivesLowerCaseHexOrEmptyTextWithALog) {
  WriteFile(dataDir, "empty", "");
  WriteFile(dataDir, "abc", "abc");
  WriteFile(dataDir, "dir/inner", "x");
  struct Case {
    std::string file;
    // Empty text stands for failure only: an empty file still has a digest of 32 digits.
    std::string digest;
  } cases[] = {
      {"empty", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"missing", ""},
      {"dir", ""},
  };
  for (const Case& c : cases) {
    // Without this, the line logged for "missing" would still be there and satisfy the check for
    // "dir".
    ClearLogs();
    EXPECT_EQ(Util::md5file((dataDir / c.file).string()), c.digest) << c.file;
    bool logged = false;
    for (auto& l : logs()) logged |= l.text.rfind("md5file() fail, error:", 0) == 0;
    EXPECT_EQ(logged, c.digest.empty()) << c.file;
  }
}

TEST_F(UtilTest, GetTimeStringIsMillisecondsSince1970) {
  engine::Clock::SetForTest([] { return std::int64_t(1700000000123); });
  EXPECT_EQ(Util::GetTimeString(), "1700000000123");
  engine::Clock::SetForTest(nullptr);
  // Milliseconds since 1970 have needed 13 digits since September 2001; a count in seconds, with
  // 10, would fail here.
  EXPECT_GE(Util::GetTimeString().size(), 13u);
}

}  // namespace
}  // namespace sprout
