// `sprout launch` on data folders that cannot be written the usual way: a small tmpfs filled to
// the last page (first run, a later offline start, an update, the inside of the swap), a
// read-only mount and a database held by another connection. The real program each time; the
// test checks that the installed version stays whole, that the game starts wherever one is on
// disk, and the summary's result line and exit code.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "sprout/engine/io/files.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/platform/held_database_test_support.h"
#include "tools/sprout/e2e_launch_setup.h"
#include "tools/sprout/e2e_mount.h"
#include "tools/sprout/serve.h"

namespace fs = std::filesystem;

namespace sprout::tools {
namespace {

using e2e::RunCommand;

using e2e::ScopedMount;

// Fills the file system of `dir` to the last byte, then gives `leave` bytes back.
void Fill(const fs::path& dir, std::size_t leave = 0) {
  const fs::path f = dir / "filler";
  {
    std::ofstream out(f, std::ios::binary | std::ios::app);
    const std::string block(64 * 1024, 'z');
    while (out.write(block.data(), block.size())) out.flush();
  }
  {
    // The last partial block.
    std::ofstream out(f, std::ios::binary | std::ios::app);
    while (out.put('z')) out.flush();
  }
  std::error_code ec;
  const auto size = fs::file_size(f, ec);
  if (!ec && leave > 0) fs::resize_file(f, size > leave ? size - leave : 0, ec);
}

using testing::HeldDatabase;

class LaunchDiskEndToEnd : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    auto module = engine::ReadFile(SPROUT_TEST_MODULE);
    ASSERT_TRUE(module);
    std::string error;
    ASSERT_TRUE(e2e::PublishTwoVersions(root, *module, &error)) << error;
    v1 = Lines(ReadFile(root / "out1/package/mainapp.txt"));
    v2 = Lines(ReadFile(root / "out2/cdn/android/production/2/mainapp.txt"));
    ASSERT_FALSE(v1.empty());
    ASSERT_NE(v1, v2);
    mnt = root / "mnt";
  }
  void TearDown() override {
    mount_.reset();  // before the test's folder goes
    EngineTest::TearDown();
  }

  static std::map<std::string, std::string> Lines(const std::string& list) {
    std::map<std::string, std::string> m;
    std::size_t pos = 0;
    while (pos < list.size()) {
      std::size_t nl = std::min(list.find('\n', pos), list.size());
      std::string line = list.substr(pos, nl - pos);
      pos = nl + 1;
      if (auto bar = line.find('|'); bar != std::string::npos)
        m[line.substr(0, bar)] = line.substr(bar + 1);
    }
    return m;
  }

  // The installed list is `expected` and every file it names is on disk with its digest.
  static ::testing::AssertionResult Whole(const fs::path& data,
                                          const std::map<std::string, std::string>& expected) {
    auto list = engine::ReadFile(data / "mainapp.txt");
    if (!list) return ::testing::AssertionFailure() << "no mainapp.txt";
    if (Lines(*list) != expected) return ::testing::AssertionFailure() << "another list";
    for (auto& [path, digest] : expected) {
      auto d = engine::Md5::OfFile(data / path);
      if (!d || *d != digest) return ::testing::AssertionFailure() << path << " is not whole";
    }
    return ::testing::AssertionSuccess();
  }

  static int CountCopies(const fs::path& data) {
    int n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(data, ec); it != fs::end(it); it.increment(ec))
      n += it->path().filename().string().ends_with("_");
    return n;
  }

  std::string Launch(const fs::path& data, const std::string& extra, int* rc) {
    return RunCommand(
        e2e::LaunchCommand(root, data) + " --cache " + (root / "cache").string() + " " + extra, rc);
  }

  // A tmpfs at mnt, or the reason the test cannot mount one.
  bool MountTmpfs(std::uint64_t bytes) {
    std::string error;
    mount_ = ScopedMount::Tmpfs(mnt, bytes, &error);
    if (!mount_) skipReason_ = "cannot mount a tmpfs (needs root): " + error;
    return mount_ != nullptr;
  }

  std::map<std::string, std::string> v1, v2;
  fs::path mnt;
  std::unique_ptr<ScopedMount> mount_;
  std::string skipReason_;
};

#define MOUNT_OR_SKIP(bytes) \
  if (!MountTmpfs(bytes)) GTEST_SKIP() << skipReason_

TEST_F(LaunchDiskEndToEnd, AFirstRunOnAFullDiskStopsWithoutAHandOverAndSaysWhy) {
  MOUNT_OR_SKIP(1 << 20);
  Fill(mnt, 16 * 1024);
  int rc = -1;
  std::string out = Launch(mnt / "data", "--offline", &rc);
  EXPECT_EQ(rc, 3) << out;
  EXPECT_NE(out.find("result              extraction failed: "), std::string::npos) << out;
  EXPECT_NE(out.find("No space left on device"), std::string::npos) << out;
  EXPECT_NE(out.find("no hand-over"), std::string::npos) << out;
  EXPECT_NE(out.find("game-logic module   NOT loaded"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(mnt / "data/mainapp.txt"));
}

TEST_F(LaunchDiskEndToEnd, AnInstalledVersionStartsOfflineOnAFullDisk) {
  MOUNT_OR_SKIP(16 << 20);
  int rc = -1;
  std::string out = Launch(mnt / "data", "--offline", &rc);
  ASSERT_EQ(rc, 0) << out;
  Fill(mnt);
  out = Launch(mnt / "data", "--offline", &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("game-logic module   loaded"), std::string::npos) << out;
  EXPECT_NE(out.find("result              ok"), std::string::npos) << out;
  EXPECT_TRUE(Whole(mnt / "data", v1));
}

TEST_F(LaunchDiskEndToEnd, AnUpdateOntoAFullDiskFailsCleanlyAndTheInstalledVersionStarts) {
  MOUNT_OR_SKIP(16 << 20);
  CdnServer server;
  std::string error;
  ASSERT_TRUE(server.Start(e2e::QuietServe(root / "out2/cdn"), &error)) << error;
  int rc = -1;
  std::string out = Launch(mnt / "data", "--offline", &rc);
  ASSERT_EQ(rc, 0) << out;
  Fill(mnt);
  out = Launch(mnt / "data", "--cdn " + server.url(), &rc);
  EXPECT_EQ(rc, 4) << out;
  EXPECT_NE(out.find("result              update failed: "), std::string::npos) << out;
  EXPECT_NE(out.find("game-logic module   loaded"), std::string::npos) << out;
  EXPECT_TRUE(Whole(mnt / "data", v1));
  EXPECT_EQ(CountCopies(mnt / "data"), 0) << out;  // a disk this short keeps no copies
}

TEST_F(LaunchDiskEndToEnd, ADiskThatFillsInsideTheSwapLeavesOneWholeVersion) {
  // Room for the update's free-space margin, so the check passes and the disk fills in the swap.
  MOUNT_OR_SKIP(48 << 20);
  CdnServer server;
  std::string error;
  ASSERT_TRUE(server.Start(e2e::QuietServe(root / "out2/cdn"), &error)) << error;
  int rc = -1;
  std::string out = Launch(mnt / "data", "--offline", &rc);
  ASSERT_EQ(rc, 0) << out;
  std::thread run([&] {
    out = RunCommand("SPROUT_TEST_SWAP_DELAY_MS=200 " + e2e::LaunchCommand(root, mnt / "data") +
                         " --cache " + (root / "cache").string() + " --cdn " + server.url(),
                     &rc);
  });
  // Once the journal is there the swap has begun: the disk fills, a few KB left.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(50);
  bool inSwap = false;
  while (!inSwap && std::chrono::steady_clock::now() < until) {
    inSwap = fs::exists(mnt / "data/update.journal");
    if (!inSwap) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (inSwap) Fill(mnt, 8 * 1024);
  run.join();
  ASSERT_TRUE(inSwap) << out;
  EXPECT_TRUE(rc == 0 || rc == 4) << out;
  EXPECT_NE(out.find("game-logic module   loaded"), std::string::npos) << out;
  EXPECT_TRUE(Whole(mnt / "data", rc == 0 ? v2 : v1)) << out;
}

TEST_F(LaunchDiskEndToEnd, AReadOnlyDataFolderStartsWhatIsInstalledAndRefusesAnEmptyOne) {
  int rc = -1;
  std::string out = Launch(root / "src/data", "--offline", &rc);
  ASSERT_EQ(rc, 0) << out;
  fs::create_directories(root / "empty/data");
  std::string error;
  {
    auto ro = ScopedMount::ReadOnly(root / "src", mnt, &error);
    if (!ro) GTEST_SKIP() << "cannot mount read-only (needs root): " << error;
    out = Launch(mnt / "data", "--offline", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("game-logic module   loaded"), std::string::npos) << out;
    EXPECT_NE(out.find("attempt to write a readonly database"), std::string::npos) << out;
    EXPECT_TRUE(Whole(mnt / "data", v1));
  }
  auto ro = ScopedMount::ReadOnly(root / "empty", mnt, &error);
  ASSERT_TRUE(ro) << error;
  out = Launch(mnt / "data", "--offline", &rc);
  EXPECT_EQ(rc, 3) << out;
  EXPECT_NE(out.find("result              extraction failed: "), std::string::npos) << out;
  EXPECT_NE(out.find("Read-only file system"), std::string::npos) << out;
}

TEST_F(LaunchDiskEndToEnd, ADatabaseHeldByAnotherProcessDelaysButNeverStopsTheStart) {
  int rc = -1;
  std::string out = Launch(root / "data", "--offline", &rc);
  ASSERT_EQ(rc, 0) << out;
  HeldDatabase held((root / "data/data.db").string());
  ASSERT_TRUE(held.ok());
  out = Launch(root / "data", "--offline", &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("database is locked"), std::string::npos) << out;
  EXPECT_NE(out.find("game-logic module   loaded"), std::string::npos) << out;
  EXPECT_TRUE(Whole(root / "data", v1));
}

}  // namespace
}  // namespace sprout::tools
