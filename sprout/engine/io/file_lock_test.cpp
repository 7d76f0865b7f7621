#include "sprout/engine/io/file_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

namespace fs = std::filesystem;

class FileLockTest : public testing::EngineTest {};

// flock excludes open file descriptions, not processes: a second open in the same process is
// refused exactly as another process would be, which is what lets this test stand in for one.
TEST_F(FileLockTest, SecondOpenIsRefusedUntilTheFirstIsDestroyed) {
  const fs::path path = dataDir / "sub" / "LOCK";
  std::unique_ptr<FileLock> first, second;
  std::string why;
  ASSERT_EQ(FileLock::TryAcquire(path, &first, &why), FileLock::Outcome::Acquired) << why;
  ASSERT_TRUE(first);
  EXPECT_EQ(FileLock::Holder(path), static_cast<long>(::getpid()));

  EXPECT_EQ(FileLock::TryAcquire(path, &second, &why), FileLock::Outcome::Busy);
  EXPECT_FALSE(second);
  EXPECT_NE(why.find("locked by another process"), std::string::npos) << why;

  first.reset();
  EXPECT_EQ(FileLock::TryAcquire(path, &second, &why), FileLock::Outcome::Acquired) << why;
  EXPECT_TRUE(fs::exists(path)) << "the lock file stays for the next holder";
}

TEST_F(FileLockTest, AFileThatCannotBeCreatedIsUnavailable) {
  // A regular file where the lock's folder should be: neither the folder nor the file can exist.
  WriteFile(dataDir, "blocker", "x");
  std::unique_ptr<FileLock> lock;
  std::string why;
  EXPECT_EQ(FileLock::TryAcquire(dataDir / "blocker" / "LOCK", &lock, &why),
            FileLock::Outcome::Unavailable);
  EXPECT_FALSE(lock);
  EXPECT_NE(why.find("cannot open"), std::string::npos) << why;
}

TEST_F(FileLockTest, HolderOfAMissingOrForeignFileIsZero) {
  EXPECT_EQ(FileLock::Holder(dataDir / "none"), 0);
  EXPECT_EQ(FileLock::Holder(WriteFile(dataDir, "junk", "not a pid")), 0);
  EXPECT_EQ(FileLock::Holder(WriteFile(dataDir, "neg", "-5\n")), 0);
}

}  // namespace
}  // namespace sprout::engine
