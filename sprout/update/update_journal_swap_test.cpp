// The swap both ways it can put files in place: one exchange per replaced file, and two renames
// (the old file into update.swap/ first) where the file system has no exchange. Every case runs
// in both; the fallback is forced with the exchange seam of engine/io/files.h.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "sprout/engine/io/files.h"
#include "sprout/engine/io/md5.h"
#include "sprout/update/update_journal.h"
#include "sprout/update/update_journal_test_fixture.h"

namespace sprout::testing {
namespace {

using update_journal::Recovery;

class SwapModeTest : public UpdateJournalTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    UpdateJournalTest::SetUp();
    engine::SetExchangeUnsupportedForTest(!Exchanging());
  }
  bool Exchanging() const { return GetParam(); }
  bool JournalExchanges() const {
    auto doc = nlohmann::json::parse(Data(update_journal::kJournalName), nullptr, false);
    return doc.is_object() && doc.value("exchange", false);
  }
  // Where the swap leaves a's old copy until the new version is settled.
  std::string OldA() const {
    return Exchanging() ? "mainapp/a.bin_" : std::string(update_journal::kSwapDirName) + "/0";
  }
  void ExpectNoCopyLeft() {
    for (const std::string& rel : changed) EXPECT_FALSE(Exists(rel + "_")) << rel;
  }
  // A rename (or exchange) seam that "kills" the process at its `n`th call from now on.
  static void KillAtRename(int n) {
    auto calls = std::make_shared<int>(0);
    engine::SetRenameFaultForTest([calls, n](const fs::path&, const fs::path&) -> bool {
      if (++*calls == n) throw Killed{};
      return false;
    });
  }
};

INSTANTIATE_TEST_SUITE_P(Modes, SwapModeTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Exchange" : "TwoRenames";
                         });

TEST_P(SwapModeTest, AKillAfterAnyStepRollsForwardToTheNewVersionWithNoCopyLeft) {
  // 0: journal written; 1..3: a, c, e in place; 4: the list.
  for (std::size_t steps = 0; steps <= 4; ++steps) {
    SCOPED_TRACE(steps);
    FreshDataDir();
    SwapKilledAfter(steps);
    ASSERT_TRUE(Exists(update_journal::kJournalName));
    EXPECT_EQ(JournalExchanges(), Exchanging());
    if (steps >= 1) {
      EXPECT_EQ(Data("mainapp/a.bin"), "A2");
      EXPECT_EQ(Data(OldA()), "A1");
    }
    // The old file never goes to the swap's folder when it can change places with its copy.
    if (Exchanging()) {
      EXPECT_FALSE(Exists(std::string(update_journal::kSwapDirName) + "/0"));
    }
    EXPECT_EQ(update_journal::Recover(D()), Recovery::RolledForward);
    ExpectV2();
    ExpectNoCopyLeft();
    EXPECT_EQ(update_journal::Recover(D()), Recovery::Nothing);
  }
}

TEST_P(SwapModeTest, ADamagedCopyRollsBackEvenAfterSomeFilesWereSwapped) {
  // e goes in last: with 0, 1 or 2 files already in place its copy is damaged.
  for (std::size_t steps = 0; steps <= 2; ++steps) {
    SCOPED_TRACE(steps);
    FreshDataDir();
    SwapKilledAfter(steps);
    WriteFile(dataDir, "mainapp/d/e.bin_", "damaged");
    EXPECT_EQ(update_journal::Recover(D()), Recovery::RolledBack);
    ExpectV1();
    // The good copies are back at their names, for the next update to reuse.
    EXPECT_EQ(Data("mainapp/a.bin_"), "A2");
    EXPECT_EQ(Data("mainapp/c.bin_"), "C2");
    EXPECT_EQ(update_journal::Recover(D()), Recovery::Nothing);
  }
}

TEST_P(SwapModeTest, AKillInsideTheRecoveryIsFinishedTheSameWayByTheNextStart) {
  // After a and c are in place: forward as it is, back once e's copy is damaged. The recovery
  // is killed at each of its renames in turn, until it runs through.
  for (bool back : {false, true}) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE(std::string(back ? "back" : "forward") + ", killed at rename " +
                   std::to_string(k));
      FreshDataDir();
      SwapKilledAfter(2);
      if (back) WriteFile(dataDir, "mainapp/d/e.bin_", "damaged");
      KillAtRename(k);
      bool killed = false;
      try {
        (void)update_journal::Recover(D());
      } catch (const Killed&) {
        killed = true;
      }
      engine::SetRenameFaultForTest(nullptr);
      if (Exists(update_journal::kJournalName))
        EXPECT_EQ(update_journal::Recover(D()),
                  back ? Recovery::RolledBack : Recovery::RolledForward);
      else
        EXPECT_EQ(update_journal::Recover(D()), Recovery::Nothing);
      if (back)
        ExpectV1();
      else
        ExpectV2();
      if (!killed) break;
      ASSERT_LT(k, 20) << "the recovery never ran through";
    }
  }
}

TEST_P(SwapModeTest, AFileThatCannotGoInPlacePutsTheOldVersionBackWithTheCopiesKept) {
  for (const std::string& failing : changed) {
    SCOPED_TRACE(failing);
    FreshDataDir();
    const fs::path copy = dataDir / (failing + "_");
    engine::SetRenameFaultForTest(
        [copy](const fs::path& from, const fs::path&) { return from == copy; });
    std::string trash;
    engine::Status st = update_journal::Swap(Prepared(), &trash);
    engine::SetRenameFaultForTest(nullptr);
    EXPECT_EQ(st.kind(), engine::Status::Kind::IoError);
    EXPECT_NE(st.message().find(failing), std::string::npos) << st.message();
    ExpectV1();
    EXPECT_EQ(Data("mainapp/a.bin_"), "A2");
    EXPECT_EQ(Data("mainapp/c.bin_"), "C2");
    EXPECT_EQ(Data("mainapp/d/e.bin_"), "E2");
  }
}

// Many folders, so that the workers take folders side by side (no step hook: the real path).
class ManyFoldersTest : public SwapModeTest {
 protected:
  static constexpr int kFolders = 12, kPerFolder = 6;
  update_journal::SwapRequest PreparedMany(std::string* failing) {
    update_journal::SwapRequest r;
    r.dataDir = D();
    r.app = "mainapp";
    r.listPath = D() + "/mainapp.txt";
    r.listFile = D() + "/update.list.mainapp_";
    old_.clear();
    new_.clear();
    for (int f = 0; f < kFolders; ++f)
      for (int i = 0; i < kPerFolder; ++i) {
        const std::string rel = "mainapp/f" + std::to_string(f) + "/x" + std::to_string(i) + ".bin";
        if (i != kPerFolder - 1) old_.emplace_back(rel, "old " + rel);  // the last one is added
        new_.emplace_back(rel, "new " + rel);
        WriteFile(dataDir, rel + "_", new_.back().second);
        r.files.push_back({D() + "/" + rel, engine::Md5::OfBytes(new_.back().second)});
      }
    Install("mainapp", old_);
    WriteFile(dataDir, "update.list.mainapp_", ListOf(new_));
    if (failing) *failing = "mainapp/f7/x2.bin";
    return r;
  }
  void ExpectTree(const Files& files) {
    for (const auto& [rel, bytes] : files) EXPECT_EQ(Data(rel), bytes) << rel;
    EXPECT_FALSE(Exists(update_journal::kJournalName));
  }
  bool InOld(const std::string& rel) const {
    return std::any_of(old_.begin(), old_.end(), [&](const auto& e) { return e.first == rel; });
  }
  Files old_, new_;
};

INSTANTIATE_TEST_SUITE_P(Modes, ManyFoldersTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Exchange" : "TwoRenames";
                         });

TEST_P(ManyFoldersTest, FoldersSwappedSideBySideEndAsOneVersion) {
  std::string trash;
  ASSERT_TRUE(update_journal::Swap(PreparedMany(nullptr), &trash).ok());
  if (!trash.empty()) fs::remove_all(trash);
  ExpectTree(new_);
  EXPECT_EQ(Data("mainapp.txt"), ListOf(new_));
  EXPECT_FALSE(AnyTempLeft());
  EXPECT_FALSE(Exists(update_journal::kSwapDirName));
}

TEST_P(ManyFoldersTest, OneFileThatFailsWhileOtherFoldersRunPutsEveryFolderBack) {
  std::string failing;
  update_journal::SwapRequest r = PreparedMany(&failing);
  const fs::path copy = dataDir / (failing + "_");
  engine::SetRenameFaultForTest(
      [copy](const fs::path& from, const fs::path&) { return from == copy; });
  std::string trash;
  EXPECT_FALSE(update_journal::Swap(r, &trash).ok());
  engine::SetRenameFaultForTest(nullptr);
  ExpectTree(old_);
  for (const auto& [rel, bytes] : new_) {
    EXPECT_EQ(Data(rel + "_"), bytes) << rel;  // every copy kept for the next update
    if (!InOld(rel)) {
      EXPECT_FALSE(Exists(rel)) << rel;
    }
  }
}

}  // namespace
}  // namespace sprout::testing
