// CopyFileWhole: every way of copying gives the same whole file, and every failure leaves the
// target as it was with no temporary file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "sprout/engine/io/files.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

namespace fs = std::filesystem;

class FileCopyTest : public testing::EngineTest {
 protected:
  // The names in the target's folder: a temporary file left behind shows here.
  std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Noise(std::size_t n) {
    std::string s(n, '\0');
    std::uint32_t x = 7;
    for (char& c : s) c = char((x = x * 1664525u + 1013904223u) >> 24);
    return s;
  }
};

const char* Name(CopyMethod m) {
  switch (m) {
    case CopyMethod::Clone:
      return "clone";
    case CopyMethod::Kernel:
      return "kernel";
    case CopyMethod::ReadWrite:
      return "read/write";
  }
  return "?";
}

TEST_F(FileCopyTest, EveryMethodCopiesEverySourceWhole) {
  // More than one slice of the kernel copy, and not a multiple of any block size.
  const std::string big = Noise((std::size_t(17) << 20) + 3);
  WriteFile(packageDir, "big.bin", big);
  WriteFile(packageDir, "one.bin", "x");
  WriteFile(packageDir, "empty.bin", "");
  struct Source {
    fs::path path;
    std::optional<std::string> bytes;  // none: only "not empty" is known
  };
  const std::vector<Source> sources = {
      {packageDir / "big.bin", big},     {packageDir / "one.bin", "x"},
      {packageDir / "empty.bin", ""},    {"/dev/null", ""},  // not a regular file
      {"/proc/self/stat", std::nullopt},                     // announces no size, yet has bytes
  };
  for (CopyMethod method : {CopyMethod::Clone, CopyMethod::Kernel, CopyMethod::ReadWrite}) {
    for (const Source& src : sources) {
      SCOPED_TRACE(std::string(Name(method)) + " " + src.path.string());
      const fs::path to = dataDir / "out" / "copy.bin";
      fs::remove_all(dataDir / "out");
      CopyProgress progress;
      CopyOptions options;
      options.best = method;
      options.progress = &progress;
      Status st = CopyFileWhole(src.path, to, options);
      ASSERT_TRUE(st.ok()) << st.message();
      const std::string got = ReadFile(to);
      if (src.bytes)
        EXPECT_TRUE(got == *src.bytes) << got.size() << " bytes";
      else
        EXPECT_FALSE(got.empty());
      EXPECT_EQ(progress.copied.load(), got.size());
      EXPECT_EQ(Names(dataDir / "out"), std::vector<std::string>{"copy.bin"});
    }
  }
}

TEST_F(FileCopyTest, AFailedCopyLeavesTheTargetAsItWas) {
  WriteFile(packageDir, "p.bin", Noise(1 << 20));
  WriteFile(packageDir, "empty.bin", "");
  WriteFile(dataDir, "old.bin", "old");
  fs::create_directories(packageDir / "folder");
  struct Case {
    const char* name;
    fs::path from;
    bool emptyIsError;
    bool stopped;
    Status::Kind kind;
    const char* says;
  };
  const Case cases[] = {
      {"missing", packageDir / "none.bin", false, false, Status::Kind::NotFound, "none.bin"},
      {"a folder", packageDir / "folder", false, false, Status::Kind::NotFound, "a folder"},
      {"empty counts as unreadable", packageDir / "empty.bin", true, false, Status::Kind::NotFound,
       "nothing read"},
      {"stopped", packageDir / "p.bin", false, true, Status::Kind::IoError, "stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyProgress progress;
    progress.stop = c.stopped;
    CopyOptions options;
    options.emptyIsError = c.emptyIsError;
    options.progress = &progress;
    Status st = CopyFileWhole(c.from, dataDir / "old.bin", options);
    EXPECT_FALSE(st.ok());
    EXPECT_EQ(st.kind(), c.kind);
    EXPECT_NE(st.message().find(c.says), std::string::npos) << st.message();
    EXPECT_EQ(ReadFile(dataDir / "old.bin"), "old");
    EXPECT_EQ(Names(dataDir), std::vector<std::string>{"old.bin"});
  }
}

TEST_F(FileCopyTest, AStopFromAnotherThreadEndsACopyInProgress) {
  // A pipe never ends until its writer closes it: only the stop can end this copy.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const fs::path from = "/proc/self/fd/" + std::to_string(fds[0]);
  CopyProgress progress;
  CopyOptions options;
  options.progress = &progress;
  Status st;
  std::thread copier([&] { st = CopyFileWhole(from, dataDir / "p.bin", options); });
  // The copy has started once the first bytes arrived; then the stop is given.
  const std::string chunk(4096, 'p');
  while (progress.copied.load() == 0) ASSERT_EQ(::write(fds[1], chunk.data(), chunk.size()), 4096);
  progress.stop = true;
  // Enough for the copier's next read to return, whatever it was blocked on (never blocking
  // here: a copier that already stopped reads no more).
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  EXPECT_GT(::write(fds[1], chunk.data(), chunk.size()), 0);
  copier.join();
  ::close(fds[1]);
  ::close(fds[0]);
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("stopped"), std::string::npos) << st.message();
  EXPECT_TRUE(Names(dataDir).empty());
}

}  // namespace
}  // namespace sprout::engine
