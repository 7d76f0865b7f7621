// One process owns a data folder at a time. Another holder of D's lock is stood in for by a
// second open of the lock file in this process (flock excludes open files, not processes).
#include <gtest/gtest.h>
#include <unistd.h>

#include "sprout/engine/io/file_lock.h"
#include "sprout/update/hot_update_and_download.h"
#include "sprout/update/update_journal.h"
#include "sprout/update/update_test_fixture.h"

namespace sprout::testing {
namespace {

namespace fs = std::filesystem;
using update_journal::Ownership;

class DataFolderOwnerTest : public FileUpdateTest {
 protected:
  const Files v1 = {{"mainapp/a.bin", "A1"}, {"bytes/logic.so", "L1"}};

  void HoldTheLockElsewhere() {
    std::string why;
    ASSERT_EQ(engine::FileLock::TryAcquire(dataDir / update_journal::kLockName, &other, &why),
              engine::FileLock::Outcome::Acquired)
        << why;
  }
  Ownership Owner() const { return update_journal::OwnershipOf(D()); }
  std::string InUse() const {
    return "the data folder " + D() + " is in use by another process (pid " +
           std::to_string(::getpid()) + ")";
  }

  std::unique_ptr<engine::FileLock> other;
};

TEST_F(DataFolderOwnerTest, ASecondProcessWaitsFiveSecondsThenRunsTheWholeVersionUnchanged) {
  Install("mainapp", v1);
  // Leftovers the owner's start-up would clean away.
  WriteFile(dataDir, std::string(update_journal::kSwapDirName) + "/0", "old copy");
  WriteFile(dataDir, "mainapp/x.bin.tmp.999999.1", "stale");
  HoldTheLockElsewhere();
  Publish("mainapp", {{"mainapp/a.bin", "A2"}, {"bytes/logic.so", "L1"}});

  auto* s = Service();
  s->InitGame();
  EXPECT_EQ(Owner(), Ownership::Waiting);
  EXPECT_LOGGED("AppUpdateAndDownload>> " + InUse() + ": waiting up to 5 s for it");
  RunFor(4.8);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(Owner(), Ownership::Waiting);
  RunFor(0.5);
  EXPECT_EQ(Owner(), Ownership::Guest);
  EXPECT_EQ(calls, (std::vector<std::string>{"complete mainapp"}));
  EXPECT_LOGGED("InitGame: " + InUse() + "; the installed version runs as it is");

  // Nothing of the tree is changed: no update, deletion, sub-app download or file download.
  ASSERT_TRUE(Update());
  RunFrames(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"fail mainapp", "complete mainapp"}));
  EXPECT_LOGGED("UpdateGame mainapp refused: " + InUse());
  calls.clear();
  s->DeleteApp("mainapp");
  RunFrames(2);  // a foreground download cancels what the service has in flight
  s->DownloadSonApp("game", 1);
  bool fileFailed = false;
  s->DownloadAFile(
      "mainapp", "x/y.bin", D() + "/y.bin", nullptr, nullptr, [&] { fileFailed = true; }, false);
  RunFrames(3);
  EXPECT_EQ(calls, (std::vector<std::string>{"fail mainapp", "fail game"}));
  EXPECT_TRUE(fileFailed);
  EXPECT_LOGGED("DeleteApp mainapp refused: " + InUse());
  EXPECT_TRUE(FakeWeb::RequestsWithPrefix(kCdn).empty());

  EXPECT_EQ(Data("mainapp/a.bin"), "A1");
  EXPECT_EQ(Data("mainapp.txt"), ListOf(v1));
  EXPECT_EQ(Data(std::string(update_journal::kSwapDirName) + "/0"), "old copy");
  EXPECT_EQ(Data("mainapp/x.bin.tmp.999999.1"), "stale");
  EXPECT_FALSE(Exists("y.bin"));
}

TEST_F(DataFolderOwnerTest, WithNothingWholeInstalledTheSecondProcessFailsInitGame) {
  struct Case {
    const char* name;
    bool installed;
    const char* journal;  // planted in D, or null
  };
  for (const Case& c : {Case{"nothing installed", false, nullptr},
                        Case{"a swap under way", true, update_journal::kJournalName},
                        Case{"an install under way", true, update_journal::kInstallJournalName}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    calls.clear();
    if (c.installed) Install("mainapp", v1);
    if (c.journal) WriteFile(dataDir, c.journal, "{\"version\": 1}");
    HoldTheLockElsewhere();
    auto* s = Service();
    s->InitGame();
    RunFor(5.3);
    EXPECT_EQ(calls, (std::vector<std::string>{"fail mainapp"}));
    EXPECT_EQ(s->mainAppExtraction().message(), InUse() + " and holds no whole installed version");
    if (c.journal) {
      EXPECT_EQ(Data(c.journal), "{\"version\": 1}");  // not recovered
    }
    if (c.installed) {
      EXPECT_EQ(Data("mainapp/a.bin"), "A1");
    }
  }
}

TEST_F(DataFolderOwnerTest, ALockFreedWithinTheWaitMakesThisProcessTheOwner) {
  Install("mainapp", v1);
  WriteFile(dataDir, std::string(update_journal::kSwapDirName) + "/0", "old copy");
  HoldTheLockElsewhere();
  Service()->InitGame();
  RunFor(2);
  EXPECT_EQ(Owner(), Ownership::Waiting);
  other.reset();
  RunFor(0.2);
  EXPECT_EQ(Owner(), Ownership::Owner);
  EXPECT_LOGGED("AppUpdateAndDownload>> the data folder " + D() + " is free now");
  // The owner's start-up runs then: the leftovers of a swap that never wrote its journal go.
  ASSERT_TRUE(RunUntil([&] { return !Exists(update_journal::kSwapDirName); }));
  std::unique_ptr<engine::FileLock> again;
  std::string why;
  EXPECT_EQ(engine::FileLock::TryAcquire(dataDir / update_journal::kLockName, &again, &why),
            engine::FileLock::Outcome::Busy);
}

}  // namespace
}  // namespace sprout::testing
