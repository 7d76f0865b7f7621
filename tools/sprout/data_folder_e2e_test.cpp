// `sprout launch` and the data folder it owns, run as a person (or a relaunching device) would:
// the real program on a real clock against a CDN on 127.0.0.1. Of two processes on one folder,
// whoever holds its lock changes it; the other waits a few seconds, then changes nothing.
// Afterwards the tree is one whole version, file for file. A CDN list cannot reach the app's own
// state files in the folder either.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sprout/engine/io/files.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/testing/fixture.h"
#include "tools/sprout/e2e_launch_setup.h"
#include "tools/sprout/e2e_support.h"
#include "tools/sprout/serve.h"

extern char** environ;

namespace fs = std::filesystem;

namespace sprout::tools {
namespace {

// One `sprout launch` in the background, its output in a file. Killed and reaped on destruction
// if it is still running, so no process outlives the test.
class Launch {
 public:
  Launch(const std::string& cmd, const fs::path& out) : out_(out) {
    const std::string shell = "exec " + cmd + " > '" + out.string() + "' 2>&1";
    const char* argv[] = {"/bin/sh", "-c", shell.c_str(), nullptr};
    if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
  }
  ~Launch() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  pid_t pid() const { return pid_; }
  bool Running() {
    if (pid_ <= 0 || reaped_) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    Reaped(status);
    return false;
  }
  // The exit code (-1 when it did not exit normally).
  int Wait() {
    if (pid_ <= 0) return -1;
    if (!reaped_) {
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      Reaped(status);
    }
    return rc_;
  }
  std::string Output() const { return engine::ReadFile(out_).value_or(""); }

 private:
  void Reaped(int status) {
    reaped_ = true;
    rc_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path out_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int rc_ = -1;
};

// Waits (real time: another process is being watched) until `pred` holds, at most `seconds`.
template <class Pred>
bool WaitFor(Pred pred, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class DataFolderEndToEnd : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    auto module = engine::ReadFile(SPROUT_TEST_MODULE);
    ASSERT_TRUE(module);
    std::string error;
    ASSERT_TRUE(e2e::PublishTwoVersions(root, *module, &error)) << error;
    ASSERT_TRUE(server.Start(e2e::QuietServe(root / "out2/cdn"), &error)) << error;
    data = root / "data";
  }

  std::string Cmd(const std::string& extra = "") const {
    return e2e::LaunchCommand(root, data) + " --cdn " + server.url() + " " + extra;
  }
  std::string Delayed(int ms, const std::string& extra = "") const {
    return "env SPROUT_TEST_SWAP_DELAY_MS=" + std::to_string(ms) + " " + Cmd(extra);
  }
  // v1 installed by an offline launch.
  void InstallV1() {
    int rc = -1;
    std::string out = e2e::RunCommand(e2e::LaunchCommand(root, data) + " --offline", &rc);
    ASSERT_EQ(rc, 0) << out;
    ASSERT_EQ(ReadFile(data / "mainapp/f0.txt"), "file 0");
  }

  // The tree is exactly what its list says: every file the list names has the list's digest.
  // Returns the list's text.
  std::string ExpectWhole() {
    EXPECT_FALSE(fs::exists(data / "update.journal"));
    const std::string list = ReadFile(data / "mainapp.txt");
    int files = 0;
    std::size_t pos = 0;
    while (pos < list.size()) {
      std::size_t nl = list.find('\n', pos);
      const std::string line = list.substr(pos, nl == std::string::npos ? nl : nl - pos);
      pos = nl == std::string::npos ? list.size() : nl + 1;
      const std::size_t bar = line.find('|');
      if (bar == std::string::npos) continue;
      const std::size_t bar2 = line.find('|', bar + 1);
      const std::string digest =
          line.substr(bar + 1, bar2 == std::string::npos ? bar2 : bar2 - bar - 1);
      EXPECT_EQ(engine::Md5::OfFile(data / line.substr(0, bar)).value_or("missing"), digest)
          << line.substr(0, bar);
      ++files;
    }
    EXPECT_GT(files, 20);
    return list;
  }
  std::string ListOnCdn() const {
    return ReadFile(root / "out2/cdn/android/production/2/mainapp.txt");
  }

  CdnServer server;
  fs::path data;
};

TEST_F(DataFolderEndToEnd, ASecondLaunchDuringTheFirstsSwapTouchesNothingAndStops) {
  // The first extracts v1, then updates to v2 with each step of its swap held for 2 s.
  Launch first(Delayed(2000), root / "first.out");
  ASSERT_GT(first.pid(), 0);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(data / "update.journal"); }, 60)) << first.Output();

  int rc = -1;
  const std::string second = e2e::RunCommand(Cmd("--verbose"), &rc);
  EXPECT_EQ(rc, 75) << second;
  EXPECT_TRUE(Has(second, "the data folder " + data.string() +
                              " is in use by another process (pid " + std::to_string(first.pid()) +
                              ")"))
      << second;
  EXPECT_TRUE(Has(second, "holds no whole installed version")) << second;
  EXPECT_TRUE(Has(second, "data folder         the data folder")) << second;
  EXPECT_TRUE(Has(second, "stopped before the hand-over")) << second;
  // It neither finished the first one's journal nor extracted, updated or handed over.
  EXPECT_FALSE(Has(second, "unfinished update")) << second;
  EXPECT_FALSE(Has(second, "Extract")) << second;
  EXPECT_FALSE(Has(second, "game-logic module   loaded")) << second;
  EXPECT_TRUE(first.Running()) << "the first swap should still be under way";
  EXPECT_TRUE(fs::exists(data / "update.journal"));

  EXPECT_EQ(first.Wait(), 0) << first.Output();
  EXPECT_TRUE(Has(first.Output(), "files replaced      5")) << first.Output();
  EXPECT_EQ(ExpectWhole(), ListOnCdn() + "\n");
}

TEST_F(DataFolderEndToEnd,
       ASecondLaunchRunsTheInstalledVersionUnchangedAndTheLockEndsWithItsHolder) {
  InstallV1();
  // The first holds the folder after its hand-over, offline: nothing changes v1. Its finish
  // event (the summary comes only at its end) says it has handed over.
  Launch first(Cmd("--offline --play 120"), root / "first.out");
  const std::string events = (data / "analytics.jsonl").string();
  const std::size_t finishedBefore = Count(ReadFile(events), "resource_loading_finish");
  ASSERT_TRUE(WaitFor(
      [&] {
        return Count(ReadFile(events), "resource_loading_finish") > finishedBefore ||
               !first.Running();
      },
      60))
      << first.Output();
  ASSERT_TRUE(first.Running()) << first.Output();

  int rc = -1;
  const std::string second = e2e::RunCommand(Cmd(), &rc);
  EXPECT_TRUE(Has(second, "game-logic module   loaded")) << second;
  EXPECT_TRUE(Has(second, "the installed version runs as it is")) << second;
  EXPECT_TRUE(Has(second, "UpdateGame mainapp refused: the data folder")) << second;
  EXPECT_TRUE(Has(second, "ran without changing it")) << second;
  EXPECT_TRUE(Has(second, "files replaced      0")) << second;
  EXPECT_EQ(ReadFile(data / "mainapp/f0.txt"), "file 0");

  // Once the holder is gone, the next launch owns the folder at once and updates it.
  ::kill(first.pid(), SIGKILL);
  first.Wait();
  const std::string third = e2e::RunCommand(Cmd(), &rc);
  EXPECT_EQ(rc, 0) << third;
  EXPECT_FALSE(Has(third, "in use by another process")) << third;
  EXPECT_TRUE(Has(third, "files replaced      5")) << third;
  EXPECT_EQ(ExpectWhole(), ListOnCdn() + "\n");
}

TEST_F(DataFolderEndToEnd, TwoConcurrentUpdatesNeverLeaveAMixedTree) {
  // The second update starts while the first fetches its copies or is inside its swap (about
  // 2 s, or 7 s in the last trial: longer than the second waits). It then either gets the folder
  // once the first is done, or gives up on it.
  struct Trial {
    const char* startWhen;  // what of the first's work is on disk when the second starts
    int delayMs;
  };
  for (const Trial t : {Trial{"mainapp/f0.txt_", 300}, Trial{"update.journal", 300},
                        Trial{"update.journal", 1000}}) {
    SCOPED_TRACE(std::string(t.startWhen) + " " + std::to_string(t.delayMs));
    fs::remove_all(data);
    InstallV1();
    const std::string v1List = ReadFile(data / "mainapp.txt");
    Launch a(Delayed(t.delayMs), root / "a.out");
    ASSERT_TRUE(WaitFor([&] { return fs::exists(data / t.startWhen) || !a.Running(); }, 60));
    Launch b(Delayed(t.delayMs), root / "b.out");
    const int rcA = a.Wait(), rcB = b.Wait();
    const std::string outA = a.Output(), outB = b.Output();
    EXPECT_EQ(rcA, 0) << outA;
    EXPECT_TRUE(rcB == 0 || rcB == 75) << outB;
    EXPECT_TRUE(Has(outB, "is in use by another process (pid " + std::to_string(a.pid()) + ")"))
        << outB;
    EXPECT_FALSE(Has(outB, "unfinished update")) << outB;
    const std::string list = ExpectWhole();
    EXPECT_EQ(list, ListOnCdn() + "\n");
    EXPECT_NE(list, v1List);
  }
}

TEST_F(DataFolderEndToEnd, AListNamingTheAppsPreferencesFailsTheUpdateAndLeavesThemAlone) {
  InstallV1();
  const std::string evil = "{\"IsPopAtt\": 0, \"MiniVersion\": 0}";
  const fs::path cdn = root / "out2/cdn/android/production/2";
  ASSERT_TRUE(engine::WriteFileAtomic(cdn / "prefs.json", evil));
  ASSERT_TRUE(engine::WriteFileAtomic(
      cdn / "mainapp.txt", ListOnCdn() + "prefs.json|" + engine::Md5::OfBytes(evil) + "\n"));
  const std::string v1List = ReadFile(data / "mainapp.txt");

  int rc = -1;
  const std::string out = e2e::RunCommand(Cmd(), &rc);
  EXPECT_TRUE(Has(out, "file list entry names one of the app's own files: prefs.json")) << out;
  EXPECT_TRUE(Has(out, "files replaced      0")) << out;
  EXPECT_TRUE(Has(out, "game-logic module   loaded")) << out;
  EXPECT_NE(ReadFile(data / "prefs.json"), evil);
  EXPECT_TRUE(fs::exists(data / "prefs.json"));
  EXPECT_EQ(ReadFile(data / "mainapp.txt"), v1List);
  EXPECT_EQ(ReadFile(data / "mainapp/f0.txt"), "file 0");
  EXPECT_EQ(ExpectWhole(), v1List);
}

}  // namespace
}  // namespace sprout::tools
