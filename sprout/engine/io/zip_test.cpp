#include "sprout/engine/io/zip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "sprout/authoring/zip_writer.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/engine/testing/thread_executor.h"

namespace sprout::engine {
namespace {

// The operation's outcome, with its message kept for the assertions on the reason.
bool Ok(const Status& st, std::string* error) {
  *error = st.message();
  return st.ok();
}

namespace fs = std::filesystem;

class ZipTest : public testing::EngineTest {
 protected:
  fs::path out() const { return root / "out"; }

  // Every file below `dir`, relative and '/' separated, with its content.
  static std::map<std::string, std::string> Tree(const fs::path& dir) {
    std::map<std::string, std::string> t;
    if (!fs::exists(dir)) return t;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
      std::string rel = e.path().lexically_relative(dir).generic_string();
      if (e.is_symlink())
        t[rel] = "<link>";
      else if (e.is_directory())
        t[rel + "/"] = "";
      else
        t[rel] = *engine::ReadFile(e.path());
    }
    return t;
  }
};

// An archive built with libzip directly, so entries ZipWriter::Create refuses can be made.
struct RawEntry {
  std::string name;
  std::string bytes;
  std::uint32_t unixMode = 0;  // 0: leave libzip's default
};

std::string RawArchive(const std::vector<RawEntry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  zip_source_keep(src);
  for (const RawEntry& e : entries) {
    zip_int64_t idx;
    if (e.name.back() == '/') {
      idx = zip_dir_add(za, e.name.c_str(), 0);
    } else {
      zip_source_t* s = zip_source_buffer(za, e.bytes.data(), e.bytes.size(), 0);
      idx = zip_file_add(za, e.name.c_str(), s, 0);
    }
    EXPECT_GE(idx, 0) << e.name;
    if (e.unixMode)
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                       e.unixMode << 16);
  }
  EXPECT_EQ(zip_close(za), 0);
  zip_stat_t st;
  zip_source_stat(src, &st);
  std::string out(st.size, '\0');
  zip_source_open(src);
  zip_source_read(src, out.data(), st.size);
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

TEST_F(ZipTest, RoundTripKeepsPathsCreatesDirectoriesAndOverwrites) {
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  const Zip::Entries entries = {
      {"top.txt", "top"},
      {"a/b/c/deep.bin", big},
      {"a/empty.txt", ""},
      {"emptydir/", ""},
      {"\xe4\xb8\xad/name.txt", "utf-8 name"},
  };
  fs::path archive = root / "pkg.zip";
  std::string error;
  ASSERT_TRUE(Ok(authoring::ZipWriter::Create(archive, entries), &error)) << error;

  // An older file at one of the paths is replaced, an unrelated file is kept.
  WriteFile(out(), "top.txt", "old content that is longer");
  WriteFile(out(), "keep.txt", "mine");
  std::vector<std::pair<int, int>> progress;
  ASSERT_TRUE(Ok(Zip::Extract(archive, out(),
                              [&](int d, int t) {
                                progress.push_back({d, t});
                              }),
                 &error))
      << error;
  std::map<std::string, std::string> expected = {
      {"top.txt", "top"},
      {"a/", ""},
      {"a/b/", ""},
      {"a/b/c/", ""},
      {"a/b/c/deep.bin", big},
      {"a/empty.txt", ""},
      {"emptydir/", ""},
      {"\xe4\xb8\xad/", ""},
      {"\xe4\xb8\xad/name.txt", "utf-8 name"},
      {"keep.txt", "mine"},
  };
  EXPECT_EQ(Tree(out()), expected);
  std::vector<std::pair<int, int>> steps = {{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}};
  EXPECT_EQ(progress, steps);

  // The same from memory, and through the reader.
  std::string bytes = *engine::ReadFile(archive);
  fs::remove_all(out());
  ASSERT_TRUE(Ok(Zip::ExtractFromMemory(bytes, out()), &error)) << error;
  expected.erase("keep.txt");
  EXPECT_EQ(Tree(out()), expected);

  auto reader = ZipReader::Open(bytes, &error);
  ASSERT_TRUE(reader) << error;
  std::vector<std::string> names;
  for (const auto& [n, b] : entries) names.push_back(n);
  EXPECT_EQ(reader->names(), names);
  for (const auto& [n, b] : entries) EXPECT_EQ(reader->Read(n), b) << n;
  EXPECT_FALSE(reader->Contains("nope"));
  EXPECT_EQ(reader->Read("nope", &error), std::nullopt);
  EXPECT_FALSE(error.empty());
}

TEST_F(ZipTest, UnsafeArchivesAreRefusedBeforeAnythingIsWritten) {
  // Every escape aims inside this test's own folder (next to out()), so a regression writes
  // where the test sees it and the fixture removes it.
  const std::string absolute = (root / "escaped-absolute").string();
  const std::string absoluteDeep = (root / "deep" / "escaped-absolute").string();
  const std::string linkTarget = (root / "escaped-link-target").string();
  struct Case {
    const char* what;
    RawEntry bad;
  };
  const Case cases[] = {
      {"parent segment", {"../x", "evil"}},
      {"parent segment deeper", {"a/../../x", "evil"}},
      {"parent segment that stays inside", {"a/../b", "odd"}},
      {"parent directory entry", {"../d/", ""}},
      {"absolute path", {absolute, "evil"}},
      {"absolute path deep", {absoluteDeep, "evil"}},
      {"bare parent", {"..", "evil"}},
      {"link entry", {"link", linkTarget, S_IFLNK | 0777}},
      {"link entry inside a dir", {"a/link", "..", S_IFLNK | 0777}},
      {"fifo entry", {"fifo", "", S_IFIFO | 0644}},
  };
  // Nothing but the archive may be left in the test's folder.
  auto expectNothingEscaped = [&] {
    for (const fs::path& p :
         {root / "x", root / "d", fs::path(absolute), fs::path(absoluteDeep), fs::path(linkTarget)})
      EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out());
    // A harmless entry first: it must not be written either.
    std::string bytes = RawArchive({{"first.txt", "fine"}, c.bad, {"last.txt", "fine"}});
    std::string error;
    EXPECT_FALSE(Ok(Zip::ExtractFromMemory(bytes, out()), &error));
    EXPECT_NE(error.find("refusing"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(out()));
    expectNothingEscaped();

    fs::path file = root / "bad.zip";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_FALSE(Ok(Zip::Extract(file, out()), &error));
    EXPECT_FALSE(fs::exists(out()));
    expectNothingEscaped();
  }
}

TEST_F(ZipTest, AnArchiveThatWouldNotFitOnTheDiskIsRefusedBeforeAnythingIsWritten) {
  const std::string bytes = RawArchive({{"a.txt", std::string(3000, 'a')}, {"b.txt", "b"}});
  std::uint64_t free = 2000;
  SetFreeDiskBytesForTest([&free](const fs::path&) { return free; });
  std::string error;
  EXPECT_FALSE(Ok(Zip::ExtractFromMemory(bytes, out()), &error));
  EXPECT_EQ(error, "the archive would unpack to 3001 bytes; the disk has 2000 free");
  EXPECT_FALSE(fs::exists(out()));
  free = 3001;  // exactly enough
  EXPECT_TRUE(Ok(Zip::ExtractFromMemory(bytes, out()), &error)) << error;
  EXPECT_EQ(ReadFile(out() / "a.txt"), std::string(3000, 'a'));
}

TEST_F(ZipTest, ConflictsWithTheArchiveOrTheDiskAreRefused) {
  std::string error;
  // One entry both a file and a directory.
  EXPECT_FALSE(
      Ok(Zip::ExtractFromMemory(RawArchive({{"a", "file"}, {"a/b", "under"}}), out()), &error));
  EXPECT_FALSE(fs::exists(out()));

  // A link already on disk below the target would carry the write elsewhere.
  fs::create_directories(out());
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", out() / "sub");
  EXPECT_FALSE(Ok(Zip::ExtractFromMemory(RawArchive({{"sub/x.txt", "x"}}), out()), &error));
  EXPECT_NE(error.find("link"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_empty(root / "elsewhere"));

  // A file where a directory must go, and a directory where a file must go.
  WriteFile(out(), "plain", "keep");
  EXPECT_FALSE(Ok(Zip::ExtractFromMemory(RawArchive({{"plain/x.txt", "x"}}), out()), &error));
  fs::create_directories(out() / "dir");
  EXPECT_FALSE(Ok(Zip::ExtractFromMemory(RawArchive({{"dir", "x"}}), out()), &error));
  EXPECT_EQ(*engine::ReadFile(out() / "plain"), "keep");

  // Creating refuses what extracting would refuse.
  for (const char* name : {"../x", "/x", "a/../b", "", "."})
    EXPECT_FALSE(Ok(authoring::ZipWriter::Create(root / "c.zip", {{name, "x"}}), &error)) << name;
  EXPECT_FALSE(
      Ok(authoring::ZipWriter::Create(root / "c.zip", {{"same", "1"}, {"same", "2"}}), &error));
  EXPECT_FALSE(fs::exists(root / "c.zip"));
}

TEST_F(ZipTest, CorruptArchivesFailCleanly) {
  // Incompressible, so most of the archive is compressed data.
  std::string noise(5000, '\0');
  std::uint32_t x = 12345;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  std::string good = *authoring::ZipWriter::CreateInMemory({{"a.txt", noise}, {"b/c.txt", "ccc"}});
  // Stored, so a flipped byte lands in the data and only the CRC can tell.
  std::string stored = RawArchive({{"s.txt", "stored data that is long enough to flip"}});

  std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"text", "this is not a zip archive at all"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"end record only, cut", good.substr(good.size() - 10)},
      {"garbage with a zip signature", std::string("PK\x03\x04", 4) + std::string(200, '\x7f')},
  };
  std::string flipped = good;
  flipped[flipped.size() / 3] ^= 0x55;  // inside the compressed data
  cases.push_back({"flipped compressed byte", flipped});
  std::string badCrc = stored;
  std::size_t at = badCrc.find("long enough");
  ASSERT_NE(at, std::string::npos);
  badCrc[at] = 'L';
  cases.push_back({"stored data with a bad crc", badCrc});

  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    fs::remove_all(out());
    WriteFile(out(), "s.txt", "previous");
    std::string error;
    EXPECT_FALSE(Ok(Zip::ExtractFromMemory(bytes, out()), &error));
    EXPECT_FALSE(error.empty());
    // A file whose new content failed to unpack keeps its old content.
    EXPECT_EQ(*engine::ReadFile(out() / "s.txt"), "previous");

    fs::path file = root / "corrupt.zip";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_FALSE(Ok(Zip::Extract(file, out()), &error));

    // The reader either refuses the archive or fails on the damaged entry.
    if (auto reader = ZipReader::Open(bytes, &error)) {
      int failed = 0;
      for (const std::string& n : reader->names()) failed += !reader->Read(n).has_value();
      EXPECT_GE(failed, 1);
    }
  }
  std::string error;
  EXPECT_FALSE(Ok(Zip::Extract(root / "missing.zip", out()), &error));
  EXPECT_NE(error.find("missing.zip"), std::string::npos);
}

TEST_F(ZipTest, DamagedBytesAnywhereNeverCrash) {
  std::string good = *authoring::ZipWriter::CreateInMemory(
      {{"one.txt", std::string(3000, 'x')}, {"dir/two.bin", std::string(100, '\x01')}, {"d/", ""}});
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (unsigned char flip : {0x01, 0x80, 0xff}) {
      std::string bytes = good;
      bytes[i] = static_cast<char>(bytes[i] ^ flip);
      if (auto reader = ZipReader::Open(bytes))
        for (const std::string& n : reader->names()) (void)reader->Read(n);
    }
  }
  for (std::size_t len = 0; len < good.size(); len += 7)
    EXPECT_FALSE(ZipReader::Open(good.substr(0, len)));
}

TEST_F(ZipTest, CreateFromDirectoryIsDeterministicAndSorted) {
  fs::path src = root / "src";
  WriteFile(src, "z.txt", "last");
  WriteFile(src, "a/inner.txt", "inner");
  WriteFile(src, "m.txt", "middle");
  fs::create_directories(src / "hollow");
  fs::path one = root / "one.zip", two = root / "two.zip";
  std::string error;
  ASSERT_TRUE(Ok(authoring::ZipWriter::CreateFromDirectory(one, src), &error)) << error;

  // Different file times and another time zone give the same bytes.
  fs::last_write_time(src / "m.txt", fs::last_write_time(src / "m.txt") - std::chrono::hours(50));
  const char* oldTz = std::getenv("TZ");
  std::string savedTz = oldTz ? oldTz : "";
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  ASSERT_TRUE(Ok(authoring::ZipWriter::CreateFromDirectory(two, src), &error)) << error;
  if (oldTz)
    setenv("TZ", savedTz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_EQ(engine::ReadFile(one), engine::ReadFile(two));

  auto reader = ZipReader::Open(*engine::ReadFile(one));
  ASSERT_TRUE(reader);
  std::vector<std::string> names = {"a/inner.txt", "hollow/", "m.txt", "z.txt"};
  EXPECT_EQ(reader->names(), names);
  EXPECT_EQ(reader->Read("a/inner.txt"), "inner");

  // An archive written inside the directory it packs does not contain itself.
  ASSERT_TRUE(Ok(authoring::ZipWriter::CreateFromDirectory(src / "self.zip", src), &error))
      << error;
  ASSERT_TRUE(Ok(authoring::ZipWriter::CreateFromDirectory(src / "self.zip", src), &error))
      << error;
  EXPECT_FALSE(ZipReader::Open(*engine::ReadFile(src / "self.zip"))->Contains("self.zip"));

  // An empty directory makes an empty, valid archive.
  fs::create_directories(root / "nothing");
  ASSERT_TRUE(
      Ok(authoring::ZipWriter::CreateFromDirectory(root / "empty.zip", root / "nothing"), &error))
      << error;
  EXPECT_TRUE(Ok(Zip::Extract(root / "empty.zip", out()), &error)) << error;
  EXPECT_TRUE(ZipReader::Open(*engine::ReadFile(root / "empty.zip"))->names().empty());
}

}  // namespace
}  // namespace sprout::engine

namespace sprout::engine {
namespace {

class ZipLimitsTest : public testing::EngineTest {
 protected:
  fs::path out() const { return root / "out"; }

  // Enough bytes and entries to use every worker.
  static Zip::Entries ManyEntries() {
    Zip::Entries entries;
    for (int i = 0; i < 400; ++i) {
      std::string body(20000 + i * 37, '\0');
      for (std::size_t k = 0; k < body.size(); ++k) body[k] = char((k * 131 + i * 7) % 251);
      entries.push_back({"d" + std::to_string(i % 13) + "/f" + std::to_string(i) + ".bin", body});
    }
    return entries;
  }
};

TEST_F(ZipLimitsTest, ManyEntriesUnpackInParallelByteExactAndAFailureFailsTheWhole) {
  const Zip::Entries entries = ManyEntries();
  ASSERT_TRUE(authoring::ZipWriter::Create(root / "many.zip", entries));
  std::vector<int> seen;
  Status st =
      Zip::Extract(root / "many.zip", out(), [&](int done, int total) { seen.push_back(done); });
  ASSERT_TRUE(st) << st.message();
  for (const auto& [name, body] : entries) ASSERT_EQ(ReadFile(out() / name), body) << name;
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), int(entries.size()));
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  // One damaged entry in the middle (its CRC no longer matches) fails the unpack as a whole.
  std::string bytes = ReadFile(root / "many.zip");
  std::string needle = "d5/f200.bin";
  std::size_t at = bytes.find(needle);  // the local header; its data follows the name
  ASSERT_NE(at, std::string::npos);
  bytes[at + needle.size() + 40] ^= 0x5a;
  fs::remove_all(out());
  st = Zip::ExtractFromMemory(bytes, out());
  EXPECT_FALSE(st);
  EXPECT_EQ(st.kind(), Status::Kind::Corrupt) << st.message();
}

// Extractions that are themselves jobs and take every thread there is: their helpers can get no
// worker until they end, and none of them waits for one. Then from the main thread, where the
// helpers run on the embedder's threads.
TEST_F(ZipLimitsTest, ExtractionOnEveryThreadOfASmallPoolNeverWaitsForAHelper) {
  const Zip::Entries entries = ManyEntries();
  ASSERT_TRUE(authoring::ZipWriter::Create(root / "many.zip", entries));
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    testing::ThreadExecutor executor(threads);
    struct Detach {
      ~Detach() { ThreadPool::Shared().UseExecutor(nullptr); }
    } detach;
    ThreadPool::Shared().UseExecutor(&executor);
    std::vector<std::shared_ptr<ThreadPool::Job>> jobs;
    std::vector<Status> results(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t)
      jobs.push_back(ThreadPool::Shared().Submit([this, t, &results] {
        results[std::size_t(t)] =
            Zip::Extract(root / "many.zip", out() / std::to_string(t), {}, Zip::Flush::Later);
      }));
    ASSERT_TRUE(RunUntil(
        [&] { return std::all_of(jobs.begin(), jobs.end(), [](auto& j) { return j->done(); }); },
        120));
    for (int t = 0; t < threads; ++t) {
      ASSERT_TRUE(results[std::size_t(t)]) << results[std::size_t(t)].message();
      for (const auto& [name, body] : entries)
        ASSERT_EQ(ReadFile(out() / std::to_string(t) / name), body) << name;
    }

    const int before = executor.posted();
    fs::remove_all(out());
    Status st = Zip::Extract(root / "many.zip", out(), {}, Zip::Flush::Later);
    ASSERT_TRUE(st) << st.message();
    for (const auto& [name, body] : entries) ASSERT_EQ(ReadFile(out() / name), body) << name;
    EXPECT_GT(executor.posted(), before);  // the helpers were the embedder's
    fs::remove_all(out());
  }
}

TEST_F(ZipLimitsTest, AnArchiveThatWouldUnpackFarBeyondItsSizeIsRefusedBeforeWriting) {
  // 80 MB of zeros deflate to well under a megabyte: far more than the allowed expansion.
  Zip::Entries bomb = {{"small.txt", "fine"}, {"zeros.bin", std::string(80u << 20, '\0')}};
  auto bytes = authoring::ZipWriter::CreateInMemory(bomb);
  ASSERT_TRUE(bytes);
  ASSERT_LT(bytes->size(), Zip::kMinUnpackBudget / Zip::kMaxExpansion);
  Status st = Zip::ExtractFromMemory(*bytes, out());
  EXPECT_FALSE(st);
  EXPECT_EQ(st.kind(), Status::Kind::TooLarge) << st.message();
  EXPECT_FALSE(fs::exists(out() / "small.txt"));
  EXPECT_FALSE(fs::exists(out() / "zeros.bin"));
}

}  // namespace
}  // namespace sprout::engine
