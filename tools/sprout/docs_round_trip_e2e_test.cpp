// The command blocks that README.md and docs/*.md mark with "<!-- round-trip -->", run the way a
// reader runs them: in page order, in one shell per page, from a checkout whose build/ is this
// build, with /tmp/sprout-try replaced by a temporary folder and port 8765 by a free one. Then
// what the page promises is checked in the folder the blocks leave behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sprout/engine/io/files.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/testing/loopback_server.h"

namespace fs = std::filesystem;

namespace sprout::tools {
namespace {

constexpr const char* kMarker = "<!-- round-trip -->";
constexpr const char* kWorkspace = "/tmp/sprout-try";
constexpr const char* kPort = "8765";
// A page's blocks take a few seconds; this only ends a run that hangs.
constexpr auto kPageLimit = std::chrono::seconds(120);

fs::path SourceRoot() { return fs::path(__FILE__).parent_path().parent_path().parent_path(); }

// The build tree this test belongs to: the nearest folder above the test program that holds the
// `sprout` program.
fs::path BuildRoot() {
  std::error_code ec;
  fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
  for (int up = 0; up < 4 && !dir.empty(); ++up, dir = dir.parent_path())
    if (fs::exists(dir / "tools/sprout/sprout", ec)) return dir;
  return {};
}

// The marked blocks of a page, in order. A marker must be followed by a fenced block.
std::vector<std::string> MarkedBlocks(const fs::path& page, std::string* error) {
  std::ifstream in(page);
  std::vector<std::string> blocks;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line != kMarker) continue;
    if (!std::getline(in, line) || line.rfind("```", 0) != 0) {
      *error =
          page.string() + ":" + std::to_string(number) + ": the marker is not followed by a fence";
      return {};
    }
    ++number;
    std::string block;
    bool closed = false;
    while (std::getline(in, line)) {
      ++number;
      if (line.rfind("```", 0) == 0) {
        closed = true;
        break;
      }
      block += line + "\n";
    }
    if (!closed) {
      *error =
          page.string() + ": the block after line " + std::to_string(number) + " is not closed";
      return {};
    }
    blocks.push_back(block);
  }
  return blocks;
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

struct PageRun {
  fs::path work;  // what /tmp/sprout-try stands for
  std::string output;
  int exitCode = -1;
  bool timedOut = false;
};

class DocsRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = SourceRoot();
    build_ = BuildRoot();
    ASSERT_TRUE(fs::exists(source_ / "README.md")) << source_;
    ASSERT_FALSE(build_.empty())
        << "no sprout program above the test program: build the sprout target";
    ASSERT_TRUE(fs::exists(build_ / "examples/libsprout_game_module.so"))
        << "build the sprout_game_module target";
    std::string tmpl = (fs::temp_directory_path() / "sprout-docs-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!root_.empty() && !HasFailure()) fs::remove_all(root_, ec);
  }

  // Runs the marked blocks of `page` (relative to the source root) in one shell.
  PageRun RunPage(const std::string& page) {
    PageRun run;
    std::string error;
    std::vector<std::string> blocks = MarkedBlocks(source_ / page, &error);
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_FALSE(blocks.empty()) << page << " marks no block";
    if (blocks.empty()) return run;

    const fs::path dir = root_ / ReplaceAll(page, "/", "_");
    const fs::path checkout = dir / "checkout";
    run.work = dir / "work";
    fs::create_directories(checkout);
    // The checkout: the sources as they are, with this build as its build/.
    for (const auto& e : fs::directory_iterator(source_)) {
      std::string name = e.path().filename().string();
      if (name.rfind("build", 0) == 0 || name.rfind(".", 0) == 0) continue;
      fs::create_directory_symlink(e.path(), checkout / name);
    }
    fs::create_directory_symlink(build_, checkout / "build");

    std::string script = "set -eu\n";
    const std::string port = std::to_string(engine::testing::LoopbackServer::UnusedPort());
    for (const std::string& b : blocks)
      script += ReplaceAll(ReplaceAll(b, kWorkspace, run.work.string()), kPort, port) + "\n";
    const fs::path scriptPath = dir / "blocks.sh", outPath = dir / "output.txt";
    EXPECT_TRUE(engine::WriteFileAtomic(scriptPath, script).ok());

    // A session of its own, so whatever the blocks left running (a server, after a failed step)
    // goes down with it.
    pid_t pid = fork();
    if (pid == 0) {
      setsid();
      int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || chdir(checkout.c_str()) != 0) _exit(126);
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      int devNull = open("/dev/null", O_RDONLY);
      if (devNull >= 0) dup2(devNull, STDIN_FILENO);
      execl("/bin/bash", "bash", scriptPath.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    EXPECT_GT(pid, 0);
    if (pid <= 0) return run;
    // The shell is reaped only after its group was killed, so the group's id cannot have been
    // handed to another process meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + kPageLimit;
    siginfo_t info{};
    while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        run.timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exitCode = !run.timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = engine::ReadFile(outPath).value_or("");
    EXPECT_FALSE(run.timedOut) << page << " still ran after " << kPageLimit.count() << " s:\n"
                               << run.output;
    EXPECT_EQ(run.exitCode, 0) << page << "'s blocks failed:\n"
                               << script << "\n--- output:\n"
                               << run.output;
    return run;
  }

  // Every main-app file of the sample content's `version`, and the module of this build,
  // compared byte for byte with what `data` holds.
  void ExpectInstalled(const std::string& version, const fs::path& data) {
    const fs::path app = source_ / "examples/content" / version / "mainapp";
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(app)) {
      if (!e.is_regular_file()) continue;
      ++files;
      const fs::path rel = fs::relative(e.path(), app);
      EXPECT_EQ(engine::ReadFile(data / rel), engine::ReadFile(e.path())) << rel;
    }
    EXPECT_GT(files, 0);
    EXPECT_EQ(engine::ReadFile(data / "bytes/GameLogic.module.bytes"),
              engine::ReadFile(build_ / "examples/libsprout_game_module.so"));
  }

  fs::path source_, build_, root_;
};

bool Says(const std::string& output, const std::string& line) {
  return output.find(line + "\n") != std::string::npos;
}

// The entries of a file list; list readers skip empty lines.
std::set<std::string> ListEntries(const fs::path& list) {
  std::set<std::string> entries;
  std::istringstream lines(engine::ReadFile(list).value_or(""));
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) entries.insert(line);
  return entries;
}

// Every file the installed list names is on disk with its digest.
void ExpectWholeTree(const fs::path& data) {
  const std::set<std::string> entries = ListEntries(data / "mainapp.txt");
  EXPECT_FALSE(entries.empty()) << data;
  for (const std::string& entry : entries) {
    auto bar = entry.find('|');
    ASSERT_NE(bar, std::string::npos) << entry;
    EXPECT_EQ(engine::Md5::OfFile(data / entry.substr(0, bar)), entry.substr(bar + 1)) << entry;
  }
}

TEST_F(DocsRoundTrip, ReadmeUpdatesVersionOneToTwo) {
  PageRun run = RunPage("README.md");
  ASSERT_EQ(run.exitCode, 0);
  for (const char* line : {"  update needed       yes", "  update status       success",
                           "  files replaced      4", "  game-logic module   loaded"})
    EXPECT_TRUE(Says(run.output, line)) << line << "\n" << run.output;
  ExpectInstalled("v2", run.work / "data");
  EXPECT_EQ(ListEntries(run.work / "data/mainapp.txt"),
            ListEntries(run.work / "v2-out/cdn/android/production/2/mainapp.txt"));
  auto cdnLog = engine::ReadFile(run.work / "cdn.log").value_or("");
  EXPECT_NE(cdnLog.find("GET /android/production/2/mainapp/levels/level2.json"), std::string::npos)
      << cdnLog;
}

TEST_F(DocsRoundTrip, UpdatePagePublishesVersionTwoWhereThePackageLooks) {
  PageRun run = RunPage("docs/update.md");
  ASSERT_EQ(run.exitCode, 0);
  const fs::path w = run.work / "update";
  // The first launch's summary, against the well-behaved server.
  const std::size_t summary = run.output.find("launch summary\n");
  ASSERT_NE(summary, std::string::npos) << run.output;
  const std::string first =
      run.output.substr(summary, run.output.find("launch summary\n", summary + 1) - summary);
  for (const char* line : {"  update needed       yes", "  update status       success",
                           "  files replaced      4", "  game-logic module   loaded"})
    EXPECT_TRUE(Says(first, line)) << line << "\n" << run.output;
  ExpectInstalled("v2", w / "data");
  EXPECT_FALSE(fs::exists(w / "pub/cdn/android/production/2"));
  auto cdnLog = engine::ReadFile(w / "cdn.log").value_or("");
  EXPECT_NE(cdnLog.find("GET /android/production/1/mainapp/levels/level2.json"), std::string::npos)
      << cdnLog;
  // Against the bad network: whichever way the update went, one published version, whole.
  ExpectWholeTree(w / "data-bad");
  const auto bad = ListEntries(w / "data-bad/mainapp.txt");
  EXPECT_TRUE(bad == ListEntries(w / "pub/package/mainapp.txt") ||
              bad == ListEntries(w / "pub/cdn/android/production/1/mainapp.txt"))
      << engine::ReadFile(w / "data-bad/mainapp.txt").value_or("");
}

TEST_F(DocsRoundTrip, AssetsPageBuildsBundlesIntoTheLists) {
  PageRun run = RunPage("docs/assets.md");
  ASSERT_EQ(run.exitCode, 0);
  const fs::path a = run.work / "assets";
  auto picture = engine::ReadFile(a / "title.png"),
       reversed = engine::ReadFile(a / "title.png.txt");
  ASSERT_TRUE(picture && reversed);
  EXPECT_EQ(std::string(reversed->rbegin(), reversed->rend()), *picture);
  auto mainapp = engine::ReadFile(a / "pub/cdn/android/production/2/mainapp.txt").value_or("");
  for (const char* name :
       {"mainapp/comm.assetpk|", "mainapp/mainapp_music.assetpk|", "mainapp/mainapp|"})
    EXPECT_NE(mainapp.find(name), std::string::npos) << name << "\n" << mainapp;
  auto room3 = engine::ReadFile(a / "pub/cdn/android/production/2/room3.txt").value_or("");
  EXPECT_NE(room3.find("room3/room3_ui.assetpk|"), std::string::npos) << room3;
}

// A page marked later needs no test of its own to be run: its blocks must at least succeed.
TEST_F(DocsRoundTrip, EveryOtherMarkedPageRuns) {
  const std::set<std::string> checkedAbove = {"docs/update.md", "docs/assets.md"};
  for (const auto& e : fs::directory_iterator(source_ / "docs")) {
    std::string page = "docs/" + e.path().filename().string();
    if (e.path().extension() != ".md" || checkedAbove.count(page)) continue;
    std::string error;
    if (MarkedBlocks(e.path(), &error).empty() && error.empty()) continue;
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(RunPage(page).exitCode, 0) << page;
  }
}

}  // namespace
}  // namespace sprout::tools
