/*
 * Runs the built-in package extraction end to end against small packages made for each test. A
 * test writes a config and packages into packageDir, starts InitGame or InitSubApp on the
 * fixture's service, and steps frames until the completion call is recorded. It then checks the
 * files in the data directory, the preferences that mark an extraction, the progress values and
 * the log. A failed unpack completes too, so tests of failures look at the missing list and
 * preference, not at the call. The last tests drive CopyFile directly, including one stopped
 * halfway.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <set>

#include "sprout/authoring/zip_writer.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/update/hot_update_and_download.h"
#include "sprout/update/update_test_fixture.h"

namespace sprout::testing {
namespace {

namespace fs = std::filesystem;
using sprout::engine::PlayerPrefs;

class BuiltInExtractionTest : public UpdateTest {
 protected:
  // Config sets resVersion 5, the number MiniVersion must equal, with mainapp.txt in place, for a
  // later start to skip unpacking.
  void SetUp() override {
    UpdateTest::SetUp();
    Config(R"({"resVersion":5,"wrapVersion":3})");
  }

  // A failed ASSERT in a void helper leaves only the helper; the calling test carries on and fails
  // again at its own checks.
  void PackageZip(const std::string& name, const engine::Zip::Entries& entries) {
    ASSERT_TRUE(authoring::ZipWriter::Create(packageDir / name, entries));
  }
  // A successful extraction writes this list as it is, without comparing its digests with the
  // unpacked files, so short ones do here. Only the check after a failed extraction reads them.
  void MainAppPackage() {
    WriteFile(packageDir, "mainapp.txt", "mainapp/a.assetpk|0123\nmainapp/b.bin|4567\n");
    PackageZip("bytes.zip", {{"bytes/logic.so", "code"}});
    PackageZip("mainapp.zip", {{"mainapp/a.assetpk", "A"}, {"mainapp/b.bin", "B"}});
    PackageZip("mainappraw.zip", {{"mainappraw/r.png", "R"}});
  }
  // True means only that the launch went on, since a failed unpack completes as well. A completion
  // recorded earlier ends the wait at once, so a test that runs this twice clears calls in
  // between.
  bool RunInitGame() {
    Service()->InitGame();
    return RunUntil([&] { return Count("complete mainapp") > 0; });
  }
  // rfind from position 0 can match only at the start of the text. Used for messages whose tail,
  // such as an error text, is not fixed.
  bool LoggedPrefix(const std::string& prefix) const {
    for (const auto& l : logs())
      if (l.text.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // Completion arrives even when apps were skipped or failed, so callers check files and
  // preferences for the outcome.
  bool RunInitSubApp() {
    Service()->InitSubApp();
    return RunUntil([&] { return Count("complete AllSubApp") > 0; });
  }
};

TEST_F(BuiltInExtractionTest, FirstRunUnpacksTheThreePackagesThenWritesTheList) {
  MainAppPackage();
  ASSERT_TRUE(RunInitGame());
  EXPECT_EQ(Data("bytes/logic.so"), "code");
  EXPECT_EQ(Data("mainapp/a.assetpk"), "A");
  EXPECT_EQ(Data("mainappraw/r.png"), "R");
  EXPECT_EQ(Data("mainapp.txt"), ReadFile(packageDir / "mainapp.txt"));
  // The copies in the data directory are only a step on the way: each is deleted after its unpack.
  for (const char* zip : {"bytes.zip", "mainapp.zip", "mainappraw.zip"})
    EXPECT_FALSE(Exists(zip)) << zip;
  EXPECT_EQ(PlayerPrefs::GetInt("MiniVersion"), 5);
  // The whole vector is compared, so a second completion or a failure call would show.
  EXPECT_EQ(calls, (std::vector<std::string>{"complete mainapp"}));
  EXPECT_LOGGED("CopyFile: " + packageDir.string() + "/bytes.zip");
  EXPECT_LOGGED("CopyFile: " + packageDir.string() + "/mainappraw.zip");
}

TEST_F(BuiltInExtractionTest, SecondStartWithSameVersionTouchesNothing) {
  MainAppPackage();
  ASSERT_TRUE(RunInitGame());
  // Content that differs from the package's "A", so another unpack would be seen.
  WriteFile(dataDir, "mainapp/a.assetpk", "updated later");
  calls.clear();
  Service()->InitGame();
  // No frame has run since InitGame: with the list present and MiniVersion 5 equal to resVersion
  // 5, the task completes before it first waits.
  EXPECT_EQ(calls, (std::vector<std::string>{"complete mainapp"}));  // at once
  // Gives an unpack started by mistake the time to overwrite the file.
  RunFrames(5);
  EXPECT_EQ(Data("mainapp/a.assetpk"), "updated later");
}

TEST_F(BuiltInExtractionTest, NewBuildUnpacksAgainAndKeepsDownloadedFiles) {
  MainAppPackage();
  ASSERT_TRUE(RunInitGame());
  WriteFile(dataDir, "mainapp/a.assetpk", "old");
  WriteFile(dataDir, "mainapp/downloaded.bin", "D");
  // 6 no longer equals the stored MiniVersion 5, so the packages are unpacked over the existing
  // tree. Files named in them are overwritten; others, such as downloaded.bin, are left alone.
  Config(R"({"resVersion":6})");
  calls.clear();
  ASSERT_TRUE(RunInitGame());
  EXPECT_EQ(Data("mainapp/a.assetpk"), "A");
  EXPECT_EQ(Data("mainapp/downloaded.bin"), "D");
  EXPECT_EQ(PlayerPrefs::GetInt("MiniVersion"), 6);
}

TEST_F(BuiltInExtractionTest, MissingLocalListExtractsDespiteMatchingVersion) {
  MainAppPackage();
  // The preference alone is not enough: without mainapp.txt in the data directory the early return
  // is not taken.
  PlayerPrefs::SetInt("MiniVersion", 5);
  ASSERT_TRUE(RunInitGame());
  EXPECT_TRUE(Exists("mainapp/b.bin"));
  EXPECT_TRUE(Exists("mainapp.txt"));
}

TEST_F(BuiltInExtractionTest, UnreadablePackageListStopsSilently) {
  PackageZip("mainapp.zip", {{"mainapp/a.assetpk", "A"}});
  Service()->InitGame();
  // When the list request fails, the task logs and ends with neither OnComplete nor OnFail, so the
  // log line is the only thing to wait for.
  ASSERT_TRUE(
      RunUntil([&] { return LoggedPrefix("InitGame: cannot read " + packageDir.string()); }));
  RunFrames(10);
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(Exists("mainapp"));
  EXPECT_FALSE(Exists("mainapp.txt"));
  EXPECT_FALSE(PlayerPrefs::HasKey("MiniVersion"));
}

TEST_F(BuiltInExtractionTest, PackageEntryOutsideTheDataDirectoryIsRefused) {
  WriteFile(packageDir, "mainapp.txt", "mainapp/a.assetpk|0123\n");
  PackageZip("bytes.zip", {{"bytes/logic.so", "code"}});
  // Built by hand: authoring::ZipWriter::Create refuses such names.
  std::string evil =
      *authoring::ZipWriter::CreateInMemory({{"mainapp/a.assetpk", "A"}, {"mainapp/zz", "Z"}});
  // Of the same length, so the archive stays whole: one level up from D, which is inside this
  // test's folder, so an escape lands where the test sees it and the fixture removes it.
  ASSERT_EQ(dataDir.parent_path(), root);
  // A zip stores each name twice, in the entry's local header and in the central directory, so
  // every occurrence is replaced to keep the two in agreement.
  std::size_t at = evil.find("mainapp/zz");
  while (at != std::string::npos) {
    evil.replace(at, 10, "../zzzzzzz");
    at = evil.find("mainapp/zz");
  }
  WriteFile(packageDir, "mainapp.zip", evil);
  PackageZip("mainappraw.zip", {{"mainappraw/r.png", "R"}});
  ASSERT_TRUE(RunInitGame());
  EXPECT_FALSE(fs::exists(root / "zzzzzzz"));
  EXPECT_FALSE(Exists("mainapp/a.assetpk"));  // refused as a whole
  // One refused package does not undo or stop the others.
  EXPECT_EQ(Data("bytes/logic.so"), "code");
  EXPECT_TRUE(LoggedPrefix("Extract fail: " + dataDir.string() + "/mainapp.zip"));
}

TEST_F(BuiltInExtractionTest, PackageEntryNamingOneOfTheAppsOwnFilesIsRefused) {
  WriteFile(packageDir, "mainapp.txt", "mainapp/a.assetpk|0123\n");
  PackageZip("bytes.zip", {{"bytes/logic.so", "code"}});
  PackageZip("mainapp.zip", {{"mainapp/a.assetpk", "A"}, {"prefs.json", "{\"evil\": 1}"}});
  PackageZip("mainappraw.zip", {{"mainappraw/r.png", "R"}});
  ASSERT_TRUE(RunInitGame());
  // Compares the content rather than testing for absence, since the app may have a prefs.json of
  // its own there.
  EXPECT_NE(Data("prefs.json"), "{\"evil\": 1}");
  EXPECT_FALSE(Exists("mainapp/a.assetpk"));  // refused as a whole
  EXPECT_FALSE(Exists("mainapp.txt"));
  EXPECT_TRUE(LoggedPrefix("Extract fail: " + dataDir.string() + "/mainapp.zip"));
}

TEST_F(BuiltInExtractionTest, AFailedUnpackIsNotMarkedExtractedAndTheNextStartTriesAgain) {
  struct Case {
    const char* name;
    const char* package;
    std::optional<std::string> bytes;  // none: the package is missing
  };
  // Each case fails at a different point: "corrupt" is copied but cannot be unpacked, "missing"
  // cannot be copied, and "empty" is refused by the copy because emptyIsError is set on Android.
  const std::vector<Case> cases = {
      {"corrupt", "mainapp.zip", "not a zip"},
      {"missing", "bytes.zip", std::nullopt},
      {"empty", "mainappraw.zip", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    MainAppPackage();
    if (c.bytes)
      WriteFile(packageDir, c.package, *c.bytes);
    else
      fs::remove(packageDir / c.package);
    ASSERT_TRUE(RunInitGame());  // the launch goes on with what is there
    EXPECT_FALSE(Service()->mainAppExtraction());
    // The list is written only after all three packages succeed, so one bad package is enough to
    // keep it away.
    EXPECT_FALSE(Exists("mainapp.txt"));
    EXPECT_FALSE(PlayerPrefs::HasKey("MiniVersion"));
    // The next start, with the package repaired (a reinstall), unpacks again and completes.
    MainAppPackage();
    // Without this the completion of the failed run would end the next wait immediately.
    calls.clear();
    ASSERT_TRUE(RunInitGame());
    EXPECT_TRUE(Service()->mainAppExtraction()) << Service()->mainAppExtraction().message();
    EXPECT_EQ(Data("mainapp/a.assetpk"), "A");
    EXPECT_EQ(Data("mainapp.txt"), ReadFile(packageDir / "mainapp.txt"));
    EXPECT_EQ(PlayerPrefs::GetInt("MiniVersion"), 5);
    // Gives the next case a fresh fixture within the same test. The framework's own TearDown pairs
    // with the last SetUp.
    TearDown();
    SetUp();
  }
}

class SubAppExtractionTest : public BuiltInExtractionTest {
 protected:
  // The list is staged and renamed without its digest being checked, so content can vary while the
  // list stays the same.
  void SubAppPackage(const std::string& app, const std::string& content = "S") {
    WriteFile(packageDir, app + ".txt", app + "/s.bin|abcd\n");
    PackageZip(app + ".zip", {{app + "/s.bin", content}});
  }
};

TEST_F(SubAppExtractionTest, ThreeLocalSubAppsReportHalfStepsThenComplete) {
  Config(
      R"({"resVersion":5,"androidLocalPro":"a,b,c","subappName":["a","b","c"],"subappVersion":[1,2,3]})");
  for (const char* app : {"a", "b", "c"}) SubAppPackage(app);
  ASSERT_TRUE(RunInitSubApp());
  ASSERT_EQ(progress.size(), 3u);
  // Progress is (i + 0.5) / n: with n = 3 that gives 0.5/3 = 1/6, 1.5/3 = 0.5 and 2.5/3 = 5/6.
  EXPECT_FLOAT_EQ(progress[0], 1.0f / 6);
  EXPECT_FLOAT_EQ(progress[1], 0.5f);
  EXPECT_FLOAT_EQ(progress[2], 5.0f / 6);
  EXPECT_EQ(calls.back(), "complete AllSubApp");
  for (const char* app : {"a", "b", "c"}) {
    EXPECT_EQ(Data(std::string(app) + "/s.bin"), "S");
    EXPECT_EQ(Data(std::string(app) + ".txt"), ReadFile(packageDir / (std::string(app) + ".txt")));
    EXPECT_FALSE(Exists(std::string(app) + ".zip"));
  }
  EXPECT_EQ(PlayerPrefs::GetInt("install_app_b"), 2);
  EXPECT_EQ(PlayerPrefs::GetInt("install_app_c"), 3);
  EXPECT_EQ(PlayerPrefs::GetInt("SubAppMiniVersion"), 5);
  EXPECT_LOGGED("####Extract: OnExtractSubAppResource");
  EXPECT_LOGGED("start copy sub app" + packageDir.string() + "/a.zip");
}

TEST_F(SubAppExtractionTest, OnlyTheAppThatNeedsUnpackingReports) {
  Config(R"({"androidLocalPro":"a,b,c","subappName":["a","b","c"],"subappVersion":[1,2,3]})");
  for (const char* app : {"a", "b", "c"}) SubAppPackage(app);
  // Both marks are needed. A preference that differs from the built-in version would get the app
  // deleted first, and a missing list would get it unpacked.
  for (const char* app : {"a", "c"}) {
    WriteFile(dataDir, std::string(app) + ".txt", "present");
    PlayerPrefs::SetInt(std::string("install_app_") + app, app[0] == 'a' ? 1 : 3);
  }
  ASSERT_TRUE(RunInitSubApp());
  ASSERT_EQ(progress.size(), 1u);
  // Skipped apps still count in n and keep their index: "b" is i = 1 of 3, so it reports 1.5/3.
  EXPECT_FLOAT_EQ(progress[0], 0.5f);
  EXPECT_EQ(Data("a.txt"), "present");
}

TEST_F(SubAppExtractionTest, StaleSubAppIsDeletedAndUnpackedAgain) {
  Config(R"({"androidLocalPro":"a","subappName":["a","z"],"subappVersion":[4,0]})");
  SubAppPackage("a", "fresh");
  WriteFile(dataDir, "a.txt", "old list");
  WriteFile(dataDir, "a/old.bin", "old");
  // 3 differs from the built-in version 4, so DeleteApp removes the app and its list; the missing
  // list then lets the loop unpack it again.
  PlayerPrefs::SetInt("install_app_a", 3);
  WriteFile(dataDir, "z.txt", "z");  // not built in, version 0 == absent preference: kept
  ASSERT_TRUE(RunInitSubApp());
  EXPECT_FALSE(Exists("a/old.bin"));
  EXPECT_EQ(Data("a/s.bin"), "fresh");
  EXPECT_EQ(PlayerPrefs::GetInt("install_app_a"), 4);
  EXPECT_TRUE(Exists("z.txt"));
}

TEST_F(SubAppExtractionTest, EmptyLocalNamesOnlyComplete) {
  Config(R"({"androidLocalPro":""})");
  ASSERT_TRUE(RunInitSubApp());
  EXPECT_EQ(calls, (std::vector<std::string>{"complete AllSubApp"}));
}

TEST_F(SubAppExtractionTest, NamesThatAreNotSingleSegmentsAreSkippedAndWriteNothing) {
  // The raw string keeps both backslashes and JSON reads them as one, so the name tested is a\b.
  Config(R"({"androidLocalPro":"../outside,a\\b,..,ok","subappName":["../outside","ok"],)"
         R"("subappVersion":[1,1]})");
  // What an unchecked "../outside" would read, next to the package and data directories.
  WriteFile(root, "outside.txt", "outside/s.bin|abcd\n");
  ASSERT_TRUE(authoring::ZipWriter::Create(root / "outside.zip", {{"outside/s.bin", "S"}}));
  SubAppPackage("ok");
  auto entries = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root)) names.insert(e.path().filename().string());
    return names;
  };
  const auto before = entries();
  ASSERT_TRUE(RunInitSubApp());
  // Covers deletion as well as writing: "../outside" has version 1 but no preference, so it
  // reaches DeleteApp, and outside.txt and outside.zip must survive that.
  EXPECT_EQ(entries(), before);
  EXPECT_FALSE(Exists("outside"));
  EXPECT_EQ(Data("ok/s.bin"), "S");
  // "ok" has index 3 of 4, so it reports 3.5/4 = 0.875, which a float holds exactly and == can
  // compare.
  EXPECT_EQ(progress, (std::vector<float>{3.5f / 4}));  // only "ok", the fourth name, reports
  EXPECT_FALSE(PlayerPrefs::HasKey("install_app_../outside"));
  EXPECT_EQ(PlayerPrefs::GetInt("install_app_ok"), 1);
  EXPECT_LOGGED("InitSubApp: not an app name: \"../outside\"");
  EXPECT_LOGGED("InitSubApp: not an app name: \"a\\b\"");
  EXPECT_LOGGED("InitSubApp: not an app name: \"..\"");
}

TEST_F(SubAppExtractionTest, AppWhosePackageCannotBeUnpackedIsNotMarkedExtracted) {
  Config(R"({"androidLocalPro":"a"})");
  WriteFile(packageDir, "a.txt", "a/s.bin|abcd\n");
  WriteFile(packageDir, "a.zip", "not a zip");
  ASSERT_TRUE(RunInitSubApp());
  EXPECT_FALSE(Exists("a.txt"));  // the next start tries again
  EXPECT_FALSE(Exists("a.txt_"));
  // The step is reported whether or not the unpack succeeded.
  EXPECT_EQ(progress.size(), 1u);
}

TEST_F(SubAppExtractionTest, AppWhosePackageIsMissingDoesNotGetItsList) {
  Config(R"({"androidLocalPro":"a"})");
  WriteFile(packageDir, "a.txt", "a/s.bin|abcd\n");
  // The list is readable and already staged as a.txt_ when the package turns out to be missing, so
  // the staged file has to be removed again.
  ASSERT_TRUE(RunInitSubApp());
  EXPECT_FALSE(Exists("a.txt"));
  EXPECT_FALSE(Exists("a.txt_"));
}

TEST_F(BuiltInExtractionTest, IosCopiesThePackageWithoutMetaFilesAndBundleManifests) {
  engine::Application::settings().platform = engine::RuntimePlatform::IPhonePlayer;
  Config(R"({"resVersion":5,"iosLocalPro":"a","subappName":["a","b"],"subappVersion":[7,8]})");
  // Kept because it carries its directory's name; x.assetpk.manifest does not end in
  // "mainapp.manifest" and is dropped.
  WriteFile(packageDir, "mainapp/mainapp.manifest", "m");
  WriteFile(packageDir, "mainapp/x.assetpk", "x");
  WriteFile(packageDir, "mainapp/x.assetpk.manifest", "xm");
  WriteFile(packageDir, "mainapp/x.assetpk.meta", "meta");
  WriteFile(packageDir, "a/deep/y.bin", "y");
  ASSERT_TRUE(RunInitGame());
  EXPECT_TRUE(Exists("mainapp/mainapp.manifest"));
  EXPECT_TRUE(Exists("mainapp/x.assetpk"));
  EXPECT_FALSE(Exists("mainapp/x.assetpk.manifest"));
  EXPECT_FALSE(Exists("mainapp/x.assetpk.meta"));
  EXPECT_EQ(Data("a/deep/y.bin"), "y");
  EXPECT_EQ(PlayerPrefs::GetInt("install_app_a"), 7);
  // Only apps named in iosLocalPro get their version recorded, and "b" is not among them.
  EXPECT_FALSE(PlayerPrefs::HasKey("install_app_b"));
  EXPECT_EQ(PlayerPrefs::GetInt("MiniVersion"), 5);
}

// On Android the package on the device path is copied whole by one job on a worker (the frame
// only waits for it); an empty package counts as unreadable, and a failed copy leaves nothing.
TEST_F(BuiltInExtractionTest, AndroidCopyIsWrittenByAWorkerWholeAndInOrder) {
  std::string big(20 << 20, '\0');
  std::uint32_t x = 12345;
  // A linear congruential generator whose unsigned arithmetic wraps; the top byte is used because
  // the low bits repeat soon. Pieces lost or swapped in the 20 MiB would change the content.
  for (char& c : big) c = char((x = x * 1664525u + 1013904223u) >> 24);
  WriteFile(packageDir, "big.bin", big);
  WriteFile(packageDir, "empty.bin", "");
  std::atomic<int> onMain{0}, onWorker{0};
  // Only counts which thread writes: returning false lets the write go ahead. The counters are
  // atomic because the hook is called from workers.
  engine::SetWriteFaultForTest([&](const fs::path&) {
    (engine::Log::OnMainThread() ? onMain : onWorker)++;
    return false;
  });
  struct Case {
    const char* name;
    bool copied;
  };
  auto* s = Service();
  for (const Case& c :
       {Case{"big.bin", true}, Case{"empty.bin", false}, Case{"missing.bin", false}}) {
    SCOPED_TRACE(c.name);
    auto h = s->StartCoroutine(
        s->CopyFile((packageDir / c.name).string(), (dataDir / "x" / c.name).string()));
    ASSERT_TRUE(RunUntil([&] { return h.IsDone(); }, 30));
    const engine::Status* st = h.Result<engine::Status>();
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->ok(), c.copied) << st->message();
    EXPECT_EQ(Exists(std::string("x/") + c.name), c.copied);
  }
  // The hook refers to this test's local counters, so it must not outlive them.
  engine::SetWriteFaultForTest(nullptr);
  // Not EXPECT_EQ, which would print 20 MiB on a mismatch.
  EXPECT_TRUE(Data("x/big.bin") == big);
  // One write for all three cases: the big file is not written piece by piece per frame, and the
  // empty and missing ones never get as far as writing.
  EXPECT_EQ(onWorker.load(), 1);
  EXPECT_EQ(onMain.load(), 0);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dataDir / "x"))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"big.bin"});  // no temporary file either
}

// Cancelling while a package is being copied stops the copy: nothing is put in place.
// The package here is a pipe that only ends when the test closes it, so a copy that went on
// would end and place its file.
TEST_F(BuiltInExtractionTest, StoppingTheWaitingTaskStopsTheCopy) {
  engine::ThreadPool::Shared().SetFrameSynchronous(true);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto* s = Service();
  // The /proc path lets a copy that takes file names open the pipe's read end.
  auto h = s->StartCoroutine(
      s->CopyFile("/proc/self/fd/" + std::to_string(fds[0]), (dataDir / "x/p.bin").string()));
  // The copier has the pipe open once it read what was written.
  const std::string chunk(4096, 'p');
  ASSERT_EQ(::write(fds[1], chunk.data(), chunk.size()), 4096);
  // (No frame meanwhile: a frame-synchronous frame would wait for the copy.)
  for (int unread = 1; unread > 0;) ASSERT_EQ(::ioctl(fds[0], FIONREAD, &unread), 0);
  s->CancelDownload();  // stops every task of the service, the copy's own among them
  EXPECT_FALSE(h.IsRunning());
  // Keeps the next write from hanging the test should the pipe be full.
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  // Ending the task set the copy's stop flag, but a worker blocked in read cannot look at it;
  // these bytes wake it. The job shares ownership of the flag, which therefore outlives the task.
  EXPECT_GT(::write(fds[1], chunk.data(), chunk.size()), 0);  // its next read returns
  ::close(fds[1]);
  // The job must be over before the checks, or a missing file could simply mean that it was not
  // placed yet.
  engine::ThreadPool::Shared().WaitForFrameSynchronousJobs();
  ::close(fds[0]);
  EXPECT_FALSE(Exists("x/p.bin"));
  // The directory itself exists because CopyFile creates the target's parent before it starts
  // copying.
  EXPECT_TRUE(fs::is_empty(dataDir / "x"));  // no temporary file either
}

TEST_F(BuiltInExtractionTest, CopyFileOffAndroidCopiesWhatExists) {
  engine::Application::settings().platform = engine::RuntimePlatform::LinuxPlayer;
  WriteFile(packageDir, "f.bin", "F");
  auto* s = Service();
  auto h1 = s->StartCoroutine(
      s->CopyFile((packageDir / "f.bin").string(), (dataDir / "x/f.bin").string()));
  // The missing source runs alongside the good one: its failure must neither leave a file nor
  // disturb the other copy.
  auto h2 =
      s->StartCoroutine(s->CopyFile((packageDir / "none").string(), (dataDir / "x/none").string()));
  ASSERT_TRUE(RunUntil([&] { return h1.IsDone() && h2.IsDone(); }));
  EXPECT_EQ(Data("x/f.bin"), "F");
  EXPECT_FALSE(Exists("x/none"));
}

}  // namespace
}  // namespace sprout::testing
