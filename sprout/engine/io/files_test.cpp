#include "sprout/engine/io/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sprout/engine/core/object.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

// The operation's outcome, with its message kept for the assertions on the reason.
bool Ok(const Status& st, std::string* error) {
  *error = st.message();
  return st.ok();
}

namespace fs = std::filesystem;

class FilesTest : public testing::EngineTest {};

TEST_F(FilesTest, SafeJoinRefusesAnythingLeavingTheRoot) {
  const fs::path root = "/data/pkg";
  struct Case {
    std::string rel;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"a.txt", "/data/pkg/a.txt"},
      {"a/b/c.txt", "/data/pkg/a/b/c.txt"},
      {"a/./b", "/data/pkg/a/b"},
      {"a/b/", "/data/pkg/a/b"},
      {"a//b", "/data/pkg/a/b"},
      {"..hidden", "/data/pkg/..hidden"},  // a name that starts with dots is a name
      {"a..b/c", "/data/pkg/a..b/c"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"./", std::nullopt},
      {"..", std::nullopt},
      {"../x", std::nullopt},
      {"a/../b", std::nullopt},  // any ".." segment, even one that stays inside
      {"a/b/../../..", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"//x", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = SafeJoin(root, c.rel);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.rel;
      EXPECT_EQ(got->string(), *c.expected) << c.rel;
    } else {
      EXPECT_FALSE(got.has_value()) << c.rel << " -> " << got.value_or("").string();
    }
  }
  // A relative root stays relative.
  EXPECT_EQ(SafeJoin("out/", "x/y")->string(), "out/x/y");
}

TEST_F(FilesTest, IsInsideIsLexical) {
  struct Case {
    std::string root, path;
    bool inside;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true},        {"/a/b", "/a/b/c", true},      {"/a/b/", "/a/b/c/d", true},
      {"/a/b", "/a/bc", false},      {"/a/b", "/a", false},         {"/a/b", "/a/b/../c", false},
      {"/a/b", "/a/b/c/../d", true}, {"/a/b", "/x/../a/b/c", true}, {"/", "/anything", true},
      {"/a/b", "/a/./b/c", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsInside(c.root, c.path), c.inside) << c.root << " " << c.path;
  EXPECT_TRUE(IsInside(fs::current_path(), "rel/path"));
  EXPECT_FALSE(IsInside(fs::current_path(), "../rel"));
}

TEST_F(FilesTest, WriteFileAtomicReplacesWholeAndCreatesParents) {
  fs::path target = dataDir / "docs" / "list.json";
  std::string error;
  ASSERT_TRUE(Ok(WriteFileAtomic(target, "first"), &error)) << error;
  ASSERT_TRUE(Ok(WriteFileAtomic(target, std::string("sec\0nd", 6)), &error)) << error;
  EXPECT_EQ(engine::ReadFile(target), std::string("sec\0nd", 6));
  // No temporary file is left behind.
  int n = 0;
  for (auto& e : fs::directory_iterator(target.parent_path())) n += (e.path() != target);
  EXPECT_EQ(n, 0);

  EXPECT_EQ(engine::ReadFile(dataDir / "missing"), std::nullopt);
  EXPECT_EQ(engine::ReadFile(dataDir), std::nullopt);  // a directory
}

TEST_F(FilesTest, FailedWritesKeepTheOldFile) {
  fs::path target = dataDir / "doc.txt";
  ASSERT_TRUE(WriteFileAtomic(target, "old"));

  // Injected crash half-way: the target keeps its content, a partial temporary file remains.
  SetWriteFaultForTest([&](const fs::path& p) { return p == target; });
  std::string error;
  EXPECT_FALSE(Ok(WriteFileAtomic(target, "new content"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(engine::ReadFile(target), "old");
  int temps = 0;
  for (auto& e : fs::directory_iterator(dataDir))
    temps += e.path().filename().string().rfind("doc.txt.tmp.", 0) == 0;
  EXPECT_EQ(temps, 1);

  // World::Reset clears the seam; the next write goes through.
  World::Reset();
  EXPECT_TRUE(WriteFileAtomic(target, "new"));
  EXPECT_EQ(engine::ReadFile(target), "new");

  // A directory that cannot be written to: error, old file untouched.
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(dataDir.c_str(), 0555), 0);
    EXPECT_FALSE(Ok(WriteFileAtomic(target, "blocked"), &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
    ::chmod(dataDir.c_str(), 0755);
    EXPECT_EQ(engine::ReadFile(target), "new");
  }
  // The target path is a directory: rename fails, nothing is lost.
  fs::create_directories(dataDir / "adir" / "child");
  EXPECT_FALSE(Ok(WriteFileAtomic(dataDir / "adir", "x"), &error));
  EXPECT_TRUE(fs::is_directory(dataDir / "adir" / "child"));
}

TEST_F(FilesTest, EachFileSystemIsFlushedOnceAndAFailedFlushIsReported) {
  std::vector<fs::path> flushed;
  // Records instead of flushing; every flush "fails", so the first failure must come back.
  SetSyncFaultForTest([&](const fs::path& dir) {
    flushed.push_back(dir);
    return true;
  });
  fs::create_directories(dataDir / "a");
  // /proc is a file system of its own on every Linux; a missing folder has nothing to flush.
  Status st = SyncFileSystems({dataDir, dataDir / "a", "/proc", dataDir / "missing"});
  EXPECT_EQ(flushed, (std::vector<fs::path>{dataDir, "/proc"}));
  EXPECT_EQ(st.kind(), Status::Kind::IoError);
  EXPECT_NE(st.message().find(dataDir.string()), std::string::npos) << st.message();

  flushed.clear();
  EXPECT_EQ(SyncDirectory(dataDir).kind(), Status::Kind::IoError);
  SetSyncFaultForTest(nullptr);
  EXPECT_TRUE(SyncDirectory(dataDir).ok());
  EXPECT_TRUE(SyncFileSystem(dataDir).ok());
  EXPECT_FALSE(SyncDirectory(dataDir / "missing").ok());
}

}  // namespace
}  // namespace sprout::engine
