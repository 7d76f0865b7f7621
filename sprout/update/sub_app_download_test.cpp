/*
 * Runs whole sub-app downloads against scripted web responses and a test folder, then checks what
 * ends up installed and reported. A typical test publishes an app's list and packages, starts a
 * foreground download or a background queue on the service, and pumps frames until a recorded
 * callback such as "complete game" or "backfail pre" shows up. Outcomes are read from the files
 * below the data directory, the recorded calls and progress, the events sent, the requests counted
 * and the lines logged. Responses are set up before the call that starts the work, because a
 * started task runs at once up to its first wait. The last groups cover interrupted installs and
 * the rule that foreground and background work exclude one another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "sprout/authoring/zip_writer.h"
#include "sprout/engine/core/clock.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/update/hot_update_and_download.h"
#include "sprout/update/update_test_fixture.h"

namespace sprout::testing {
namespace {

namespace fs = std::filesystem;

// The version the apps are published under and asked for. The configuration text in
// ADownloadedAppSurvivesTheNextStart spells the same 2 out by hand, so the two have to change
// together.
constexpr int kVersion = 2;

// Adds sub-app publishing and request counting to the file update fixture. Reports are checked
// through the text in `calls`, so a test that replaces a callback slot either pushes the same text
// itself or goes without that record.
class SubAppDownloadTest : public FileUpdateTest {
 protected:
  // A sub-app on the CDN under version 2: its list and the packages asked for.
  void PublishApp(const std::string& app, bool bytes, bool ab, bool raw) {
    ServeProbe(app, kVersion);
    // The list names this one file whichever packages are served and whatever prefix a queue
    // unpacks them under. The download checks the list's form and signature, so a test may leave
    // packages out without writing a list of its own.
    ServeList(app, app + "/x.assetpk|" + engine::Md5::OfBytes("X") + "\n", kVersion);
    // The code package unpacks into a shared bytes folder instead of the app's own, and the
    // background gives it no prefix.
    if (bytes) ServeZip(app + "bytes.zip", {{"bytes/" + app + ".so", "code"}}, true, kVersion);
    if (ab) ServeZip(app + ".zip", {{app + "/x.assetpk", "X"}}, true, kVersion);
    if (raw) ServeZip(app + "raw.zip", {{app + "/r.png", "R"}}, true, kVersion);
  }
  // Also true at once when the call was recorded earlier. A loop that waits for the same text
  // twice has to clear `calls` between its passes, or the second wait proves nothing.
  bool WaitFor(const std::string& call, double limit = 20) {
    return RunUntil([&] { return Count(call) > 0; }, limit);
  }
  // Entries differ by name alone, and names in order are what the service compares to recognise a
  // queue it is already working on.
  static std::vector<SubAppConfig> Queue(std::initializer_list<const char*> names) {
    std::vector<SubAppConfig> q;
    for (const char* n : names) q.emplace_back(n, kVersion);
    return q;
  }
  // Counts fetches of the main package itself. Tests rely on the description, at the same address
  // plus ".txt", not being included: they expect 0 here after a description was asked for and
  // refused.
  static int ZipRequests(const std::string& app) {
    return FakeWeb::CountRequests(Root(kVersion) + app + ".zip");
  }
  // Matches by the start of a name, so "/game" would count "/gameraw.zip" too. That makes it fit
  // for showing that nothing at all was asked for an app, whether list, description or package.
  static int RequestsFor(const std::string& app) {
    int n = 0;
    for (const auto& r : FakeWeb::requests()) n += r.url.find("/" + app) != std::string::npos;
    return n;
  }
  // A fresh device, for the next case of a loop.
  void StartOver() {
    // Clearing `calls` matters as much as the new folder: a "fail game" left over from the
    // previous case would satisfy the next wait immediately. Responses, settings and the service
    // pointer have to be set up again afterwards.
    TearDown();
    SetUp();
    calls.clear();
  }
  // "game" (whose package arrives as `package` says) and "pre", the app a queue names.
  void PublishGameAndPre(FakeResponse package) {
    PublishApp("game", false, true, false);
    PublishApp("pre", false, true, false);
    // Has to follow PublishApp, whose response for the same address it replaces.
    FakeWeb::Respond(Root(kVersion) + "game.zip", std::move(package));
    // A 404 means the package has no description, so the replaced bytes are not held against the
    // digest or size published a moment ago; the service's own download cap limits them instead.
    FakeWeb::Respond(Root(kVersion) + "game.zip.txt", FakeResponse::Status(404));
  }
  // Holds the same file as the main package PublishApp serves for "game", so a test can change how
  // the package arrives without changing what gets installed.
  static std::string GamePackage() {
    return *authoring::ZipWriter::CreateInMemory({{"game/x.assetpk", "X"}});
  }
  // Some logged line holds `part`.
  bool LoggedSomewhere(const std::string& part) const {
    // For messages that continue with a size or an address the test does not want to spell out.
    for (const std::string& line : LogTexts())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  // Every entry below the test's folder, as paths relative to it.
  std::set<std::string> Tree() const {
    // Records names and not contents, so comparing two snapshots shows entries added or removed
    // but not a file rewritten in place.
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
      out.insert(fs::relative(e.path(), root).string());
    return out;
  }
};

TEST_F(SubAppDownloadTest, ForegroundDownloadInstallsTheApp) {
  PublishApp("game", false, true, true);
  Service()->DownloadSonApp("game", kVersion);
  ASSERT_TRUE(WaitFor("complete game"));
  EXPECT_EQ(Data("game/x.assetpk"), "X");
  EXPECT_EQ(Data("game/r.png"), "R");
  EXPECT_EQ(Data("game.txt"), "game/x.assetpk|" + engine::Md5::OfBytes("X") + "\n");
  // Can be checked right after the completion call: the run deletes its packages before it sends
  // the event and reports.
  EXPECT_FALSE(Exists("game.zip"));
  EXPECT_FALSE(Exists("gameraw.zip"));
  EXPECT_TRUE(Service()->IsAppIsInstalled("game"));
  // Without this key the next start's sub-app extraction would delete the app. It is written
  // before OnComplete is invoked, so no further frame is needed.
  EXPECT_EQ(engine::PlayerPrefs::GetInt("install_app_game"), kVersion);

  // 0..0.7 over the main package, 0.7..0.9 over the raw one, then 1.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_NE(std::find(progress.begin(), progress.end(), 0.7f), progress.end());
  // The raw package is step 2 of 2, with base 0.7 and span 0.2, so its transfer ends at 0.9. The
  // last 0.1 is left for fetching the list and installing, and the final report jumps to 1.
  EXPECT_NEAR(progress[progress.size() - 2], 0.9f, 1e-6);
  // The full bar comes directly before the completion, so a caller that closes its progress view
  // on completion has seen it reach the end.
  EXPECT_EQ(calls[calls.size() - 2], "progress 1.0000");

  EXPECT_EQ(EventNames(), (std::vector<std::string>{"download_start", "download_completed"}));
  const EventParams* done = LastEvent("download_completed");
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(*done->Find("sub_app_id"), "game");
  EXPECT_EQ(*done->Find("download_from"), kCdn);
  EXPECT_EQ(*done->Find("pre_cache"), "no");
  EXPECT_NE(done->Find("download_time"), nullptr);
}

// The foreground measures on the local clock and divides the milliseconds down to whole seconds:
// 7,200,999 ms gives 7200, not 7201, and hours are not wrapped away, so 3,605,000 ms gives 3605.
TEST_F(SubAppDownloadTest, ForegroundDownloadTimeIsTheWholeDurationOnTheLocalClock) {
  struct Case {
    std::int64_t elapsedMs;
    const char* reported;
  } cases[] = {{65000, "65"}, {3600000 + 5000, "3605"}, {2 * 3600000 + 999, "7200"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    constexpr std::int64_t base = 1714694400000LL;  // a whole minute
    // Shared, because the clock function stays installed after this pass of the loop ends and must
    // still have something to read.
    auto now = std::make_shared<std::int64_t>(base);
    engine::Clock::SetForTest([now] { return *now; });
    PublishApp("game", false, true, false);
    // Removes the previous pass's list; on the first pass there is none, which this call does not
    // treat as an error.
    fs::remove(dataDir / "game.txt");
    calls.clear();
    auto* s = Service();
    // Progress is first reported by the transfer, after the run has taken its start time. Moving
    // the clock from here therefore puts the whole span between start and completion, without any
    // real waiting.
    s->OnProgress = [now, c](float) { *now = base + c.elapsedMs; };
    // Events pile up over the passes. After the first pass the last event is already
    // "download_completed", so the wait below asks for more events than the 2 counted then as
    // well.
    const auto before = EventNames().size();
    s->DownloadSonApp("game", kVersion);
    ASSERT_TRUE(RunUntil([&] {
      auto names = EventNames();
      return names.size() > before && names.back() == "download_completed";
    }));
    EXPECT_EQ(*LastEvent("download_completed")->Find("download_time"), c.reported);
  }
}

// In the foreground the transfer gets no failure callback; the app task alone sees the missing
// package and reports it. A callback there as well would report the same failure twice.
TEST_F(SubAppDownloadTest, MissingMainPackageFailsOnceWithOneEvent) {
  PublishApp("game", false, false, false);
  FakeWeb::Respond(Root(kVersion) + "game.zip", FakeResponse::Status(404));
  Service()->DownloadSonApp("game", kVersion);
  ASSERT_TRUE(WaitFor("fail game"));
  // Gives a second report, if there were one, time to arrive before the counts are taken.
  RunFrames(5);
  EXPECT_EQ(Count("fail game"), 1);
  EXPECT_EQ(Count("complete game"), 0);
  EXPECT_EQ(EventNames(), (std::vector<std::string>{"download_start", "download_fail"}));
  EXPECT_FALSE(Exists("game.txt"));
}

// The foreground asks for a raw package in any case but marks it optional, since an app may have
// none. In a background queue the raw package is fetched when its flag is set, and then its
// failure fails the app.
TEST_F(SubAppDownloadTest, MissingRawPackageIsIgnored) {
  PublishApp("game", false, true, false);
  Service()->DownloadSonApp("game", kVersion);
  ASSERT_TRUE(WaitFor("complete game"));
  EXPECT_EQ(Count("fail game"), 0);
}

TEST_F(SubAppDownloadTest, PackageThatCannotBeUnpackedLeavesTheAppUninstalled) {
  PublishApp("game", false, false, false);
  // The first entry is a proper one, so the extraction can already have written a file when it
  // meets the second.
  std::string evil = *authoring::ZipWriter::CreateInMemory({{"game/x", "X"}, {"game/yy", "Y"}});
  // Both names are 7 characters long, so the offsets and lengths inside the archive stay right and
  // the name is the one thing wrong with it. The loop is needed because a zip holds the name
  // twice, in the local header and in the central directory.
  for (std::size_t at; (at = evil.find("game/yy")) != std::string::npos;)
    evil.replace(at, 7, "../../y");
  FakeWeb::Respond(Root(kVersion) + "game.zip", FakeResponse::Ok(evil));
  Service()->DownloadSonApp("game", kVersion);
  ASSERT_TRUE(WaitFor("fail game"));
  EXPECT_FALSE(fs::exists(root / "y"));
  // The good entry went into the package's own staging part, which is merged and installed only
  // after the whole package has unpacked.
  EXPECT_FALSE(Exists("game/x"));
  EXPECT_FALSE(Exists("game.txt"));
  // A package that fails to unpack is deleted, so the next attempt downloads it again instead of
  // failing on the same bytes.
  EXPECT_FALSE(Exists("game.zip"));
  EXPECT_EQ(EventNames(), (std::vector<std::string>{"download_start", "download_fail"}));
}

// The list is fetched after the packages have been unpacked into staging, so this failure comes
// late. The install has not begun by then, which is why neither the list nor the app shows up in
// the data directory.
TEST_F(SubAppDownloadTest, ADamagedListIsNotInstalledInEitherKindOfDownload) {
  // A new app name for each combination keeps what one pass leaves behind out of the checks of the
  // next.
  int n = 0;
  for (const char* damage : {"no bar", "outside"}) {
    for (bool background : {false, true}) {
      const std::string app = "game" + std::to_string(n++);
      PublishApp(app, false, true, false);
      const std::string digest = engine::Md5::OfBytes("X");
      ServeList(app,
                std::string(damage) == "no bar"
                    ? app + "/x.assetpk" + digest + "\n"  // "|" lost in transit
                    : "../outside.txt|" + digest + "\n",  // a path leaving D
                kVersion);
      if (background)
        Service()->BackDownloadSonApp(Queue({app.c_str()}), ABFile, "", "");
      else
        Service()->DownloadSonApp(app, kVersion);
      ASSERT_TRUE(WaitFor((background ? "backfail " : "fail ") + app))
          << damage << " " << background;
      EXPECT_FALSE(Exists(app + ".txt")) << damage;
      EXPECT_FALSE(Service()->IsAppIsInstalled(app)) << damage;
    }
  }
}

TEST_F(SubAppDownloadTest, APackageWithAnUnreadableDescriptionIsNotInstalled) {
  int n = 0;
  // A usable description is a digest, a bar and a size, as the cut-off test further down writes
  // it. The last text here starts that way but carries a third field, and it has to be refused as
  // a whole instead of being read as far as it makes sense.
  for (const char* description :
       {"garbage", "0123|45", "-5", "d41d8cd98f00b204e9800998ecf8427e|1|2"}) {
    for (bool background : {false, true}) {
      SCOPED_TRACE(std::string(description) + (background ? " background" : " foreground"));
      const std::string app = "game" + std::to_string(n++);
      PublishApp(app, false, true, false);
      FakeWeb::Respond(Root(kVersion) + app + ".zip.txt", FakeResponse::Ok(description));
      if (background)
        Service()->BackDownloadSonApp(Queue({app.c_str()}), ABFile, "", "");
      else
        Service()->DownloadSonApp(app, kVersion);
      ASSERT_TRUE(WaitFor((background ? "backfail " : "fail ") + app));
      EXPECT_EQ(ZipRequests(app), 0);  // not even fetched
      EXPECT_FALSE(Exists(app + "/x.assetpk"));
      EXPECT_FALSE(Exists(app + ".txt"));
      EXPECT_FALSE(Service()->IsAppIsInstalled(app));
    }
  }
}

// Only a 404 means "no description". A description refused, failed, longer than a line or
// never arriving is no check: the package is not fetched and the app is not installed, in
// either kind of download.
// A package left on the disk is used only when it is the described one: one with other bytes
// (an older release, a damaged copy) is fetched again, never unpacked.
TEST_F(SubAppDownloadTest, APackageOnTheDiskIsReusedOnlyWhenItsDigestIsTheDescribedOne) {
  PublishApp("game", false, true, false);
  // A well-formed archive that would unpack without complaint, so nothing but the digest
  // comparison can tell that it is the wrong one.
  WriteFile(dataDir, "game.zip",
            *authoring::ZipWriter::CreateInMemory({{"game/x.assetpk", "OLD RELEASE"}}));
  Service()->DownloadSonApp("game", kVersion);
  ASSERT_TRUE(WaitFor("complete game"));
  EXPECT_EQ(ZipRequests("game"), 1);
  EXPECT_EQ(Data("game/x.assetpk"), "X");
}

TEST_F(SubAppDownloadTest, APackageWhoseDescriptionFailedIsNotInstalled) {
  struct Case {
    const char* name;
    FakeResponse description;
    const char* logged;
  };
  // Covers an HTTP refusal, a server error, a body of 5000 bytes against a limit of 256, and
  // silence. The package itself is served properly in all four, so a fetch of it would show in the
  // request count.
  const Case cases[] = {
      {"403", FakeResponse::Status(403), "(HTTP/1.1 403 Forbidden)"},
      {"500", FakeResponse::Status(500), "(HTTP/1.1 500 Internal Server Error)"},
      {"a page instead of a line", FakeResponse::Ok(std::string(5000, 'd')),
       "(Response body too large: 5000 bytes announced, the limit is 256)"},
      {"never answers", FakeResponse::Hang(), "(Request timeout)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (bool background : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (background ? " background" : " foreground"));
      const std::string app = "game" + std::to_string(n++);
      PublishApp(app, false, true, false);
      FakeWeb::Respond(Root(kVersion) + app + ".zip.txt", c.description);
      if (background)
        Service()->BackDownloadSonApp(Queue({app.c_str()}), ABFile, "", "");
      else
        Service()->DownloadSonApp(app, kVersion);
      // The case without an answer ends only when the request times out, hence a longer limit than
      // the default 20.
      ASSERT_TRUE(WaitFor((background ? "backfail " : "fail ") + app, 60));
      EXPECT_EQ(ZipRequests(app), 0);  // not even fetched
      EXPECT_FALSE(Exists(app + ".txt"));
      EXPECT_FALSE(Service()->IsAppIsInstalled(app));
      // The message names the package's address, not that of the description that failed.
      EXPECT_LOGGED("Download...zip description failed " + std::string(c.logged) + ": " +
                    Root(kVersion) + app + ".zip");
    }
  }
}

// A package is cut off at its described size, or at the cap when it has no description; a
// server announcing more is refused before a byte is written. Nothing is installed and no
// partial package is left.
TEST_F(SubAppDownloadTest, APackageLargerThanItsDescriptionOrTheCapIsCutOff) {
  const std::string real = GamePackage();
  // The 65,536 extra bytes put the body above both limits used below, the described size and the
  // 4096 cap, so one body serves all the cases.
  const std::string big = real + std::string(64 * 1024, 'z');
  struct Case {
    const char* name;
    bool describe;
    bool announce;
    std::uint64_t cap;
    std::string logged;
  };
  const Case cases[] = {
      {"announces more than described", true, true, 0,
       "Response body too large: " + std::to_string(big.size()) + " bytes announced"},
      {"sends more than described", true, false, 0,
       "Response body too large: more than " + std::to_string(real.size()) + " bytes"},
      {"no description, announces more than the cap", false, true, 4096,
       "Response body too large: " + std::to_string(big.size()) + " bytes announced"},
      {"no description, sends more than the cap", false, false, 4096,
       "Response body too large: more than 4096 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    FakeResponse body = Chunked(big, 1024);
    // Decides which of two checks has to catch the body: the announced length before anything is
    // written, or the count of bytes received while it arrives.
    body.announceLength = c.announce;
    PublishGameAndPre(body);
    // PublishGameAndPre has just answered 404 for the description, so this has to come after it to
    // put one back. It describes the real package, which is shorter than the body sent.
    if (c.describe)
      FakeWeb::Respond(
          Root(kVersion) + "game.zip.txt",
          FakeResponse::Ok(engine::Md5::OfBytes(real) + "|" + std::to_string(real.size())));
    // Zero stands for leaving the service's own cap as it is.
    if (c.cap) Service()->maxDownloadBytes = c.cap;
    Service()->DownloadSonApp("game", kVersion);
    ASSERT_TRUE(WaitFor("fail game"));
    EXPECT_EQ(ZipRequests("game"), 1);  // never retried
    EXPECT_FALSE(Service()->IsAppIsInstalled("game"));
    EXPECT_FALSE(Exists("game.zip"));
    // Searches the whole test folder for names that contain the package's name, so a temporary
    // file with an added ending or in another folder is found too.
    for (const auto& e : fs::recursive_directory_iterator(root))
      EXPECT_EQ(e.path().filename().string().find("game.zip"), std::string::npos) << e.path();
    EXPECT_TRUE(LoggedSomewhere(c.logged)) << c.logged;
  }
}

// A disk too full for the package and what it unpacks to fails the download before it starts,
// saying how much was needed.
TEST_F(SubAppDownloadTest, APackageThatWouldNotFitIsNotFetched) {
  PublishApp("game", false, true, false);
  // 2 to the power of 62 bytes is more than a disk has free, yet far enough below the 64-bit limit
  // that adding the sizes of a small package does not wrap round to a small number.
  Service()->freeSpaceMargin = std::uint64_t(1) << 62;
  Service()->DownloadSonApp("game", kVersion);
  ASSERT_TRUE(WaitFor("fail game"));
  EXPECT_EQ(ZipRequests("game"), 0);
  EXPECT_FALSE(Service()->IsAppIsInstalled("game"));
  EXPECT_TRUE(LoggedSomewhere("Download...not enough free space: need ")) << "no cause logged";
}

TEST_F(SubAppDownloadTest, UpdatesSwitchedOffFailBothKindsAfterOneFrame) {
  Config(R"({"UpdateMode":false})");
  Service()->DownloadSonApp("game", kVersion);
  // One frame is exact here: with updates off, the run waits for the next frame and fails before
  // it claims the data directory or sends a request.
  RunFrames(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"fail game"}));
  calls.clear();
  Service()->BackDownloadSonApp(Queue({"pre"}), ABFile, "", "");
  RunFrames(1);
  // The name is read from the queue before the failure forgets it; taken afterwards it would be
  // empty.
  EXPECT_EQ(calls, (std::vector<std::string>{"backfail pre"}));
  EXPECT_EQ(Service()->getNowDownloadingApp(), "");
  EXPECT_TRUE(FakeWeb::requests().empty());
}

TEST_F(SubAppDownloadTest, BackgroundPreCachesTheQueueSkippingWhatIsPresent) {
  for (const char* app : {"a", "b", "c"}) PublishApp(app, true, true, true);
  // The installed check looks for the list and for the folders under the prefixes asked for, and
  // does not read the list, so any text will do. The code package has no folder of its own to look
  // for.
  WriteFile(dataDir, "b.txt", "present");
  fs::create_directories(dataDir / "ab" / "b");
  fs::create_directories(dataDir / "raw" / "b");
  auto* s = Service();
  s->BackDownloadSonApp(Queue({"a", "b", "c"}), BytesFile | ABFile | RawFile, "ab/", "raw/");
  // True without running a frame, because the queue picks its first missing app before the call
  // returns.
  EXPECT_EQ(s->getNowDownloadingApp(), "a");
  ASSERT_TRUE(WaitFor("backcomplete c"));
  EXPECT_EQ(Count("backcomplete a"), 1);
  // A skipped app gets no report, so a caller cannot count completions to learn that a queue is
  // finished.
  EXPECT_EQ(Count("backcomplete b"), 0);
  EXPECT_EQ(ZipRequests("b"), 0);
  for (const char* app : {"a", "c"}) {
    std::string n = app;
    EXPECT_EQ(Data("bytes/" + n + ".so"), "code");
    EXPECT_EQ(Data("ab/" + n + "/x.assetpk"), "X");
    EXPECT_EQ(Data("raw/" + n + "/r.png"), "R");
    EXPECT_TRUE(Exists(n + ".txt"));
    EXPECT_EQ(engine::PlayerPrefs::GetInt("install_app_" + n), kVersion);
    for (const char* zip : {"bytes.zip", ".zip", "raw.zip"}) EXPECT_FALSE(Exists(n + zip));
  }
  RunFrames(2);
  EXPECT_EQ(s->getNowDownloadingApp(), "");
  // After "c", at index 2 of 3, there is nothing left to start and the queue is forgotten.
  // Otherwise the same queue handed over later would be taken for one still running.
  EXPECT_FALSE(s->_BacksubAppList.has_value());
  const EventParams* done = LastEvent("download_completed");
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(*done->Find("pre_cache"), "yes");
  EXPECT_EQ(*done->Find("sub_app_id"), "c");
}

// Handing over a queue from the callback cancels the very run that is reporting. The run compares
// the queue generation before and after its callbacks and starts nothing more when it changed;
// without that it would advance the new queue as if "c" were already done.
TEST_F(SubAppDownloadTest, NewQueueHandedOverFromACompletionReplacesTheOldOne) {
  for (const char* app : {"a", "b", "c"}) PublishApp(app, false, true, false);
  auto* s = Service();
  s->OnBackComplete = [this, s](std::string app) {
    calls.push_back("backcomplete " + app);
    if (app == "a") s->BackDownloadSonApp(Queue({"c"}), ABFile, "", "");
  };
  s->BackDownloadSonApp(Queue({"a", "b"}), ABFile, "", "");
  ASSERT_TRUE(WaitFor("backcomplete c"));
  RunFrames(5);
  EXPECT_EQ(ZipRequests("b"), 0);  // one background task at a time
  EXPECT_EQ(s->getNowDownloadingApp(), "");
}

TEST_F(SubAppDownloadTest, BackgroundProgressRangesFollowTheNumberOfPackages) {
  // With three packages the ranges are 0 to 0.1, 0.1 to 0.5 and 0.5 to 0.9, then the closing 1.
  // With one or two, the last transfer already ends at 1 and the closing report repeats it.
  struct Case {
    std::int32_t flags;
    std::vector<float> stepEnds;  // reported when each package's transfer ends, then 1
  } cases[] = {
      {ABFile, {1.0f, 1.0f}},
      {ABFile | RawFile, {0.7f, 1.0f, 1.0f}},
      {BytesFile | ABFile | RawFile, {0.1f, 0.5f, 0.9f, 1.0f}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // An installed app would be skipped and report nothing, so each case needs a name not used
    // before.
    std::string app = "p" + std::to_string(n++);
    SCOPED_TRACE(app);
    PublishApp(app, true, true, true);
    backProgress.clear();
    calls.clear();
    Service()->BackDownloadSonApp(Queue({app.c_str()}), c.flags, "", "");
    ASSERT_TRUE(WaitFor("backcomplete " + app));
    // Without announced progress between, the transfers report only their ends.
    std::vector<float> ends;
    for (float p : backProgress)
      if (ends.empty() || p != ends.back()) ends.push_back(p);
    // Repeats are folded here as in the reports, so the expected 0.7, 1, 1 becomes 0.7, 1.
    std::vector<float> expected;
    for (float p : c.stepEnds)
      if (expected.empty() || p != expected.back()) expected.push_back(p);
    // Keeps only the reports that match an expected step end. The tolerance is needed because the
    // service computes base plus span in floats, as in 0.5 + 0.4.
    std::vector<float> seen;
    for (float p : ends)
      if (std::find_if(expected.begin(), expected.end(),
                       [&](float e) { return std::abs(e - p) < 1e-5; }) != expected.end())
        seen.push_back(p);
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_NEAR(seen[i], expected[i], 1e-5);
    EXPECT_TRUE(std::is_sorted(backProgress.begin(), backProgress.end()));
  }
}

TEST_F(SubAppDownloadTest, ForegroundRequestAdoptsTheBackgroundDownload) {
  PublishApp("game", false, true, false);
  FakeWeb::Respond(Root(kVersion) + "game.zip",
                   Chunked(*authoring::ZipWriter::CreateInMemory({{"game/x.assetpk", "X"}}), 64));
  FakeWeb::Respond(Root(kVersion) + "game.zip.txt", FakeResponse::Status(404));
  auto* s = Service();
  s->BackDownloadSonApp(Queue({"game"}), ABFile, "", "");
  // Adoption needs the background to be in the middle of its transfer, so the foreground request
  // waits until the package has been asked for.
  ASSERT_TRUE(RunUntil([&] { return ZipRequests("game") == 1; }));
  s->DownloadSonApp("game", kVersion);
  ASSERT_TRUE(WaitFor("complete game"));
  EXPECT_EQ(ZipRequests("game"), 1);  // nothing started again
  EXPECT_EQ(calls[calls.size() - 2], "progress 1.0000");
  // Adopting replaces the background slots, so the fixture's recorder no longer sees this
  // completion.
  EXPECT_EQ(Count("backcomplete game"), 0);  // the slot now reports through the foreground
  // The run is still the background one and keeps its own event parameters; adoption changes who
  // hears about it, not what it is.
  EXPECT_EQ(*LastEvent("download_completed")->Find("pre_cache"), "yes");
}

// A failed background transfer forgets the queue, and with it the adoption mark, before it invokes
// OnBackFail. The adopting slot takes the cleared mark as the sign of a real failure and starts a
// foreground download, so the player's request still succeeds.
TEST_F(SubAppDownloadTest, AdoptedBackgroundFailureRetriesInTheForeground) {
  PublishApp("game", false, true, false);
  // A 404, which is final at once (a 5xx would be retried below the download and succeed).
  FakeWeb::RespondOnce(Root(kVersion) + "game.zip", Delayed(FakeResponse::Status(404), 20));
  auto* s = Service();
  s->BackDownloadSonApp(Queue({"game"}), ABFile, "", "");
  ASSERT_TRUE(RunUntil([&] { return ZipRequests("game") == 1; }));
  s->DownloadSonApp("game", kVersion);
  ASSERT_TRUE(WaitFor("complete game"));
  EXPECT_EQ(ZipRequests("game"), 2);
  EXPECT_EQ(Count("backfail game"), 0);
  EXPECT_EQ(*LastEvent("download_completed")->Find("pre_cache"), "no");
  EXPECT_TRUE(s->IsAppIsInstalled("game"));
}

TEST_F(SubAppDownloadTest, QueueWhoseAppsArePresentLeavesTheServiceIdle) {
  for (const char* app : {"a", "b"}) {
    WriteFile(dataDir, std::string(app) + ".txt", "x");
    fs::create_directories(dataDir / app);
  }
  auto* s = Service();
  s->BackDownloadSonApp(Queue({"a", "b"}), ABFile, "", "");
  // No frame has run: an app that is present is skipped inside the call, and a queue with nothing
  // left is dropped there as well.
  EXPECT_LOGGED("nothing to download");
  EXPECT_EQ(s->getNowDownloadingApp(), "");
  EXPECT_FALSE(s->_BacksubAppList.has_value());
  EXPECT_FALSE(s->_BackdownloadCoroutine.IsRunning());
}

TEST_F(SubAppDownloadTest, SameQueueAgainLeavesTheRunningWorkAlone) {
  PublishApp("a", false, true, false);
  // Keeps the first app in transfer for the whole test, so "b" needs nothing published for the
  // first queue.
  FakeWeb::Respond(Root(kVersion) + "a.zip", FakeResponse::Hang());
  auto* s = Service();
  s->BackDownloadSonApp(Queue({"a", "b"}), ABFile, "", "");
  ASSERT_TRUE(RunUntil([&] { return ZipRequests("a") == 1; }));
  // Kept to tell the same task still running from a new one started in its place.
  engine::TaskHandle running = s->_BackdownloadCoroutine;
  s->BackDownloadSonApp(Queue({"a", "b"}), ABFile, "", "");
  EXPECT_TRUE(s->_BackdownloadCoroutine == running);
  EXPECT_TRUE(running.IsRunning());
  s->BackDownloadSonApp(Queue({"b", "a"}), ABFile, "", "");  // another order: restarts
  EXPECT_FALSE(running.IsRunning());
  EXPECT_EQ(s->getNowDownloadingApp(), "b");
}

TEST_F(SubAppDownloadTest, StopCoroutineTempStopsTheWholeChain) {
  PublishApp("game", false, true, false);
  FakeWeb::Respond(Root(kVersion) + "game.zip", FakeResponse::Hang());
  auto* s = Service();
  s->BackDownloadSonApp(Queue({"game"}), ABFile, "", "");
  ASSERT_TRUE(RunUntil([&] { return ZipRequests("game") == 1; }));
  RunFrames(2);
  // App task -> zip step -> single-file transfer.
  std::vector<engine::TaskHandle> chain;
  for (engine::TaskHandle h = s->_BackdownloadCoroutine; h; h = h.Awaiting()) chain.push_back(h);
  // The background entry point returns the app run's own task instead of waiting on it, so it adds
  // no link. A further co_await between the app task and the transfer would change this number.
  ASSERT_EQ(chain.size(), 3u);

  // Stopping only the top leaves the tasks it waits on running...
  s->StopCoroutine(chain[0]);
  // This is why cancelling cannot stop the top task alone: the transfer below it would go on
  // writing after the queue was forgotten.
  EXPECT_TRUE(chain[1].IsRunning());
  EXPECT_TRUE(chain[2].IsRunning());
  // ...the chain walk stops every one of them.
  s->StopCoroutineTemp(chain[1]);
  for (auto& h : chain) EXPECT_FALSE(h.IsRunning());
}

// The check at start compares the saved version of an app with the configured one and deletes the
// app when they do not agree. Both kinds of download therefore have to write the key and save it
// before they report.
TEST_F(SubAppDownloadTest, ADownloadedAppSurvivesTheNextStart) {
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "pre-cached" : "foreground");
    PublishApp("game", false, true, false);
    if (background)
      Service()->BackDownloadSonApp(Queue({"game"}), ABFile, "", "");
    else
      Service()->DownloadSonApp("game", kVersion);
    ASSERT_TRUE(WaitFor(background ? "backcomplete game" : "complete game"));

    // The next start, after the system ended the process (no save at exit): the configuration
    // knows the app at the version downloaded, and the stale-app check runs.
    engine::World::Reset();
    engine::Application::settings().platform = engine::RuntimePlatform::Android;
    Config(R"({"subappName":["game"],"subappVersion":[2]})");
    auto* s = HotUpdateAndDownload::Instance();
    bool done = false;
    // The sub-app check at start closes with a completion named "AllSubApp" instead of an app's
    // name.
    s->OnComplete = [&done](std::string app) { done = app == "AllSubApp"; };
    s->InitSubApp();
    ASSERT_TRUE(RunUntil([&] { return done; }));
    EXPECT_TRUE(s->IsAppIsInstalled("game"));
    EXPECT_EQ(Data("game/x.assetpk"), "X");
    TearDown();
    SetUp();
    calls.clear();
  }
}

TEST_F(SubAppDownloadTest, CancelDownloadLeavesNoQueueForALaterRequestToAdopt) {
  for (const char* app : {"game", "next"}) PublishApp(app, false, true, false);
  // Only the first request hangs; the foreground download further down gets the package PublishApp
  // served.
  FakeWeb::RespondOnce(Root(kVersion) + "game.zip", FakeResponse::Hang());
  auto* s = Service();
  s->BackDownloadSonApp(Queue({"game", "next"}), ABFile, "", "");
  ASSERT_TRUE(RunUntil([&] { return ZipRequests("game") == 1; }));
  s->CancelDownload();
  // If the queue were still remembered, the request below would adopt a download that is no longer
  // running and wait for a report that cannot come.
  EXPECT_EQ(s->getNowDownloadingApp(), "");
  EXPECT_FALSE(s->_BacksubAppList.has_value());
  EXPECT_FALSE(s->_BackdownloadCoroutine.IsRunning());

  // A foreground request for the app runs a download of its own and reports its outcome.
  s->DownloadSonApp("game", kVersion);
  ASSERT_TRUE(WaitFor("complete game"));
  EXPECT_EQ(ZipRequests("game"), 2);

  // The same queue asked for again is worked on, not mistaken for one already running.
  s->BackDownloadSonApp(Queue({"game", "next"}), ABFile, "", "");
  ASSERT_TRUE(WaitFor("backcomplete next"));
  EXPECT_EQ(ZipRequests("game"), 2);  // installed by the foreground: skipped
}

TEST_F(SubAppDownloadTest, BackCancelDownloadForgetsTheQueueAndItsTransfer) {
  PublishApp("game", false, true, false);
  FakeWeb::Respond(Root(kVersion) + "game.zip", FakeResponse::Hang());
  auto* s = Service();
  // Flags and prefixes differ from their idle values, so the checks below can tell that cancelling
  // reset them.
  s->BackDownloadSonApp(Queue({"game"}), ABFile | RawFile, "ab/", "raw/");
  ASSERT_TRUE(RunUntil([&] { return s->_customReq != nullptr; }));
  auto task = s->_BackdownloadCoroutine;
  s->BackCancelDownload();
  EXPECT_FALSE(task.IsRunning());
  EXPECT_EQ(s->_customReq, nullptr);
  EXPECT_EQ(s->_BackNowDownloadIndex, -1);
  EXPECT_EQ(s->_BackdownloadFileType, 0);
  EXPECT_EQ(s->_BackfileExPathAB, "");
  EXPECT_EQ(s->getNowDownloadingApp(), "");
  RunFor(3);
  // Cancelling is not a failure: whoever cancels already knows, and a late "backfail" could make a
  // caller start over.
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(Exists("game.zip"));
}

TEST_F(SubAppDownloadTest, NamesThatAreNotOneSegmentAreRefusedAndNothingIsWritten) {
  // Each would name a place outside the app's own (D itself, the test's folder, a sub-folder).
  const std::string names[] = {
      "../x", "..", ".", "", "a/b", "..\\x", "/abs", "../../x", std::string("x\0y", 3)};
  auto* s = Service();
  // Taken after the service was created, so whatever it writes on starting is in both snapshots.
  const std::set<std::string> before = Tree();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    calls.clear();
    s->DownloadSonApp(name, kVersion);
    s->UpdateGame(name, kVersion);
    // Built by hand because Queue takes C strings, which would cut the name with the embedded zero
    // down to a plain "x" and test a good name instead.
    s->BackDownloadSonApp({SubAppConfig(name, kVersion)}, ABFile, "", "");
    EXPECT_TRUE(calls.empty());  // reported a frame later, like every other outcome
    RunFrames(2);
    // A refused update reports a failure and then a completion, while a refused download reports
    // the failure alone, hence four reports for three calls.
    EXPECT_EQ(calls, (std::vector<std::string>{"fail " + name, "fail " + name, "complete " + name,
                                               "backfail " + name}));
    EXPECT_LOGGED("DownloadSonApp refused, not an app name: \"" + name + "\"");
    EXPECT_LOGGED("UpdateGame refused, not an app name: \"" + name + "\"");
    EXPECT_LOGGED("BackDownloadSonApp refused, not an app name: \"" + name + "\"");
    EXPECT_EQ(s->getNowDownloadingApp(), "");
  }
  // A queue of good names with a prefix leaving D is refused whole, and answered.
  calls.clear();
  s->BackDownloadSonApp(Queue({"game"}), ABFile | RawFile, "../", "");
  // Starts below the data directory but climbs out: the first ".." leads back to it, the second
  // above it. Looking at the first folder alone would let this prefix through.
  s->BackDownloadSonApp(Queue({"game"}), ABFile | RawFile, "", "raw/../../");
  EXPECT_LOGGED("BackDownloadSonApp refused, not a folder below the data directory: \"../\"");
  EXPECT_LOGGED(
      "BackDownloadSonApp refused, not a folder below the data directory: \"raw/../../\"");
  RunFrames(2);
  // Each refused queue is answered by a task of its own, so the second refusal does not swallow
  // the answer to the first.
  EXPECT_EQ(calls, (std::vector<std::string>{"backfail game", "backfail game"}));
  EXPECT_TRUE(FakeWeb::requests().empty());
  EXPECT_EQ(Tree(), before);
}

TEST_F(SubAppDownloadTest, AReinstalledAppsFolderDropsTheOldVersionsFilesAndKeepsTheGames) {
  WriteFile(dataDir, "game/stale.bin", "old");
  WriteFile(dataDir, "game/x.assetpk", "old X");
  WriteFile(dataDir, "game/saves/slot1.sav", "SAVE");
  // The list of the installed version decides what belongs to it. The stale file is named here and
  // goes when the new version lacks it; the save is not named, so it counts as the game's own and
  // stays.
  WriteFile(dataDir, "game.txt", "game/x.assetpk|0\ngame/stale.bin|0\n");
  PublishApp("game", false, true, false);
  Service()->DownloadSonApp("game", kVersion);
  ASSERT_TRUE(WaitFor("complete game"));
  EXPECT_EQ(Data("game/x.assetpk"), "X");
  EXPECT_FALSE(Exists("game/stale.bin"));
  EXPECT_EQ(Data("game/saves/slot1.sav"), "SAVE");
  EXPECT_FALSE(Exists(update_journal::kInstallJournalName));
  // Waits, because the staging folder may be removed on another thread after the app has been
  // reported complete.
  ASSERT_TRUE(RunUntil([&] {
    // Finding the prefix at position 0 means the name starts with it.
    for (const auto& e : fs::directory_iterator(dataDir))
      if (e.path().filename().string().rfind(update_journal::kInstallStagingPrefix, 0) == 0)
        return false;
    return true;
  }));
}

TEST_F(SubAppDownloadTest, AnInstallKilledHalfWayIsFinishedByTheNextStart) {
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "background" : "foreground");
    for (const char* rel : {"game", "gameraw"}) fs::remove_all(dataDir / rel);
    WriteFile(dataDir, "game/old.bin", "old");
    WriteFile(dataDir, "gameraw/r.png", "old R");
    // The background skips an app that is installed: there the folders are an older copy's.
    if (!background) WriteFile(dataDir, "game.txt", "game/old.bin|0\n");
    PublishApp("game", false, true, false);
    // The raw package unpacks into D/gameraw, a folder of its own.
    ServeZip("gameraw.zip", {{"gameraw/r.png", "R"}}, true, kVersion);
    // The worker "dies" once the first folder (game) is in: the second and the list are not.
    update_journal::SetSwapStepHookForTest([](std::size_t done) {
      // Throws after one folder has been switched in, which leaves the journal and the staged
      // second folder behind as a killed process would.
      if (done == 1) throw std::runtime_error("killed");
    });
    if (background)
      Service()->BackDownloadSonApp(Queue({"game"}), ABFile | RawFile, "", "");
    else
      Service()->DownloadSonApp("game", kVersion);
    ASSERT_TRUE(WaitFor(background ? "backfail game" : "fail game"));
    // Cleared before recovery, so the hook cannot cut that short or reach into the next pass.
    update_journal::SetSwapStepHookForTest(nullptr);
    ASSERT_EQ(Data("game/x.assetpk"), "X");  // half-switched, as a kill would leave it
    ASSERT_EQ(Data("gameraw/r.png"), "old R");

    // Called directly in place of a new start. Rolling forward depends on the failed install
    // having kept its staging folder, since the raw package's new file and the list are still to
    // come from there.
    EXPECT_EQ(update_journal::Recover(D()), update_journal::Recovery::RolledForward);
    EXPECT_EQ(Data("game/x.assetpk"), "X");
    // Named by the installed list, old.bin is the old version's; with no list nothing says it
    // is not the game's, so it stays.
    EXPECT_EQ(Exists("game/old.bin"), background);
    EXPECT_EQ(Data("gameraw/r.png"), "R");
    EXPECT_EQ(Data("game.txt"), "game/x.assetpk|" + engine::Md5::OfBytes("X") + "\n");
    StartOver();
  }
}

// ---- foreground and background never run together

TEST_F(SubAppDownloadTest, AQueueHandedOverDuringAForegroundDownloadIsRefusedUntilItHasReported) {
  PublishGameAndPre(Delayed(FakeResponse::Ok(GamePackage()), 30));
  auto* s = Service();
  // The foreground claim is released before OnComplete is invoked; in the other order this queue
  // would be refused like the one handed over during the transfer.
  s->OnComplete = [this, s](std::string app) {
    calls.push_back("complete " + app);
    // Reported once the run is over: a queue handed over here is worked on.
    s->BackDownloadSonApp(Queue({"pre"}), ABFile, "", "");
  };
  s->DownloadSonApp("game", kVersion);
  ASSERT_TRUE(RunUntil([&] { return ZipRequests("game") == 1; }));
  s->BackDownloadSonApp(Queue({"pre"}), ABFile, "", "");
  EXPECT_LOGGED("BackDownloadSonApp refused: the download of game is in progress");
  EXPECT_EQ(s->getNowDownloadingApp(), "");
  // A background run puts its own app into this field, and transfers build their addresses from
  // it. Had the queue been taken on, the foreground would have gone on fetching under the wrong
  // name.
  EXPECT_EQ(s->_currentSonApp, "game");
  // The caller hears back a frame later, as from a queue that failed at once.
  EXPECT_EQ(Count("backfail pre"), 0);
  RunFrames(1);
  EXPECT_EQ(Count("backfail pre"), 1);
  RunFrames(5);
  EXPECT_EQ(RequestsFor("pre"), 0);
  // The refusal is answered once and not kept for later, so handing the queue over again is up to
  // the caller.
  EXPECT_EQ(Count("backfail pre"), 1);

  ASSERT_TRUE(WaitFor("backcomplete pre"));
  EXPECT_EQ(Count("complete game"), 1);
  EXPECT_EQ(Data("game/x.assetpk"), "X");
  EXPECT_EQ(Data("pre/x.assetpk"), "X");
}

TEST_F(SubAppDownloadTest, AQueueHandedOverDuringAnUpdateIsRefused) {
  const Files v1 = {{"mainapp/a.bin", "A1"}}, v2 = {{"mainapp/a.bin", "A2"}};
  Install("mainapp", v1);
  Publish("mainapp", v2);
  // An update fetches single files with the digest in the query. Delaying this one holds the
  // update open long enough to hand over a queue.
  FakeWeb::Respond(Root() + "mainapp/a.bin?ran=" + engine::Md5::OfBytes("A2"),
                   Delayed(FakeResponse::Ok("A2"), 30));
  PublishApp("pre", false, true, false);
  auto* s = Service();
  s->UpdateGame("mainapp", -1);
  ASSERT_TRUE(RunUntil([&] { return !Fetched().empty(); }));
  s->BackDownloadSonApp(Queue({"pre"}), ABFile, "", "");
  EXPECT_LOGGED("BackDownloadSonApp refused: the download of mainapp is in progress");
  ASSERT_TRUE(WaitFor("backfail pre"));
  ASSERT_TRUE(WaitFor("complete mainapp"));
  EXPECT_EQ(Data("mainapp/a.bin"), "A2");
  EXPECT_EQ(RequestsFor("pre"), 0);
  EXPECT_EQ(s->_currentSonApp, "mainapp");

  // The same queue is accepted once the update has reported, so the refusal left nothing behind
  // that blocks it.
  s->BackDownloadSonApp(Queue({"pre"}), ABFile, "", "");
  ASSERT_TRUE(WaitFor("backcomplete pre"));
}

TEST_F(SubAppDownloadTest, AForegroundRequestStopsTheBackgroundBeforeItStarts) {
  for (bool update : {false, true}) {
    SCOPED_TRACE(update ? "update" : "download");
    PublishApp("pre", false, true, false);
    PublishApp("game", false, true, false);
    const Files v1 = {{"mainapp/a.bin", "A1"}}, v2 = {{"mainapp/a.bin", "A2"}};
    Install("mainapp", v1);
    Publish("mainapp", v2);
    FakeWeb::Respond(Root(kVersion) + "pre.zip", FakeResponse::Hang());
    auto* s = Service();
    s->BackDownloadSonApp(Queue({"pre"}), ABFile, "", "");
    ASSERT_TRUE(RunUntil([&] { return ZipRequests("pre") == 1; }));
    const std::string other = update ? "mainapp" : "game";
    if (update)
      s->UpdateGame(other, -1);
    else
      s->DownloadSonApp(other, kVersion);
    EXPECT_LOGGED("the background download of pre stops for the " +
                  std::string(update ? "update of " : "download of ") + other);
    // Checked before any frame runs: the background queue and its request are given up inside the
    // call, before the foreground work can use the same request fields.
    EXPECT_EQ(s->getNowDownloadingApp(), "");
    EXPECT_EQ(s->_customReq, nullptr);
    ASSERT_TRUE(WaitFor("complete " + other));
    EXPECT_EQ(Count("backcomplete pre"), 0);
    // The queue's owner gets neither a completion nor a failure when the foreground takes over,
    // and the queue is not resumed afterwards.
    EXPECT_EQ(Count("backfail pre"), 0);
    EXPECT_FALSE(Exists("pre.txt"));
    StartOver();
  }
}

// An adopted download still runs as a background queue, so a new queue would normally replace it.
// While the adoption mark is set it counts as a foreground download in progress, which protects
// the request the player is waiting for.
TEST_F(SubAppDownloadTest, AnAdoptedDownloadIsNotReplacedByAnotherQueue) {
  PublishGameAndPre(Chunked(GamePackage(), 64));
  auto* s = Service();
  s->BackDownloadSonApp(Queue({"game"}), ABFile, "", "");
  ASSERT_TRUE(RunUntil([&] { return ZipRequests("game") == 1; }));
  s->DownloadSonApp("game", kVersion);  // adopts
  s->BackDownloadSonApp(Queue({"pre"}), ABFile, "", "");
  EXPECT_LOGGED("BackDownloadSonApp refused: the download of game is in progress");
  EXPECT_EQ(s->getNowDownloadingApp(), "game");
  ASSERT_TRUE(WaitFor("complete game"));
  EXPECT_EQ(RequestsFor("pre"), 0);
  // The refusal's answer reached the adoption's slot, which neither started over nor reported.
  EXPECT_EQ(ZipRequests("game"), 1);
  EXPECT_EQ(Count("complete game"), 1);
  EXPECT_EQ(Count("fail game"), 0);

  // Adopted and reported: the next queue is worked on.
  s->BackDownloadSonApp(Queue({"pre"}), ABFile, "", "");
  EXPECT_EQ(s->getNowDownloadingApp(), "pre");
}

}  // namespace
}  // namespace sprout::testing
