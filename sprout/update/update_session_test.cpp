/*
 * Runs session calls to their outcome and checks what each returns and what it leaves in the data
 * directory. Web answers come from the fixture's fake web, except in the last test, which swaps it
 * for a loopback server. Versions and digests in the setup have to agree with the URLs the service
 * requests. The service is one shared instance, so a download started on it directly affects a
 * session call made afterwards.
 */
#include "sprout/update/update_session.h"

#include <gtest/gtest.h>

#include "sprout/authoring/zip_writer.h"
#include "sprout/engine/testing/loopback_server.h"
#include "sprout/update/update_test_fixture.h"

namespace sprout::testing {
namespace {

namespace fs = std::filesystem;
using Kind = UpdateSession::Kind;

class UpdateSessionTest : public UpdateTest {};

TEST_F(UpdateSessionTest, ExtractsThenUpdatesThenFindsNothingMore) {
  Config(R"({"UpdateMode":true,"wrapVersion":3,"testLocalUrl":true,"resVersion":1})");
  // The packaged list and the zip agree on A1, which gives the later update an installed version
  // to compare with.
  WriteFile(packageDir, "mainapp.txt", ListLine("mainapp/a.bin", "A1") + "\n");
  ASSERT_TRUE(authoring::ZipWriter::Create(packageDir / "mainapp.zip", {{"mainapp/a.bin", "A1"}}));
  ASSERT_TRUE(authoring::ZipWriter::Create(packageDir / "bytes.zip", {{"bytes/x", "x"}}));
  ASSERT_TRUE(authoring::ZipWriter::Create(packageDir / "mainappraw.zip", {{"mainappraw/y", "y"}}));
  auto init = UpdateSession::InitGame(30);
  EXPECT_EQ(init.kind, Kind::Complete);
  EXPECT_EQ(init.app, "mainapp");

  ServeProbe("mainapp");
  // The digest of A2 differs from the extracted A1, so the file is due for fetching. ServeFile
  // builds its URL from the digest of the same bytes, so both lines must name A2.
  ServeList("mainapp", ListLine("mainapp/a.bin", "A2") + "\n");
  ServeFile("mainapp/a.bin", "A2");
  auto up = UpdateSession::UpdateGame("mainapp", -1, 30);
  EXPECT_EQ(up.kind, Kind::Complete);
  EXPECT_EQ(up.progress, (std::vector<float>{1.0f}));
  EXPECT_EQ(Data("mainapp/a.bin"), "A2");
  // The served list is unchanged and now matches what the first update installed.
  EXPECT_EQ(UpdateSession::UpdateGame("mainapp", -1, 30).kind, Kind::NoUpdate);
  // The slots are the caller's again.
  EXPECT_FALSE(HotUpdateAndDownload::Instance()->OnComplete);
}

TEST_F(UpdateSessionTest, FailureIsReportedWithItsCompletion) {
  ServeProbe("mainapp");
  // The plain probe URL still answers 200; only the list request with "?ran=" gets the 404, so the
  // failure comes after a successful probe.
  FakeWeb::RespondPrefix(Root() + "mainapp.txt?ran=", FakeResponse::Status(404));
  auto up = UpdateSession::UpdateGame("mainapp", -1, 30);
  EXPECT_EQ(up.kind, Kind::Fail);
  EXPECT_EQ(up.reports, (std::vector<std::string>{"fail mainapp", "complete mainapp"}));
}

TEST_F(UpdateSessionTest, BackgroundQueueRunsToItsEnd) {
  for (const char* app : {"a", "b"}) {
    // The 2 puts these answers under android/production/2/, matching the version in the queue
    // entries below rather than the configured 3.
    ServeProbe(app, 2);
    ServeList(app, std::string(app) + "/x|" + engine::Md5::OfBytes("X") + "\n", 2);
    ServeZip(std::string(app) + ".zip", {{std::string(app) + "/x", "X"}}, true, 2);
  }
  auto run = UpdateSession::BackDownloadSonApp({{"a", 2}, {"b", 2}}, ABFile, "", "", 30);
  EXPECT_EQ(run.kind, Kind::Complete);
  // Names the last app of the queue, although a was completed before it.
  EXPECT_EQ(run.app, "b");
  EXPECT_TRUE(Exists("a/x"));
  EXPECT_TRUE(Exists("b.txt"));
  // Nothing left to fetch: done at once.
  auto again = UpdateSession::BackDownloadSonApp({{"a", 2}, {"b", 2}}, ABFile, "", "", 30);
  EXPECT_EQ(again.kind, Kind::Complete);
  // No app was downloaded in this run, so there is no name to report.
  EXPECT_EQ(again.app, "");
}

// A queue refused while a foreground download runs is an outcome, not a queue that was done.
TEST_F(UpdateSessionTest, BackgroundQueueRefusedDuringAForegroundDownloadFails) {
  ServeProbe("game", 2);
  // The zip request never finishes, which keeps the foreground download in progress while the
  // queue is tried.
  FakeWeb::Respond(Root(2) + "game.zip", FakeResponse::Hang());
  auto* s = HotUpdateAndDownload::Instance();
  s->DownloadSonApp("game", 2);
  ASSERT_TRUE(RunUntil([] { return FakeWeb::CountRequests(Root(2) + "game.zip") == 1; }));
  auto run = UpdateSession::BackDownloadSonApp({{"pre", 2}}, ABFile, "", "", 30);
  EXPECT_EQ(run.kind, Kind::Fail);
  EXPECT_EQ(run.reports, (std::vector<std::string>{"backfail pre"}));
  EXPECT_LOGGED("BackDownloadSonApp refused: the download of game is in progress");
  // Ends the hanging download so that it does not stay active on the shared service.
  s->CancelDownload();
}

// Through libcurl and a real server on 127.0.0.1: the streamed zip, the in-memory files and the
// probe behave as on the fake.
TEST_F(UpdateSessionTest, UpdatesAndDownloadsFromALoopbackServer) {
  FakeWeb::Uninstall();
  fs::path cdn = root / "cdn";
  // Repeats the path that Root() builds for version 3, since the fake's helpers do not serve this
  // directory.
  const std::string base = "android/production/3/";
  WriteFile(cdn, base + "mainapp.txt",
            ListLine("mainapp/a.bin", "A2") + "\n" +
                ListLine("mainapp/deep/b.bin", std::string(300000, 'b')) + "\n");
  WriteFile(cdn, base + "mainapp/a.bin", "A2");
  WriteFile(cdn, base + "mainapp/deep/b.bin", std::string(300000, 'b'));
  std::string zip =
      *authoring::ZipWriter::CreateInMemory({{"game/x.assetpk", std::string(1 << 20, 'x')}});
  WriteFile(cdn, base + "game.zip", zip);
  // The description carries the digest and size of the zip itself, while game.txt below lists the
  // digest of the file inside it.
  WriteFile(cdn, base + "game.zip.txt",
            engine::Md5::OfBytes(zip) + "|" + std::to_string(zip.size()));
  WriteFile(cdn, base + "game.txt",
            "game/x.assetpk|" + engine::Md5::OfBytes(std::string(1 << 20, 'x')) + "\n");
  engine::testing::LoopbackServer server;
  server.ServeDirectory(cdn.string());
  // Replaces the fake CDN address set in SetUp, and must come before the first request.
  HotUpdateAndDownload::SetBuiltInUrls(server.url("/"), server.url("/"));
  // Installs the old version: a.bin is listed with another digest and deep/b.bin not at all, so
  // the update has one file to replace and one to add.
  WriteFile(dataDir, "mainapp.txt", ListLine("mainapp/a.bin", "A1") + "\n");
  WriteFile(dataDir, "mainapp/a.bin", "A1");

  auto up = UpdateSession::UpdateGame("mainapp", -1, 30);
  EXPECT_EQ(up.kind, Kind::Complete);
  EXPECT_EQ(Data("mainapp/a.bin"), "A2");
  EXPECT_EQ(Data("mainapp/deep/b.bin").size(), 300000u);

  auto sub = UpdateSession::DownloadSonApp("game", 3, 30);
  EXPECT_EQ(sub.kind, Kind::Complete);
  EXPECT_EQ(Data("game/x.assetpk").size(), std::size_t(1) << 20);
  // The package is removed once its content is in place.
  EXPECT_FALSE(Exists("game.zip"));
  EXPECT_TRUE(HotUpdateAndDownload::Instance()->IsAppIsInstalled("game"));
}

}  // namespace
}  // namespace sprout::testing
