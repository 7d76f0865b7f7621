#include "sprout/update/update_journal.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/testing/thread_executor.h"
#include "sprout/update/hot_update_and_download.h"
#include "sprout/update/update_journal_test_fixture.h"
#include "sprout/update/update_support.h"
#include "sprout/update/update_test_fixture.h"

namespace sprout::testing {
namespace {

namespace fs = std::filesystem;
using update_journal::Recovery;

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
  // Where a's old copy waits: at its copy's name after an exchange, else moved aside.
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "two renames");
    SetUp();
    engine::SetExchangeUnsupportedForTest(!exchange);
    SwapKilledAfter(2);                        // a and c in place, e not
    fs::remove(dataDir / "mainapp/d/e.bin_");  // no way forward
    fs::remove(exchange ? dataDir / "mainapp/a.bin_"
                        : dataDir / update_journal::kSwapDirName / "0");  // no way back
    EXPECT_EQ(update_journal::Recover(D()), Recovery::Uninstalled);
    EXPECT_FALSE(Exists("mainapp.txt"));
    EXPECT_FALSE(Service()->IsAppIsInstalled("mainapp"));
    EXPECT_EQ(Data("mainapp/d/e.bin"), "E1");
    EXPECT_FALSE(Exists(update_journal::kJournalName));
    TearDown();
  }
}

TEST_F(UpdateJournalTest, AJournalThatCannotBeTrustedIsNotActedOn) {
  WriteFile(root, "outside.bin_", "planted");  // inside the test's folder, outside D
  const std::string md5 = engine::Md5::OfBytes("planted");
  const char* journals[] = {
      "not json",
      R"({"version":99,"app":"mainapp","list":{"target":"mainapp.txt","md5":""},"files":[]})",
      (R"({"version":1,"app":"mainapp","list":{"target":"mainapp.txt","md5":""},"files":[)"
       R"({"target":"../outside.bin","md5":"MD5","replaces":false,"aside":"update.swap/0"}]})"),
      // A good target whose old copy was "moved aside" to a place outside D: rolling back would
      // pull that file in (or rolling forward delete it).
      (R"({"version":1,"app":"mainapp","list":{"target":"mainapp.txt","md5":""},"files":[)"
       R"({"target":"mainapp/a.bin","md5":"MD5","replaces":true,"aside":"../outside.bin_"}]})"),
      (R"({"version":1,"app":"mainapp","list":{"target":"mainapp.txt","md5":""},"files":[)"
       R"({"target":"mainapp/a.bin","md5":"MD5","replaces":true,"aside":"update.swap/../../outside.bin_"}]})"),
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

TEST_F(UpdateJournalTest, ANewSwapFinishesAPendingJournalBeforeItsOwn) {
  SwapKilledAfter(2);  // v2 half in place, its journal pending
  ASSERT_TRUE(Exists(update_journal::kJournalName));
  ASSERT_TRUE(Mixed());
  // The next swap changes b alone; started over the pending journal, it must first finish v2,
  // or the old journal (and where v1's files went) is lost and e stays at v1.
  Files v3 = v2;
  for (auto& [rel, bytes] : v3)
    if (rel == "mainapp/b.bin") bytes = "B3";
  WriteFile(dataDir, "mainapp/b.bin_", "B3");
  WriteFile(dataDir, "update.list.mainapp_", ListOf(v3) + "\n");
  update_journal::SwapRequest r;
  r.dataDir = D();
  r.app = "mainapp";
  r.listPath = D() + "/mainapp.txt";
  r.listFile = D() + "/update.list.mainapp_";
  r.files = {{D() + "/mainapp/b.bin", engine::Md5::OfBytes("B3")}};
  std::string trash;
  ASSERT_TRUE(update_journal::Swap(r, &trash).ok());
  if (!trash.empty()) fs::remove_all(trash);
  ExpectVersion(v3, ListOf(v3) + "\n");
}

TEST_F(UpdateJournalTest, ARenameThatFailsHalfWayThroughARealSwapPutsTheOldVersionBack) {
  // a and c are in place when e's copy cannot move in: the swap itself (no kill, no next start)
  // must undo a and c and report the failure with its cause.
  engine::SetRenameFaultForTest([this](const fs::path& from, const fs::path&) {
    return from == dataDir / "mainapp/d/e.bin_";
  });
  std::string trash;
  engine::Status st = update_journal::Swap(Prepared(), &trash);
  engine::SetRenameFaultForTest(nullptr);
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("mainapp/d/e.bin"), std::string::npos) << st.message();
  ExpectV1();
  EXPECT_FALSE(Exists(update_journal::kJournalName));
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
  EXPECT_LOGGED("AppUpdateAndDownload>> cannot replace " + D() +
                "/mainapp/c.bin: a directory is in the way");
}

// Fails the `n`th directory or file-system flush from now on (1-based), as a disk that reports
// an I/O error would.
void FailNthSync(int n) {
  auto calls = std::make_shared<int>(0);
  engine::SetSyncFaultForTest([calls, n](const fs::path&) { return ++*calls == n; });
}

TEST_F(UpdateJournalTest, AFlushThatFailsBeforeTheJournalFailsTheSwapWithNothingReplaced) {
  // 1: the flush of the copies' file system; 2: the sync of the journal's folder.
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    FreshDataDir();
    update_journal::SwapRequest r = Prepared();
    FailNthSync(n);
    std::string trash;
    engine::Status st = update_journal::Swap(r, &trash);
    engine::SetSyncFaultForTest(nullptr);
    EXPECT_EQ(st.kind(), engine::Status::Kind::IoError);
    EXPECT_NE(st.message().find("injected I/O error"), std::string::npos) << st.message();
    ExpectV1();
    // The verified copies stay for the next update to reuse.
    EXPECT_EQ(Data("mainapp/a.bin_"), "A2");
    EXPECT_EQ(update_journal::Recover(D()), Recovery::Nothing);
    ExpectV1();
  }
}

TEST_F(UpdateJournalTest, AFolderThatDoesNotSyncAfterTheRenamesKeepsTheJournalForTheNextStart) {
  update_journal::SwapRequest r = Prepared();
  FailNthSync(3);  // the first folder synced once everything is in place
  std::string trash;
  EXPECT_TRUE(update_journal::Swap(r, &trash).ok());
  engine::SetSyncFaultForTest(nullptr);
  EXPECT_TRUE(Exists(update_journal::kJournalName));
  EXPECT_EQ(Data("mainapp/a.bin"), "A2");
  EXPECT_EQ(update_journal::Recover(D()), Recovery::RolledForward);
  ExpectV2();
}

TEST_F(UpdateJournalTest, StaleTemporaryFilesOfGoneProcessesAreRemovedAtStart) {
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  // Another process that is alive while the housekeeping runs: it waits on a pipe we close.
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  pid_t other = fork();
  if (other == 0) {
    close(hold[1]);
    char c;
    (void)!read(hold[0], &c, 1);
    _exit(0);
  }
  ASSERT_GT(other, 0);
  close(hold[0]);
  struct Reap {
    int fd;
    pid_t pid;
    ~Reap() {
      close(fd);
      waitpid(pid, nullptr, 0);
    }
  } reap{hold[1], other};
  const std::string dead = std::to_string(child), mine = std::to_string(getpid()),
                    live = std::to_string(other);
  const std::vector<std::pair<fs::path, bool>> entries = {
      // what, removed
      {dataDir / ("mainapp/a.bin_.tmp." + dead + ".3"), true},  // a download cut off
      {dataDir / ("mainapp.txt.tmp." + dead + ".0"), true},     // the atomic writer
      {cacheDir / ("media/clip.mp4.tmp." + dead + ".12"), true},
      {dataDir / ("update.swap.tmp." + dead + ".1/0"), true},   // old copies never deleted
      {dataDir / ("mainapp/b.bin.tmp." + mine + ".1"), false},  // this process is writing it
      {dataDir / ("mainapp/d.bin.tmp." + live + ".2"), false},  // so is another live one
      {dataDir / "mainapp/a.bin_", false},                      // reused by the next update
      {dataDir / "mainapp/notes.tmp.txt", false},
      {dataDir / ("mainapp/c.tmp." + dead), false},
      {dataDir / ("mainapp/c.tmp.x" + dead + ".1"), false},
  };
  for (const auto& [p, removed] : entries) WriteFile(p.parent_path(), p.filename().string(), "x");
  Service();  // its creation starts the housekeeping
  ASSERT_TRUE(RunUntil([&] {
    return !fs::exists(entries[0].first) && HasLog("removed 4 stale temporary file(s)");
  }));
  for (const auto& [p, removed] : entries) EXPECT_EQ(fs::exists(p), !removed) << p;
  EXPECT_FALSE(fs::exists(dataDir / ("update.swap.tmp." + dead + ".1")));
}

TEST_F(UpdateJournalTest, AFinishedSwapLeavesNothingOfItsOwnBehind) { UpdateLeavingNothing(); }

// Every worker job of the update (writes, digests, the swap, the trash) on one thread of the
// game's: nothing waits for a job queued behind it.
TEST_F(UpdateJournalTest, AnUpdateOnASingleEmbedderThreadSwapsAndCleansUp) {
  engine::testing::ThreadExecutor executor(1);
  struct Detach {
    ~Detach() { engine::ThreadPool::Shared().UseExecutor(nullptr); }
  } detach;
  engine::Engine::UseExecutor(&executor);
  UpdateLeavingNothing();
  EXPECT_GT(executor.posted(), 0);
}

// ---- whole installs

class InstallJournalTest : public UpdateJournalTest {
 protected:
  // Installed: the app's two folders, its code next to another app's, its list.
  const Files oldFiles = {{"game/x.assetpk", "X1"},
                          {"game/old.bin", "O1"},
                          {"gameraw/r.png", "R1"},
                          {"bytes/game.so", "C1"}};
  // Unpacked: the new version drops old.bin and adds new.bin.
  const Files newFiles = {{"game/x.assetpk", "X2"},
                          {"game/new.bin", "N2"},
                          {"gameraw/r.png", "R2"},
                          {"bytes/game.so", "C2"}};
  static constexpr std::size_t kEntries = 4;  // bytes/game.so, game, gameraw, game.files

  update_journal::InstallRequest Prepared() {
    Install("game", oldFiles);
    WriteFile(dataDir, "bytes/other.so", "keep");
    update_journal::InstallRequest r;
    r.dataDir = D();
    r.app = "game";
    r.staging = update_journal::NewInstallStaging(D());
    r.listPath = D() + "/game.txt";
    r.listText = ListOf(newFiles);
    for (const auto& [rel, bytes] : newFiles) WriteFile(fs::path(r.staging) / "tree", rel, bytes);
    return r;
  }
  // The install dies after `steps` of its steps (0: journal written; 1..4: entries; then the
  // game's kept entries; then the list).
  update_journal::InstallRequest InstallKilledAfter(std::size_t steps) {
    return KilledAfter(steps, Prepared());
  }
  update_journal::InstallRequest KilledAfter(std::size_t steps, update_journal::InstallRequest r) {
    update_journal::SetSwapStepHookForTest([steps](std::size_t done) {
      if (done == steps) throw Killed{};
    });
    std::string trash;
    EXPECT_THROW((void)update_journal::Install(r, &trash), Killed);
    update_journal::SetSwapStepHookForTest(nullptr);
    return r;
  }
  std::set<std::string> FilesBelow(const std::string& rel) const {
    std::set<std::string> out;
    if (!fs::exists(dataDir / rel)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dataDir / rel))
      if (e.is_regular_file())
        out.insert(fs::relative(e.path(), dataDir).string() + "=" + ReadFile(e.path()));
    return out;
  }
  // The app's folders hold exactly `files` (the other app's code untouched), and nothing of the
  // install is left.
  void ExpectWholly(const Files& files) { ExpectWholly(files, ListOf(files)); }
  void ExpectWholly(const Files& files, const std::string& list) {
    std::set<std::string> expected = {"bytes/other.so=keep"};
    for (const auto& [rel, bytes] : files) expected.insert(rel + "=" + bytes);
    std::set<std::string> seen;
    for (const char* dir : {"game", "gameraw", "bytes"}) seen.merge(FilesBelow(dir));
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(Data("game.txt"), list);
    EXPECT_FALSE(Exists(update_journal::kInstallJournalName));
    for (const auto& e : fs::directory_iterator(dataDir))
      EXPECT_NE(e.path().filename().string().rfind(update_journal::kInstallStagingPrefix, 0), 0u)
          << e.path();
  }
};

TEST_F(InstallJournalTest, AnInstallSwitchesTheAppsFoldersWhole) {
  std::string trash;
  update_journal::InstallRequest r = Prepared();
  ASSERT_TRUE(update_journal::Install(r, &trash).ok());
  EXPECT_EQ(trash, r.staging);
  fs::remove_all(trash);
  ExpectWholly(newFiles);
}

TEST_F(InstallJournalTest, AKillAnywhereInsideTheInstallIsFinishedForwardAtTheNextStart) {
  for (std::size_t steps = 0; steps <= kEntries + 1; ++steps) {
    SCOPED_TRACE(steps);
    FreshDataDir();
    InstallKilledAfter(steps);
    ASSERT_TRUE(Exists(update_journal::kInstallJournalName));
    EXPECT_EQ(update_journal::Recover(D()), Recovery::RolledForward);
    ExpectWholly(newFiles);
    EXPECT_EQ(update_journal::Recover(D()), Recovery::Nothing);
  }
}

TEST_F(InstallJournalTest, AFirstInstallWhoseRenameFailsHalfWayTakesOutWhatItAdded) {
  // Nothing of the app is installed, so every entry is added, none replaces: a failure after
  // the code and the app's folder went in must take both out again.
  WriteFile(dataDir, "bytes/other.so", "keep");
  update_journal::InstallRequest r;
  r.dataDir = D();
  r.app = "game";
  r.staging = update_journal::NewInstallStaging(D());
  r.listPath = D() + "/game.txt";
  r.listText = ListOf(newFiles);
  for (const auto& [rel, bytes] : newFiles) WriteFile(fs::path(r.staging) / "tree", rel, bytes);
  const fs::path raw = fs::path(r.staging) / "tree" / "gameraw";
  engine::SetRenameFaultForTest(
      [raw](const fs::path& from, const fs::path&) { return from == raw; });
  std::string trash;
  engine::Status st = update_journal::Install(r, &trash);
  engine::SetRenameFaultForTest(nullptr);
  EXPECT_FALSE(st.ok());
  EXPECT_FALSE(Exists("game"));
  EXPECT_FALSE(Exists("gameraw"));
  EXPECT_FALSE(Exists("bytes/game.so"));
  EXPECT_FALSE(Exists("game.txt"));
  EXPECT_FALSE(Exists("game.files"));
  EXPECT_EQ(Data("bytes/other.so"), "keep");
  EXPECT_FALSE(Exists(update_journal::kInstallJournalName));
}

TEST_F(InstallJournalTest, AStagedFolderThatIsGoneRollsBackToTheOldFolders) {
  // Killed after the code and the app folder went in; the staged raw folder is then lost.
  for (std::size_t steps = 0; steps <= 2; ++steps) {
    SCOPED_TRACE(steps);
    FreshDataDir();
    update_journal::InstallRequest r = InstallKilledAfter(steps);
    fs::remove_all(fs::path(r.staging) / "tree" / "gameraw");
    EXPECT_EQ(update_journal::Recover(D()), Recovery::RolledBack);
    ExpectWholly(oldFiles);
  }
}

TEST_F(InstallJournalTest, AStartThatFindsAnInstallJournalFinishesItBeforeTheTreeIsRead) {
  InstallKilledAfter(2);  // the new game folder is in, gameraw and the list are not
  ASSERT_EQ(Data("game/new.bin"), "N2");
  ASSERT_EQ(Data("gameraw/r.png"), "R1");
  Service();  // its creation starts the recovery
  EXPECT_TRUE(update_journal::TreeBusy());
  // The worker's log line reaches the main thread's log a frame later.
  ASSERT_TRUE(RunUntil([&] {
    return !update_journal::TreeBusy() &&
           HasLog("AppUpdateAndDownload>> unfinished install of game completed");
  }));
  ExpectWholly(newFiles);
}

TEST_F(InstallJournalTest, AnInstallOfNothingOrIntoTheJournalsAreaIsRefusedWithNothingTouched) {
  std::string trash;
  update_journal::InstallRequest empty = Prepared();
  fs::remove_all(fs::path(empty.staging) / "tree");
  EXPECT_EQ(update_journal::Install(empty, &trash).kind(), engine::Status::Kind::Refused);

  for (const char* own : {update_journal::kInstallJournalName, "prefs.json", "sprout.lock"}) {
    SCOPED_TRACE(own);
    update_journal::InstallRequest planted = Prepared();
    WriteFile(fs::path(planted.staging) / "tree", own, "{}");
    EXPECT_EQ(update_journal::Install(planted, &trash).kind(), engine::Status::Kind::Refused);
    EXPECT_FALSE(Exists(own));
  }

  update_journal::InstallRequest outside = Prepared();
  outside.staging = (root / "update.install.tmp.1.1").string();  // not below D
  EXPECT_EQ(update_journal::Install(outside, &trash).kind(), engine::Status::Kind::Refused);

  EXPECT_EQ(Data("game/old.bin"), "O1");
  EXPECT_EQ(Data("game.txt"), ListOf(oldFiles));
  EXPECT_FALSE(Exists(update_journal::kInstallJournalName));
}

TEST_F(InstallJournalTest, AFlushThatFailsBeforeTheJournalFailsTheInstallWithNothingReplaced) {
  update_journal::InstallRequest r = Prepared();
  FailNthSync(1);
  std::string trash;
  EXPECT_EQ(update_journal::Install(r, &trash).kind(), engine::Status::Kind::IoError);
  engine::SetSyncFaultForTest(nullptr);
  EXPECT_EQ(trash, r.staging);  // handed back for deletion: no journal names it
  fs::remove_all(trash);
  ExpectWholly(oldFiles);
}

// ---- the game's own files across an install

class InstallKeepTest : public InstallJournalTest {
 protected:
  // Written by the game into the app's folders: a save in a folder the new version lacks, a cache
  // folder, a file next to the packages' files, one in a folder both versions have.
  const Files gameFiles = {{"game/saves/slot1.sav", "SAVE"},
                           {"game/cache/a.bin", "CACHE-A"},
                           {"game/cache/deep/b.bin", "CACHE-B"},
                           {"game/player.cfg", "CFG"},
                           {"gameraw/cache/t.png", "THUMB"}};
  static constexpr std::size_t kKept = 4;  // saves, cache, player.cfg, gameraw/cache

  update_journal::InstallRequest PreparedWithGameFiles() {
    update_journal::InstallRequest r = Prepared();
    for (const auto& [rel, bytes] : gameFiles) WriteFile(dataDir, rel, bytes);
    return r;
  }
  Files Plus(Files a, const Files& b) const {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  // Every file below the test's root with `bytes` in it, relative to the root: a kept file is in
  // exactly one place.
  std::vector<std::string> Holding(const std::string& bytes) const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file() && ReadFile(e.path()) == bytes)
        out.push_back(fs::relative(e.path(), root).string());
    return out;
  }
  void ExpectGameFilesOnce() {
    for (const auto& [rel, bytes] : gameFiles)
      EXPECT_EQ(Holding(bytes), std::vector<std::string>{"data/" + rel}) << rel;
  }
  // A tmpfs at `dir`, a folder that cannot be renamed then (EBUSY); unmounted by Unmount or at
  // the end of the test, however it ends. False with the reason when mounting is not allowed.
  bool Mount(const fs::path& dir, std::string* why) {
    fs::create_directories(dir);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
      return (*why = std::strerror(errno), false);
    return true;
  }
  // Every mount below the test's folder, wherever an install moved it, deepest first.
  void Unmount() {
    std::vector<std::string> points;
    std::istringstream mounts(ReadFile("/proc/self/mounts"));
    for (std::string dev, point, rest; mounts >> dev >> point && std::getline(mounts, rest);)
      if (point.starts_with(root.string() + "/")) points.push_back(point);
    std::sort(points.rbegin(), points.rend());
    for (const std::string& point : points) ::umount2(point.c_str(), MNT_DETACH);
  }
  void TearDown() override {
    Unmount();
    InstallJournalTest::TearDown();
  }
};

TEST_F(InstallKeepTest, TheGamesFilesStayAndTheOldVersionsFilesGo) {
  // What names the old version's files decides whether game/old.bin goes.
  struct Case {
    const char* name;
    bool listNamesOld;   // the installed list names game/old.bin
    const char* record;  // D/game.files as the last install left it (null: none)
    bool oldFileStays;
  };
  for (const Case& c :
       {Case{"the list names it", true, nullptr, false},
        Case{"the last install's record names it", false, "game/old.bin\n", false},
        Case{"nothing names it: kept, never deleted on a guess", false, nullptr, true}}) {
    SCOPED_TRACE(c.name);
    FreshDataDir();
    update_journal::InstallRequest r = PreparedWithGameFiles();
    if (!c.listNamesOld) WriteFile(dataDir, "game.txt", ListLine("game/x.assetpk", "X1") + "\n");
    if (c.record) WriteFile(dataDir, "game.files", c.record);
    std::string trash;
    ASSERT_TRUE(update_journal::Install(r, &trash).ok());
    fs::remove_all(trash);
    ExpectWholly(
        Plus(Plus(newFiles, gameFiles), c.oldFileStays ? Files{{"game/old.bin", "O1"}} : Files{}),
        ListOf(newFiles));
    ExpectGameFilesOnce();
    // The next install knows this version's files from the record.
    std::set<std::string> recorded;
    for (const std::string& line : update_support::Split(Data("game.files"), '\n'))
      if (!line.empty()) recorded.insert(line);
    EXPECT_EQ(recorded, (std::set<std::string>{"bytes/game.so", "game/new.bin", "game/x.assetpk",
                                               "gameraw/r.png"}));
  }
}

TEST_F(InstallKeepTest, AKillAtAnyStepLeavesTheGamesFilesInExactlyOnePlace) {
  // Forward: the new folders hold them; back (the staged list lost): the old ones do.
  for (bool forward : {true, false}) {
    for (std::size_t steps = 0; steps <= kEntries + kKept + 1; ++steps) {
      SCOPED_TRACE(std::string(forward ? "forward" : "back") + " after step " +
                   std::to_string(steps));
      if (!forward && steps == kEntries + kKept + 1) continue;  // the list is in: only forward
      FreshDataDir();
      update_journal::InstallRequest r = KilledAfter(steps, PreparedWithGameFiles());
      if (!forward) fs::remove(fs::path(r.staging) / "list");
      EXPECT_EQ(update_journal::Recover(D()),
                forward ? Recovery::RolledForward : Recovery::RolledBack);
      if (forward)
        ExpectWholly(Plus(newFiles, gameFiles), ListOf(newFiles));
      else
        ExpectWholly(Plus(oldFiles, gameFiles), ListOf(oldFiles));
      ExpectGameFilesOnce();
    }
  }
}

TEST_F(InstallKeepTest, AMoveThatFailsForRealPutsEverythingBack) {
  // A mount point cannot be renamed (EBUSY): the kept saves folder is one, moved after the cache
  // folder and player.cfg went into the new folder already.
  update_journal::InstallRequest r = PreparedWithGameFiles();
  const fs::path saves = dataDir / "game/saves";
  fs::remove_all(saves);
  // The folder it is in goes aside and comes back: the path is the same then.
  std::string why;
  if (!Mount(saves, &why)) GTEST_SKIP() << "cannot mount a tmpfs here: " << why;
  WriteFile(dataDir, "game/saves/slot1.sav", "SAVE");
  std::string trash;
  const engine::Status st = update_journal::Install(r, &trash);
  EXPECT_EQ(st.kind(), engine::Status::Kind::IoError) << st.message();
  EXPECT_NE(st.message().find("cannot keep"), std::string::npos) << st.message();
  EXPECT_EQ(trash, r.staging);  // rolled back whole: no journal needs it
  fs::remove_all(trash);
  ExpectWholly(Plus(oldFiles, gameFiles), ListOf(oldFiles));
  ExpectGameFilesOnce();
}

TEST_F(InstallKeepTest, ALinkPlantedInTheAppsFolderIsNeverFollowed) {
  // Outside D, in the test's own folder: what the links point at.
  WriteFile(root, "outside/secret.txt", "SECRET");
  WriteFile(root, "outside/dir/inner.txt", "INNER");
  update_journal::InstallRequest r = PreparedWithGameFiles();
  fs::create_symlink(root / "outside/dir", dataDir / "game/linkdir");
  fs::create_symlink(root / "outside/secret.txt", dataDir / "game/saves/link.sav");
  // A link where the new version has a folder: that name is the package's, the link goes.
  WriteFile(fs::path(r.staging) / "tree", "gameraw/cache2/x.png", "X");
  fs::create_symlink(root / "outside", dataDir / "gameraw/cache2");
  std::string trash;
  ASSERT_TRUE(update_journal::Install(r, &trash).ok());
  fs::remove_all(trash);
  // Moved as links, their targets untouched and nothing written outside.
  EXPECT_TRUE(fs::is_symlink(dataDir / "game/linkdir"));
  EXPECT_TRUE(fs::is_symlink(dataDir / "game/saves/link.sav"));
  EXPECT_FALSE(fs::is_symlink(dataDir / "gameraw/cache2"));
  EXPECT_EQ(Data("gameraw/cache2/x.png"), "X");
  EXPECT_EQ(FilesBelow("../outside"), (std::set<std::string>{"../outside/dir/inner.txt=INNER",
                                                             "../outside/secret.txt=SECRET"}));
  ExpectGameFilesOnce();
}

TEST_F(InstallKeepTest, AJournalWhoseKeptPathLeavesItsFolderIsNotActedOn) {
  for (const char* sub : {"../../outside", "/etc", ""}) {
    SCOPED_TRACE(sub);
    FreshDataDir();
    InstallKilledAfter(1);
    const fs::path journal = dataDir / update_journal::kInstallJournalName;
    std::string text = ReadFile(journal);
    const std::size_t at = text.find("\"kept\": []");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 10, std::string("\"kept\": [{\"entry\": 1, \"path\": \"") + sub + "\"}]");
    WriteFile(dataDir, update_journal::kInstallJournalName, text);
    EXPECT_EQ(update_journal::Recover(D()), Recovery::Discarded);
    EXPECT_FALSE(fs::exists(root / "outside"));
  }
}

TEST_F(InstallKeepTest, AGameFolderThatCannotMoveBackKeepsTheJournalForTheNextStart) {
  // Killed once the cache folder moved into the new game folder; the staged list is then lost,
  // so the start rolls back, and the cache cannot leave the new folder (a mount point).
  update_journal::InstallRequest r = KilledAfter(kEntries + 1, PreparedWithGameFiles());
  ASSERT_EQ(Data("game/new.bin"), "N2");
  ASSERT_EQ(Data("game/cache/a.bin"), "CACHE-A");
  fs::remove(fs::path(r.staging) / "list");
  std::string why;
  if (!Mount(dataDir / "game/cache", &why)) GTEST_SKIP() << "cannot mount a tmpfs here: " << why;
  update_journal::Recover(D());
  // Taking the new folder out would have deleted the cache: the journal waits instead.
  EXPECT_TRUE(Exists(update_journal::kInstallJournalName));
  Unmount();
  EXPECT_EQ(Data("game/cache/a.bin"), "CACHE-A");
  EXPECT_EQ(update_journal::Recover(D()), Recovery::RolledBack);
  ExpectWholly(Plus(oldFiles, gameFiles), ListOf(oldFiles));
  ExpectGameFilesOnce();
}

}  // namespace
}  // namespace sprout::testing
