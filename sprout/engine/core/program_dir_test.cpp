/*
 * Checks the lookup order against an install tree built in the test's own folder, and ProgramDir
 * against /proc/self/exe. The order tests add the installed copy first and the one beside the
 * program second, so each step shows which place wins. They pass Bin() explicitly, so the real
 * location of the test binary does not matter.
 */
#include "sprout/engine/core/program_dir.h"

#include <gtest/gtest.h>

#include <fstream>

#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

namespace fs = std::filesystem;

class ProgramDirTest : public testing::EngineTest {
 protected:
  // An install prefix in the test's folder: bin/ for the program, lib/sprout/, share/sprout/.
  fs::path Prefix() { return root / "prefix"; }
  fs::path Bin() { return Prefix() / "bin"; }
  // A failed ASSERT_TRUE leaves only Put: the failure is recorded, but the calling test goes on.
  void Put(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    ASSERT_TRUE(fs::exists(p)) << p;
  }
};

TEST_F(ProgramDirTest, IsTheFolderOfTheRunningProgram) {
  const fs::path dir = ProgramDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(dir.is_absolute());
  // Compares the folders' identity on disk, not their spelling.
  EXPECT_TRUE(fs::equivalent(dir, fs::canonical("/proc/self/exe").parent_path()));
}

TEST_F(ProgramDirTest, ModulesNextToTheProgramComeBeforeTheInstalledOnes) {
  EXPECT_FALSE(FindProgramModule("libgame.so", Bin()));
  Put(Prefix() / "lib/sprout/libgame.so");
  // The expected path has no dot-dot because candidates are normalised before they are probed.
  EXPECT_EQ(FindProgramModule("libgame.so", Bin()), Prefix() / "lib/sprout/libgame.so");
  Put(Bin() / "libgame.so");
  EXPECT_EQ(FindProgramModule("libgame.so", Bin()), Bin() / "libgame.so");
  // A folder of that name is no module; the next place is tried.
  fs::create_directories(Prefix() / "bin/libother.so");
  Put(Prefix() / "lib/sprout/libother.so");
  EXPECT_EQ(FindProgramModule("libother.so", Bin()), Prefix() / "lib/sprout/libother.so");
}

TEST_F(ProgramDirTest, DataIsFoundNextToTheProgramOrInShare) {
  EXPECT_FALSE(FindProgramData("ads", Bin()));
  fs::create_directories(Prefix() / "share/sprout/ads");
  EXPECT_EQ(FindProgramData("ads", Bin()), Prefix() / "share/sprout/ads");
  fs::create_directories(Bin() / "ads");
  EXPECT_EQ(FindProgramData("ads", Bin()), Bin() / "ads");
}

TEST_F(ProgramDirTest, NothingIsFoundWithoutAProgramFolderOrAName) {
  Put(Bin() / "libgame.so");
  EXPECT_FALSE(FindProgramModule("libgame.so", fs::path()));
  EXPECT_FALSE(FindProgramModule("", Bin()));
  // Without the empty-name check the bin folder itself would match, since data may be a folder.
  EXPECT_FALSE(FindProgramData("", Bin()));
}

}  // namespace
}  // namespace sprout::engine
