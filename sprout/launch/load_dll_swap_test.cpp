// The module loader and the journaled swap: a loader started while a swap is half done waits for
// it instead of reading a mixed tree.
#include <gtest/gtest.h>

#include "sprout/launch/load_dll.h"
#include "sprout/update/hot_update_and_download.h"
#include "sprout/update/update_journal.h"
#include "sprout/update/update_test_fixture.h"

namespace sprout::testing {
namespace {

class LoadDllSwapTest : public FileUpdateTest {
 protected:
  // v2 changes a and e, adds c, keeps b.
  const Files v1 = {{"mainapp/a.bin", "A1"}, {"mainapp/b.bin", "B1"}, {"mainapp/d/e.bin", "E1"}};
  const Files v2 = {{"mainapp/a.bin", "A2"},
                    {"mainapp/b.bin", "B1"},
                    {"mainapp/c.bin", "C2"},
                    {"mainapp/d/e.bin", "E2"}};

  // The app is exactly v2 (a list written by an update keeps the empty line after the last line
  // feed), nothing of the swap left.
  void ExpectV2() {
    EXPECT_EQ(Data("mainapp.txt"), ListOf(v2) + "\n");
    for (const auto& [rel, bytes] : v2) EXPECT_EQ(Data(rel), bytes) << rel;
    EXPECT_FALSE(Exists(update_journal::kJournalName));
    EXPECT_FALSE(Exists(update_journal::kSwapDirName));
  }
  bool Mixed() const { return Data("mainapp/a.bin") == "A2" && Data("mainapp/d/e.bin") == "E1"; }
};

TEST_F(LoadDllSwapTest, ReadersWaitForASwapInFlightEvenWhenItsUpdateWasCancelled) {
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

}  // namespace
}  // namespace sprout::testing
