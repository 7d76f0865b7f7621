// The swap's test fixture (included by update/*_test.cpp only): v1 installed, the verified copies
// of v2's changed files at their copies' names, and a swap killed after any of its steps.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sprout/engine/io/md5.h"
#include "sprout/update/update_journal.h"
#include "sprout/update/update_test_fixture.h"

namespace sprout::testing {

namespace fs = std::filesystem;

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
    r.listFile = D() + "/update.list.mainapp_";
    WriteFile(dataDir, "update.list.mainapp_", ListOf(v2) + "\n");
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
  // v1 updated to v2, and nothing of the swap left once its worker has deleted the old copies.
  void UpdateLeavingNothing() {
    Install("mainapp", v1);
    Publish("mainapp", v2);
    ASSERT_TRUE(Update());
    EXPECT_EQ(calls.back(), "complete mainapp");
    ExpectV2();
    ASSERT_TRUE(RunUntil([&] {
      for (const auto& e : fs::directory_iterator(dataDir))
        if (e.path().filename().string().rfind(update_journal::kSwapDirName, 0) == 0) return false;
      return true;
    }));
    EXPECT_FALSE(AnyTempLeft());
  }
};

}  // namespace sprout::testing
