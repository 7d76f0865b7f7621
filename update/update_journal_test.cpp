#include "update/update_journal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/md5.h"
#include "launch/load_dll.h"
#include "update/hot_update_and_download.h"
#include "update/update_support.h"
#include "update/update_test_fixture.h"

namespace sprout::testing {
namespace {

namespace fs = std::filesystem;
using update_journal::Recovery;

struct Killed {};  // thrown by the step hook: the process "dies" there

class UpdateJournalTest : public FileUpdateTest {
 protected:
  // v2 changes a and e, adds c, keeps b.
  const Files v1 = {{"mainapp/a.bin", "A1"}, {"mainapp/b.bin", "B1"}, {"mainapp/d/e.bin", "E1"}};
  const Files v2 = {{"mainapp/a.bin", "A2"},
                    {"mainapp/b.bin", "B1"},
                    {"mainapp/c.bin", "C2"},
                    {"mainapp/d/e.bin", "E2"}};
  const std::vector<std::string> changed = {"mainapp/a.bin", "mainapp/c.bin", "mainapp/d/e.bin"};

  // v1 installed and the verified copies of v2's changed files at their temporary names, as an
  // update leaves them when its last file has arrived.
  update_journal::SwapRequest Prepared() {
    Install("mainapp", v1);
    update_journal::SwapRequest r;
    r.dataDir = D();
    r.app = "mainapp";
    r.listPath = D() + "/mainapp.txt";
    r.listLines = update_support::Split(ListOf(v2), '\n');
    for (const auto& [rel, bytes] : v2) {
      if (std::find(changed.begin(), changed.end(), rel) == changed.end()) continue;
      WriteFile(dataDir, rel + "_", bytes);
      r.files.push_back({D() + "/" + rel, engine::Md5::OfBytes(bytes)});
    }
    return r;
  }
  // The swap dies after `steps` of its steps (0: journal written; 1..3: files; 4: list).
  void SwapKilledAfter(std::size_t steps) {
    update_journal::SetSwapStepHookForTest([steps](std::size_t done) {
      if (done == steps) throw Killed{};
    });
    std::string trash;
    EXPECT_THROW((void)update_journal::Swap(Prepared(), &trash), Killed);
    update_journal::SetSwapStepHookForTest(nullptr);
  }
  void FreshDataDir() {
    fs::remove_all(dataDir);
    fs::create_directories(dataDir);
  }
  // The app is exactly one version: its list and every file it names, nothing of the swap left.
  void ExpectVersion(const Files& files, const std::string& list) {
    EXPECT_EQ(Data("mainapp.txt"), list);
    for (const auto& [rel, bytes] : files) EXPECT_EQ(Data(rel), bytes) << rel;
    EXPECT_FALSE(Exists(update_journal::kJournalName));
    EXPECT_FALSE(Exists(update_journal::kSwapDirName));
  }
  void ExpectV1() {
    ExpectVersion(v1, ListOf(v1));
    EXPECT_FALSE(Exists("mainapp/c.bin"));  // v2's added file
  }
  // A list written by an update keeps the empty line after the last line feed.
  void ExpectV2() { ExpectVersion(v2, ListOf(v2) + "\n"); }
  bool Mixed() const { return Data("mainapp/a.bin") == "A2" && Data("mainapp/d/e.bin") == "E1"; }
};

TEST_F(UpdateJournalTest, AKillAnywhereInsideTheSwapIsFinishedForwardAtTheNextStart) {
  for (std::size_t steps = 0; steps <= 4; ++steps) {
    SCOPED_TRACE(steps);
    FreshDataDir();
    SwapKilledAfter(steps);
    ASSERT_TRUE(Exists(update_journal::kJournalName));
    if (steps == 1) {
      EXPECT_TRUE(Mixed());  // what the journal is there to repair
    }
    EXPECT_EQ(update_journal::Recover(D()), Recovery::RolledForward);
    ExpectV2();
    EXPECT_FALSE(AnyTempLeft());
    // A second start finds nothing to do.
    EXPECT_EQ(update_journal::Recover(D()), Recovery::Nothing);
  }
}

TEST_F(UpdateJournalTest, TheServiceFinishesTheJournalBeforeExtractionLooksAtTheTree) {
  SwapKilledAfter(1);
  ASSERT_TRUE(Mixed());
  std::string seenA, seenE;
  auto* s = Service();  // its creation starts the recovery
  s->OnComplete = [&](std::string app) {
    calls.push_back("complete " + app);
    seenA = Data("mainapp/a.bin");
    seenE = Data("mainapp/d/e.bin");
  };
  s->InitGame();
  ASSERT_TRUE(RunUntil([&] { return !calls.empty(); }));
  EXPECT_EQ(calls, (std::vector<std::string>{"complete mainapp"}));
  EXPECT_EQ(seenA, "A2");
  EXPECT_EQ(seenE, "E2");
  ExpectV2();
}

TEST_F(UpdateJournalTest, AMissingOrWrongCopyRollsBackAndTheNextUpdateRepairs) {
  for (bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "missing" : "wrong");
    SetUp();
    SwapKilledAfter(1);  // a is in place, c and e are not
    if (missing)
      fs::remove(dataDir / "mainapp/c.bin_");
    else
      WriteFile(dataDir, "mainapp/c.bin_", "damaged");
    EXPECT_EQ(update_journal::Recover(D()), Recovery::RolledBack);
    ExpectV1();
    EXPECT_EQ(Data("mainapp/a.bin_"), "A2");  // kept for the next update to reuse

    Publish("mainapp", v2);
    ASSERT_TRUE(Update());
    EXPECT_EQ(calls.back(), "complete mainapp");
    EXPECT_EQ(Fetched(), (std::vector<std::string>{"mainapp/c.bin"}));
    ExpectV2();
    TearDown();
  }
}

TEST_F(UpdateJournalTest, AnOldCopyThatIsGoneUninstallsTheAppRatherThanLeaveItMixed) {
  SwapKilledAfter(2);  // a and c in place, e not
  fs::remove(dataDir / "mainapp/d/e.bin_");                         // no way forward
  fs::remove(dataDir / update_journal::kSwapDirName / std::string("0"));  // a's old copy: no way back
  EXPECT_EQ(update_journal::Recover(D()), Recovery::Uninstalled);
  EXPECT_FALSE(Exists("mainapp.txt"));
  EXPECT_FALSE(Service()->IsAppIsInstalled("mainapp"));
  EXPECT_EQ(Data("mainapp/d/e.bin"), "E1");
  EXPECT_FALSE(Exists(update_journal::kJournalName));
}

TEST_F(UpdateJournalTest, AJournalThatCannotBeTrustedIsNotActedOn) {
  WriteFile(root, "outside.bin_", "planted");  // inside the test's folder, outside D
  const std::string md5 = engine::Md5::OfBytes("planted");
  const char* journals[] = {
      "not json",
      R"({"version":99,"app":"mainapp","list":{"target":"mainapp.txt","md5":""},"files":[]})",
      R"({"version":1,"app":"mainapp","list":{"target":"mainapp.txt","md5":""},"files":[)"
      R"({"target":"../outside.bin","md5":"MD5","replaces":false,"aside":"update.swap/0"}]})",
  };
  for (std::string text : journals) {
    SCOPED_TRACE(text);
    if (auto at = text.find("MD5"); at != std::string::npos) text.replace(at, 3, md5);
    Install("mainapp", v1);
    WriteFile(dataDir, update_journal::kJournalName, text);
    EXPECT_EQ(update_journal::Recover(D()), Recovery::Discarded);
    EXPECT_FALSE(Exists(update_journal::kJournalName));
    EXPECT_FALSE(fs::exists(root / "outside.bin"));
    EXPECT_TRUE(fs::exists(root / "outside.bin_"));
    ExpectV1();
  }
}

TEST_F(UpdateJournalTest, LeftoversOfASwapThatDiedBeforeItsJournalAreRemoved) {
  SwapKilledAfter(0);
  fs::remove(dataDir / update_journal::kJournalName);  // as if killed while writing it
  EXPECT_EQ(update_journal::Recover(D()), Recovery::Nothing);
  EXPECT_FALSE(Exists(update_journal::kSwapDirName));
  EXPECT_EQ(Data("mainapp/a.bin_"), "A2");
  EXPECT_EQ(Data("mainapp/a.bin"), "A1");
}

TEST_F(UpdateJournalTest, ADirectoryInTheWayFailsTheUpdateWithNothingReplaced) {
  Install("mainapp", v1);
  WriteFile(dataDir, "mainapp/c.bin/inside.txt", "keep");  // the list names c.bin, a directory here
  Publish("mainapp", v2);
  ASSERT_TRUE(Update());
  RunFrames(2);
  EXPECT_EQ(calls.back(), "complete mainapp");
  EXPECT_EQ(Count("fail mainapp"), 1);
  EXPECT_EQ(Data("mainapp/a.bin"), "A1");
  EXPECT_EQ(Data("mainapp/d/e.bin"), "E1");
  EXPECT_EQ(Data("mainapp/c.bin/inside.txt"), "keep");
  EXPECT_EQ(Data("mainapp.txt"), ListOf(v1));
  EXPECT_FALSE(Exists(update_journal::kJournalName));
  EXPECT_FALSE(Exists(update_journal::kSwapDirName));
  EXPECT_LOGGED("AppUpdateAndDownload>> cannot replace " + D() + "/mainapp/c.bin: a directory is in the way");
}

TEST_F(UpdateJournalTest, ReadersWaitForASwapInFlightEvenWhenItsUpdateWasCancelled) {
  Install("mainapp", v1);
  Publish("mainapp", v2);
  SwapGate gate(2);  // a and c in place
  Service()->UpdateGame("mainapp", -1);
  ASSERT_TRUE(RunUntil([&] { return gate.reached(); }));
  Service()->CancelDownload();  // what the launch timer does
  calls.clear();
  EXPECT_TRUE(update_journal::TreeBusy());

  // The module loader started now does not read the half-swapped tree.
  auto* loader = engine::GameObject::Create("loadDll");
  loader->SetActive(false);
  loader->AddComponent<LoadDll>();
  loader->SetActive(true);
  // Nor does the next update: it waits before it reads the local list.
  Service()->UpdateGame("mainapp", -1);
  RunFor(1);
  auto moduleLoadTried = [&] {
    for (const auto& l : logs())
      if (l.text.find("FileNotFoundException") != std::string::npos) return true;
    return false;
  };
  EXPECT_FALSE(moduleLoadTried());
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(Mixed());

  gate.Open();
  ASSERT_TRUE(RunUntil([&] { return !calls.empty() && moduleLoadTried(); }));
  EXPECT_EQ(calls, (std::vector<std::string>{"noupdate"}));  // the swap was finished, not lost
  ExpectV2();
}

TEST_F(UpdateJournalTest, StaleTemporaryFilesOfGoneProcessesAreRemovedAtStart) {
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child), mine = std::to_string(getpid());
  const std::vector<std::pair<fs::path, bool>> entries = {
      // what, removed
      {dataDir / ("mainapp/a.bin_.tmp." + dead + ".3"), true},   // a download cut off
      {dataDir / ("mainapp.txt.tmp." + dead + ".0"), true},      // the atomic writer
      {cacheDir / ("media/clip.mp4.tmp." + dead + ".12"), true},
      {dataDir / ("update.swap.tmp." + dead + ".1/0"), true},    // old copies never deleted
      {dataDir / ("mainapp/b.bin.tmp." + mine + ".1"), false},   // this process is writing it
      {dataDir / "mainapp/a.bin_", false},                       // reused by the next update
      {dataDir / "mainapp/notes.tmp.txt", false},
      {dataDir / ("mainapp/c.tmp." + dead), false},
      {dataDir / ("mainapp/c.tmp.x" + dead + ".1"), false},
  };
  for (const auto& [p, removed] : entries) WriteFile(p.parent_path(), p.filename().string(), "x");
  Service();  // its creation starts the housekeeping
  ASSERT_TRUE(RunUntil([&] { return !fs::exists(entries[0].first) && HasLog("removed 4 stale temporary file(s)"); }));
  for (const auto& [p, removed] : entries) EXPECT_EQ(fs::exists(p), !removed) << p;
  EXPECT_FALSE(fs::exists(dataDir / ("update.swap.tmp." + dead + ".1")));
}

TEST_F(UpdateJournalTest, AFinishedSwapLeavesNothingOfItsOwnBehind) {
  Install("mainapp", v1);
  Publish("mainapp", v2);
  ASSERT_TRUE(Update());
  EXPECT_EQ(calls.back(), "complete mainapp");
  ExpectV2();
  // The old copies are deleted by a worker after the swap.
  ASSERT_TRUE(RunUntil([&] {
    for (const auto& e : fs::directory_iterator(dataDir))
      if (e.path().filename().string().rfind(update_journal::kSwapDirName, 0) == 0) return false;
    return true;
  }));
  EXPECT_FALSE(AnyTempLeft());
}

}  // namespace
}  // namespace sprout::testing
