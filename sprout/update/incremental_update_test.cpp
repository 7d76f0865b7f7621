/*
 * Runs the update service against scripted web answers and a data folder on disk, then judges each
 * run by what it leaves behind: the order of callbacks in `calls`, the requests made, the files
 * and local list, the events, the log and the "mainapptxt" preference. A typical test installs an
 * old version, publishes or serves a new list, and lets the update compare, fetch, check and swap.
 * Failure tests serve a list or file that must be refused and expect the old files and old list
 * unchanged, with fail reported before complete. The last two tests skip the update run and start
 * _DownLoad directly, so they set the version and URLs themselves.
 */
#include <gtest/gtest.h>

#include "sprout/authoring/zip_writer.h"
#include "sprout/engine/core/clock.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/update/download_one_file.h"
#include "sprout/update/hot_update_and_download.h"
#include "sprout/update/update_test_fixture.h"

namespace sprout::testing {
namespace {

namespace fs = std::filesystem;

using IncrementalUpdateTest = FileUpdateTest;

// When nothing has to be fetched, UpdateRun ends with OnNoUpdate alone, without OnComplete. It
// returns before update_start is sent, so no event appears. The preference says "success" because
// it is written as soon as the list is accepted, not after a swap.
TEST_F(IncrementalUpdateTest, IdenticalListOnlyReportsNoUpdate) {
  Files v1 = {{"mainapp/a.bin", "A1"}, {"mainapp/b.bin", "B1"}};
  Install("mainapp", v1);
  Publish("mainapp", v1);
  ASSERT_TRUE(Update());
  EXPECT_EQ(calls, (std::vector<std::string>{"noupdate"}));
  EXPECT_TRUE(Fetched().empty());
  EXPECT_EQ(engine::PlayerPrefs::GetString("mainapptxt"), "success");
  EXPECT_TRUE(EventNames().empty());
  EXPECT_FALSE(AnyTempLeft());  // the list was staged in D to be read, and is gone again
}

TEST_F(IncrementalUpdateTest, ChangedAndAddedFilesAreFetchedAndSwappedIn) {
  Install("mainapp", {{"mainapp/a.bin", "A1"}, {"mainapp/b.bin", "B1"}});
  Files v2 = {{"mainapp/a.bin", "A2"}, {"mainapp/b.bin", "B1"}, {"mainapp/sub/c.bin", "C2"}};
  Publish("mainapp", v2);
  ASSERT_TRUE(Update());
  // Two of the three entries need fetching, since b.bin has the same digest in both lists, so
  // progress goes 1/2 = 0.5 and then 2/2 = 1.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"progress 0.5000", "progress 1.0000", "complete mainapp"}));
  EXPECT_EQ(Data("mainapp/a.bin"), "A2");
  EXPECT_EQ(Data("mainapp/b.bin"), "B1");
  EXPECT_EQ(Data("mainapp/sub/c.bin"), "C2");
  EXPECT_EQ(Data("mainapp.txt"), ListOf(v2) + "\n");  // the empty last line is written back
  EXPECT_FALSE(AnyTempLeft());
  // Unchanged files are never fetched; the last changed file of the list is queued first.
  EXPECT_EQ(Fetched(), (std::vector<std::string>{"mainapp/sub/c.bin", "mainapp/a.bin"}));
  // FinishUpdate sends update_completed once the copies match the list but before the swap runs,
  // so the file contents above, not this event, prove that the swap took place.
  EXPECT_EQ(EventNames(), (std::vector<std::string>{"update_start", "update_completed"}));
  EXPECT_EQ(*LastEvent("update_start")->Find("sub_app_id"), "mainapp");
  EXPECT_LOGGED("OnComplete mainapp");
  EXPECT_LOGGED("AppUpdateAndDownload>> comparing with the local list " + D() + "/mainapp.txt");

  // The launch page asks again after OnComplete: the new state needs nothing.
  ASSERT_TRUE(Update());
  EXPECT_EQ(calls, (std::vector<std::string>{"noupdate"}));
}

// The right bytes are already on disk, yet the local list does not name the file. Being present is
// not enough to count as installed: the entry is fetched like a new one.
TEST_F(IncrementalUpdateTest, FileOnDiskButNotInLocalListIsFetched) {
  Install("mainapp", {{"mainapp/a.bin", "A1"}});
  WriteFile(dataDir, "mainapp/extra.bin", "E");
  Publish("mainapp", {{"mainapp/a.bin", "A1"}, {"mainapp/extra.bin", "E"}});
  ASSERT_TRUE(Update());
  EXPECT_EQ(Fetched(), (std::vector<std::string>{"mainapp/extra.bin"}));
  EXPECT_EQ(calls.back(), "complete mainapp");
}

// The update set and the fetch set differ here. Both files are swapped in, but a.bin_ already has
// the digest the list names and needs no request, while b.bin_ is stale and its file is fetched
// again.
TEST_F(IncrementalUpdateTest, CorrectTemporaryCopyIsReusedAndAWrongOneReplaced) {
  Install("mainapp", {{"mainapp/a.bin", "A1"}, {"mainapp/b.bin", "B1"}});
  WriteFile(dataDir, "mainapp/a.bin_", "A2");       // from an interrupted run: correct
  WriteFile(dataDir, "mainapp/b.bin_", "garbage");  // wrong
  Publish("mainapp", {{"mainapp/a.bin", "A2"}, {"mainapp/b.bin", "B2"}});
  ASSERT_TRUE(Update());
  EXPECT_EQ(Fetched(), (std::vector<std::string>{"mainapp/b.bin"}));
  EXPECT_EQ(Data("mainapp/a.bin"), "A2");
  EXPECT_EQ(Data("mainapp/b.bin"), "B2");
  EXPECT_FALSE(AnyTempLeft());
}

// Pins the lower side of the limit: UpdateRun hands a sub-app over only when more than 30 files
// are to be fetched, so exactly 30 still go one by one.
TEST_F(IncrementalUpdateTest, ThirtyChangedFilesUpdateTheSubAppFileByFile) {
  Files files;
  for (int i = 0; i < 30; ++i)
    files.push_back({"game/f" + std::to_string(i), "v2-" + std::to_string(i)});
  WriteFile(dataDir, "game.txt", "");
  Publish("game", files);
  ASSERT_TRUE(Update("game"));
  EXPECT_EQ(calls.back(), "complete game");
  EXPECT_EQ(Fetched().size(), 30u);
  // A whole-package download asks for the zip's description before the package, so no such request
  // means the hand-over was not taken.
  EXPECT_EQ(FakeWeb::CountRequests(Root() + "game.zip.txt"), 0);
}

// One file above the limit, 31 > 30, makes UpdateRun drop its staged list, end its foreground run
// and call DownloadSonApp. It returns there without reporting an outcome of its own.
TEST_F(IncrementalUpdateTest, ThirtyOneChangedFilesFetchTheSubAppWhole) {
  Files files;
  for (int i = 0; i < 31; ++i)
    files.push_back({"game/f" + std::to_string(i), "v2-" + std::to_string(i)});
  Publish("game", files);
  ServeZip("game.zip", {{"game/f0", "v2-0"}});
  calls.clear();
  // A version of zero or less makes UpdateGame use AppConst::wrapVersion(). The wait below ends at
  // the request for the zip's description, which is enough to show the hand-over.
  Service()->UpdateGame("game", -1);
  ASSERT_TRUE(RunUntil([&] { return FakeWeb::CountRequests(Root() + "game.zip.txt") > 0; }));
  EXPECT_TRUE(Fetched().empty());
  // The hand-over happens before UpdateRun reaches update_start, so only the event of the package
  // download is seen.
  EXPECT_EQ(EventNames(), (std::vector<std::string>{"download_start"}));
}

// The same 31 files that send a sub-app to its package stay file by file here, because the limit
// is not applied to MAINAPP.
TEST_F(IncrementalUpdateTest, MainAppIsAlwaysUpdatedFileByFile) {
  Files files;
  for (int i = 0; i < 31; ++i)
    files.push_back({"mainapp/f" + std::to_string(i), "x" + std::to_string(i)});
  Publish("mainapp", files);
  ASSERT_TRUE(Update());
  EXPECT_EQ(calls.back(), "complete mainapp");
  EXPECT_EQ(Fetched().size(), 31u);
}

// With updates off, UpdateRun waits one frame before it calls OnComplete, so a caller is never
// called back from inside its own UpdateGame call. It returns before the URL check, hence no
// requests at all.
TEST_F(IncrementalUpdateTest, UpdatesSwitchedOffCompleteAfterOneFrame) {
  Config(R"({"UpdateMode":false})");
  Service()->UpdateGame("mainapp", -1);
  EXPECT_TRUE(calls.empty());
  RunFrames(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"complete mainapp"}));
  EXPECT_TRUE(FakeWeb::requests().empty());
}

TEST_F(IncrementalUpdateTest, ListThatCannotBeFetchedFailsThenCompletes) {
  ServeProbe("mainapp");
  // The list URL ends in a time stamp, so the answer is registered for the part before it.
  FakeWeb::RespondPrefix(Root() + "mainapp.txt?ran=", FakeResponse::Status(500));
  ASSERT_TRUE(Update());
  RunFrames(2);
  // OnComplete marks the end of the run, not its success: a failed list reports both callbacks,
  // with OnFail first.
  EXPECT_EQ(calls, (std::vector<std::string>{"fail mainapp", "complete mainapp"}));
  EXPECT_EQ(engine::PlayerPrefs::GetString("mainapptxt"), "failed");
  bool logged = false;
  for (const auto& l : logs())
    logged |=
        l.type == engine::LogType::Error &&
        l.text.rfind("AppUpdateAndDownload>> 更新失败:" + Root() + "mainapp.txt?ran=", 0) == 0;
  EXPECT_TRUE(logged);
}

TEST_F(IncrementalUpdateTest, ListFailureNamesTheUrlThatWasAsked) {
  // The local clock runs with the frames, so a stamp taken when the failure is logged differs
  // from the one in the request.
  engine::Clock::SetForTest(
      [] { return 1714745229000LL + std::int64_t(engine::Time::unscaledTime() * 1000.0f); });
  // The two answers fail at different stages, one in the transfer and one when the entries are
  // checked. Both end in the same failure path, which must log the URL built before the request.
  const FakeResponse answers[] = {
      FakeResponse::Status(500),                                      // not fetched
      FakeResponse::Ok("../evil.bin|" + engine::Md5::OfBytes("E"))};  // refused
  for (const FakeResponse& answer : answers) {
    SCOPED_TRACE(answer.status);
    FakeWeb::Clear();
    ClearLogs();
    ServeProbe("mainapp");
    // The delay lets frames pass, and the clock with them, between request and failure. Without it
    // a newly built URL could carry the same stamp and the test would prove nothing.
    FakeWeb::RespondPrefix(Root() + "mainapp.txt?ran=", Delayed(answer, 150));
    ASSERT_TRUE(Update());
    const auto asked = FakeWeb::RequestsWithPrefix(Root() + "mainapp.txt?ran=");
    // The 500 is retried twice, with the same URL: it is one request to the update.
    ASSERT_EQ(asked.size(), answer.status == 500 ? 3u : 1u);
    for (const auto& a : asked) EXPECT_EQ(a.url, asked[0].url);
    EXPECT_LOGGED("AppUpdateAndDownload>> 更新失败:" + asked[0].url);
  }
}

// A list that names a place outside D, or whose line lost its separator in transit, is not used
// at all: nothing is fetched, swapped or written, and the local list is never read for it.
TEST_F(IncrementalUpdateTest, UnusableListIsRefusedWhole) {
  const std::string e = engine::Md5::OfBytes("E");
  // The third case enters one folder and climbs two, so it ends one level above D although it
  // starts with a valid folder. A copy is named by adding "_" to the entry's path, so fetching
  // update.list.mainapp would write to update.list.mainapp_, the name the case before it gives
  // directly.
  for (const std::string& bad : {"../evil.bin|" + e, "/tmp/evil.bin|" + e,
                                 "mainapp/../../evil.bin|" + e, "  |" + e, "mainapp/b.bin&" + e,
                                 // would land on the update's own staged list, or be its copy
                                 "update.list.mainapp_|" + e, "update.list.mainapp|" + e}) {
    SCOPED_TRACE(bad);
    FakeWeb::Clear();
    ClearLogs();
    Files v1 = {{"mainapp/a.bin", "A1"}};
    Install("mainapp", v1);
    ServeProbe("mainapp");
    // The good a.bin line comes first and its file is served, so dropping only the bad line would
    // still fetch a.bin. The empty fetch list below shows that the whole list was refused.
    ServeList("mainapp", ListLine("mainapp/a.bin", "A2") + "\n" + bad + "\n");
    ServeFile("mainapp/a.bin", "A2");
    ASSERT_TRUE(Update());
    RunFrames(2);
    EXPECT_EQ(calls, (std::vector<std::string>{"fail mainapp", "complete mainapp"}));
    EXPECT_TRUE(Fetched().empty());
    EXPECT_EQ(Data("mainapp/a.bin"), "A1");
    EXPECT_EQ(Data("mainapp.txt"), ListOf(v1));
    EXPECT_FALSE(fs::exists(root / "evil.bin"));
    EXPECT_FALSE(AnyTempLeft());
    EXPECT_EQ(engine::PlayerPrefs::GetString("mainapptxt"), "failed");
    // This line is logged just before the local list is read, which happens only after the remote
    // list has been accepted.
    for (const auto& line : logs())
      EXPECT_EQ(line.text.find("comparing with the local list"), std::string::npos) << line.text;
  }
}

TEST_F(IncrementalUpdateTest, AListNamingOneOfTheAppsOwnFilesIsRefusedWhole) {
  for (const std::string name :
       {"prefs.json", "./prefs.json", "prefs.json.tmp.1.2", "data.db", "data.db-wal",
        "analytics.jsonl", "remote_config.json", "update.journal", "install.journal",
        "update.swap/list", "sprout.lock", "sdk/ad.mp4", "update.install.tmp.1.1/tree/x",
        "trust/root.json"}) {
    SCOPED_TRACE(name);
    FakeWeb::Clear();
    Files v1 = {{"mainapp/a.bin", "A1"}};
    Install("mainapp", v1);
    ServeProbe("mainapp");
    // The entry is well formed and its file is served, so its name is the only ground for refusing
    // the list.
    ServeList("mainapp", ListLine("mainapp/a.bin", "A2") + "\n" + ListLine(name, "EVIL") + "\n");
    ServeFile("mainapp/a.bin", "A2");
    ServeFile(name, "EVIL");
    ASSERT_TRUE(Update());
    RunFrames(2);
    EXPECT_EQ(calls, (std::vector<std::string>{"fail mainapp", "complete mainapp"}));
    EXPECT_TRUE(Fetched().empty());
    // Checks the content instead of absence, so it holds whether or not the app keeps a file of
    // that name itself.
    EXPECT_NE(Data(name), "EVIL");
    EXPECT_EQ(Data("mainapp/a.bin"), "A1");
    EXPECT_EQ(Data("mainapp.txt"), ListOf(v1));
    EXPECT_LOGGED("AppUpdateAndDownload>> file list entry names one of the app's own files: " +
                  name);
  }
}

TEST_F(IncrementalUpdateTest, BlankAndShortLinesAreSkipped) {
  Files v1 = {{"mainapp/a.bin", "A1"}};
  Install("mainapp", v1);
  ServeProbe("mainapp");
  // The lines are an empty one, the real entry ending in a carriage return, white space, and "ab".
  // The carriage return must not count as part of the digest, or a.bin would look changed. A
  // longer line without its separator is not skipped but refuses the list, as
  // UnusableListIsRefusedWhole shows.
  ServeList("mainapp", "\n" + ListLine("mainapp/a.bin", "A1") + "\r\n  \t\nab\n");
  ASSERT_TRUE(Update());
  EXPECT_EQ(calls, (std::vector<std::string>{"noupdate"}));
}

TEST_F(IncrementalUpdateTest, FileWhoseDigestDiffersFromTheListFailsTheUpdate) {
  Files v1 = {{"mainapp/a.bin", "A1"}, {"mainapp/b.bin", "B1"}};
  Install("mainapp", v1);
  ServeProbe("mainapp");
  ServeList("mainapp", ListOf({{"mainapp/a.bin", "A2"}, {"mainapp/b.bin", "B2"}}));
  ServeFile("mainapp/a.bin", "A2");
  // The CDN answers b's URL with other bytes than the list names.
  FakeWeb::Respond(Root() + "mainapp/b.bin?ran=" + engine::Md5::OfBytes("B2"),
                   FakeResponse::Ok("corrupt"));
  ASSERT_TRUE(Update());
  RunFrames(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"fail mainapp", "complete mainapp"}));
  EXPECT_EQ(Data("mainapp/a.bin"), "A1");
  EXPECT_EQ(Data("mainapp/b.bin"), "B1");
  // Only b's copy must be gone. A copy of a.bin that matches the list may stay for the next run,
  // since FailUpdate removes copies only when the disk is short of space.
  EXPECT_FALSE(Exists("mainapp/b.bin_"));
  EXPECT_EQ(Data("mainapp.txt"), ListOf(v1));
  EXPECT_EQ(EventNames(), (std::vector<std::string>{"update_start", "update_fail"}));
}

TEST_F(IncrementalUpdateTest, CopyAppearingAtTheTemporaryNameMidTransferIsNotSwappedIn) {
  Files v1 = {{"mainapp/a.bin", "A1"}};
  Install("mainapp", v1);
  ServeProbe("mainapp");
  ServeList("mainapp", ListOf({{"mainapp/a.bin", "A2"}}));
  FakeWeb::Respond(Root() + "mainapp/a.bin?ran=" + engine::Md5::OfBytes("A2"),
                   Delayed(FakeResponse::Ok("A2"), 10));
  calls.clear();
  Service()->UpdateGame("mainapp", -1);
  // Once the request is out, the worker has already cleared stale copies, and the delayed answer
  // is still to come. The file written below therefore appears in the middle of the transfer, too
  // late for that clearing.
  ASSERT_TRUE(RunUntil([&] { return Fetched().size() == 1; }));
  // The transfer streams to a name of its own and renames the whole, checked body over whatever
  // appeared at the target meanwhile: the stale copy is replaced, never swapped in.
  WriteFile(dataDir, "mainapp/a.bin_", "stale");
  ASSERT_TRUE(RunUntil([&] { return Count("complete mainapp") > 0; }));
  EXPECT_EQ(calls, (std::vector<std::string>{"progress 1.0000", "complete mainapp"}));
  EXPECT_EQ(Data("mainapp/a.bin"), "A2");
  EXPECT_FALSE(Exists("mainapp/a.bin_"));
  EXPECT_EQ(Data("mainapp.txt"), ListOf({{"mainapp/a.bin", "A2"}}) + "\n");
  EXPECT_EQ(EventNames(), (std::vector<std::string>{"update_start", "update_completed"}));
}

TEST_F(IncrementalUpdateTest, ServiceDestroyedWhileAFileIsInFlightHearsNothingMore) {
  // The download manager outlives the service: a transfer that ends after the service is gone,
  // with a body or with a failure, must not call into it.
  struct Case {
    const char* name;
    FakeResponse answer;
    // Whether a.bin_ exists once the transfer has ended. Checking it shows that the wait was long
    // enough, so the absence of callbacks means something.
    bool copyArrives;
  } cases[] = {{"arrives", FakeResponse::Ok("A2"), true},
               {"fails", FakeResponse::Status(404), false}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWeb::Clear();
    // The first case leaves a correct a.bin_ behind. The second would reuse it and request
    // nothing, and the wait for one fetch would never be met.
    fs::remove(dataDir / "mainapp/a.bin_");
    Install("mainapp", {{"mainapp/a.bin", "A1"}});
    ServeProbe("mainapp");
    ServeList("mainapp", ListOf({{"mainapp/a.bin", "A2"}}));
    FakeWeb::Respond(Root() + "mainapp/a.bin?ran=" + engine::Md5::OfBytes("A2"),
                     Delayed(c.answer, 10));
    // Each case has a service of its own, its slots wired here.
    auto* s = HotUpdateAndDownload::Instance();
    calls.clear();
    s->OnProgress = [this](float) { calls.push_back("progress"); };
    s->OnComplete = [this](std::string) { calls.push_back("complete"); };
    s->OnFail = [this](std::string) { calls.push_back("fail"); };
    s->UpdateGame("mainapp", -1);
    ASSERT_TRUE(RunUntil([&] { return Fetched().size() == 1; }));
    engine::DestroyImmediate(s->gameObject());
    RunFrames(30);  // well past the answer's delay
    EXPECT_TRUE(calls.empty()) << calls.front();
    EXPECT_EQ(Exists("mainapp/a.bin_"), c.copyArrives);  // the transfer did end
    EXPECT_EQ(Data("mainapp/a.bin"), "A1");              // and nothing was swapped in
    // The download manager is shared by both cases, so what it still holds is dropped before the
    // next service starts.
    DownloadOneFile::Instance()->DisposeAll();
  }
}

TEST_F(IncrementalUpdateTest, PartialFailureLeavesTheOldVersionFileForFileAndResumesLater) {
  Files v1 = {{"mainapp/a.bin", "A1"}, {"mainapp/b.bin", "B1"}, {"mainapp/c.bin", "C1"}};
  Install("mainapp", v1);
  Files v2 = {{"mainapp/a.bin", "A2"}, {"mainapp/b.bin", "B2"}, {"mainapp/c.bin", "C2"}};
  Publish("mainapp", v2);
  FakeWeb::Respond(Root() + "mainapp/b.bin?ran=" + engine::Md5::OfBytes("B2"),
                   FakeResponse::Status(404));
  ASSERT_TRUE(Update());
  RunFrames(2);
  EXPECT_EQ(calls.back(), "complete mainapp");
  EXPECT_EQ(Count("fail mainapp"), 1);
  for (const auto& [rel, bytes] : v1) EXPECT_EQ(Data(rel), bytes) << rel;
  EXPECT_EQ(Data("mainapp.txt"), ListOf(v1));

  // The CDN recovers: what had already arrived is reused, the rest is fetched.
  FakeWeb::Clear();
  Publish("mainapp", v2);
  ASSERT_TRUE(Update());
  EXPECT_EQ(calls.back(), "complete mainapp");
  for (const auto& [rel, bytes] : v2) EXPECT_EQ(Data(rel), bytes) << rel;
  // b.bin has to be fetched again. Downloads are queued from the end of the list, so c.bin goes
  // ahead of b.bin and its copy can be reused, while a.bin may or may not have arrived: two
  // requests at most.
  EXPECT_LE(Fetched().size(), 2u);
  EXPECT_FALSE(AnyTempLeft());
}

TEST_F(IncrementalUpdateTest, ZipMatchingItsDescriptionLocallyIsNotDownloaded) {
  auto* s = Service();
  ServeProbe("game");
  std::string bytes = ServeZip("game.zip", {{"game/x", "X"}});
  WriteFile(dataDir, "game.zip", bytes);
  // _DownLoad builds its URLs from these two members, and calling it directly skips UpdateGame,
  // which otherwise sets the version.
  s->_currentVersion = 3;
  s->_currUrls = ConfigUrls(kCdn, "/", "");
  int done = 0, failed = 0;
  auto h = s->StartCoroutine(s->_DownLoad(
      "game.zip", D() + "/game.zip", nullptr, [&] { ++done; }, [&] { ++failed; }, true, false));
  ASSERT_TRUE(RunUntil([&] { return h.IsDone(); }));
  EXPECT_EQ(done, 1);
  // The description at game.zip.txt is still requested, since its MD5 is what the local file is
  // compared with. Only the package is spared.
  EXPECT_EQ(FakeWeb::CountRequests(Root() + "game.zip"), 0);
  EXPECT_LOGGED("Download...和本地相同:" + D() + "/game.zip");
}

TEST_F(IncrementalUpdateTest, ZipThatDiffersFromItsDescriptionOrHasAnUnreadableOneIsNotKept) {
  auto* s = Service();
  s->_currentVersion = 3;
  s->_currUrls = ConfigUrls(kCdn, "/", "");
  std::string bytes = *authoring::ZipWriter::CreateInMemory({{"game/x", "X"}});
  FakeWeb::Respond(Root() + "game.zip", FakeResponse::Ok(bytes));
  // A size one too large still lets the whole body through the size cap, so it fails at the latest
  // when the bytes written are compared with the size; a wrong MD5 fails on the digest. The
  // unreadable descriptions end the call before the package is requested.
  struct Case {
    std::string description;
    bool ok;
  } cases[] = {
      {engine::Md5::OfBytes(bytes) + "|" + std::to_string(bytes.size()), true},
      {engine::Md5::OfBytes(bytes) + "|" + std::to_string(bytes.size() + 1), false},
      {engine::Md5::OfBytes("other") + "|" + std::to_string(bytes.size()), false},
      {engine::Md5::OfBytes(bytes) + "|" + std::to_string(bytes.size()) + "\n", true},
      // Unreadable descriptions: the package counts as unverified and is not kept.
      {"no description shape", false},
      {engine::Md5::OfBytes(bytes) + "|not a number", false},
      {engine::Md5::OfBytes(bytes) + "|-" + std::to_string(bytes.size()), false},
      {engine::Md5::OfBytes(bytes) + "|99999999999999999999", false},
      {engine::Md5::OfBytes(bytes) + "|" + std::to_string(bytes.size()) + "|extra", false},
      {"ZZZZ|" + std::to_string(bytes.size()), false},
      {"|", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    FakeWeb::Respond(Root() + "game.zip.txt", FakeResponse::Ok(c.description));
    // The first case leaves the package in place. The second has the same MD5 with another size,
    // and the comparison with a local file looks at the MD5 alone, so it would succeed without a
    // transfer.
    fs::remove(dataDir / "game.zip");
    int done = 0, failed = 0;
    // The target is relative here: a path that does not contain D gets D and a slash put in front.
    auto h = s->StartCoroutine(s->_DownLoad(
        "game.zip", "game.zip", nullptr, [&] { ++done; }, [&] { ++failed; }, true, false));
    ASSERT_TRUE(RunUntil([&] { return h.IsDone(); }));
    EXPECT_EQ(done, c.ok ? 1 : 0);
    EXPECT_EQ(failed, c.ok ? 0 : 1);
    EXPECT_EQ(Exists("game.zip"), c.ok);
    // _DownLoad clears this member after it has called loadComplete or loadFail, so it is checked
    // once the task is done, not in the callbacks.
    EXPECT_EQ(s->_customReq, nullptr);
  }
}

}  // namespace
}  // namespace sprout::testing
