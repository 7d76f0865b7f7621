// A CDN that accepts a connection and then sends nothing, or stops mid-body, ends a sub-app
// download and a background pre-cache with their failure reports instead of holding them.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "sprout/authoring/zip_writer.h"
#include "sprout/engine/testing/loopback_server.h"
#include "sprout/engine/testing/stalling_server.h"
#include "sprout/update/hot_update_and_download.h"
#include "sprout/update/update_test_fixture.h"

namespace sprout::testing {
namespace {

using sprout::engine::testing::LoopbackRequest;
using sprout::engine::testing::LoopbackResponse;
using sprout::engine::testing::LoopbackServer;

constexpr int kVersion = 2;

class TransferStallTest : public UpdateTest {
 protected:
  // The app's probe, list and package description answer; the package itself is `zip`.
  void PublishApp(const std::string& app, FakeResponse zip) {
    ServeProbe(app, kVersion);
    ServeList(app, app + "/x.assetpk|" + engine::Md5::OfBytes("X") + "\n", kVersion);
    std::string bytes = ServeZip(app + ".zip", {{app + "/x.assetpk", "X"}}, true, kVersion);
    if (zip.body.empty()) zip.body = bytes;
    FakeWeb::Respond(Root(kVersion) + app + ".zip", zip);
  }
  // The reports, without the progress ones.
  std::vector<std::string> Reports() const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind("progress ", 0) != 0) out.push_back(c);
    return out;
  }
  bool ZipAsked(const std::string& app) {
    return RunUntil([&] { return FakeWeb::CountRequests(Root(kVersion) + app + ".zip") == 1; });
  }
};

struct StallCase {
  const char* name;
  bool background;
  bool midBody;  // half the package at once, then nothing; else nothing at all
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class SilentPackageTest : public TransferStallTest,
                          public ::testing::WithParamInterface<StallCase> {};

// On the manual clock: no report while the limit has not passed, one failure once it has, for
// the third try (a stall is retried twice, after 0.5 s and then 1 s).
TEST_P(SilentPackageTest, EndsTheDownloadAfterTheStallLimit) {
  const StallCase& c = GetParam();
  FakeResponse zip = FakeResponse::Hang();
  if (c.midBody) {
    zip = FakeResponse();
    zip.chunkSize = 60;
    zip.framesPerChunk = 1000000;
  }
  PublishApp("game", zip);
  if (c.background)
    Service()->BackDownloadSonApp({{"game", kVersion}}, ABFile, "", "");
  else
    Service()->DownloadSonApp("game", kVersion);
  ASSERT_TRUE(ZipAsked("game"));
  const std::string zipUrl = Root(kVersion) + "game.zip";
  RunFor(29);
  EXPECT_TRUE(Reports().empty()) << ::testing::PrintToString(Reports());
  RunFor(2);
  EXPECT_EQ(FakeWeb::CountRequests(zipUrl), 2);
  RunFor(59);
  EXPECT_TRUE(Reports().empty()) << ::testing::PrintToString(Reports());
  EXPECT_EQ(FakeWeb::CountRequests(zipUrl), 3);
  RunFor(2);
  EXPECT_EQ(Reports(), std::vector<std::string>{c.background ? "backfail game" : "fail game"});
  EXPECT_FALSE(Service()->IsAppIsInstalled("game"));
  EXPECT_EQ(FakeWeb::inFlight(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentPackageTest,
                         ::testing::Values(StallCase{"ForegroundNeverAnswered", false, false},
                                           StallCase{"ForegroundStoppedMidBody", false, true},
                                           StallCase{"BackgroundNeverAnswered", true, false},
                                           StallCase{"BackgroundStoppedMidBody", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same against a real server whose package stops after its first bytes, with the short
// limits a test can afford.
TEST_F(TransferStallTest, ARealServerStoppingMidPackageFailsTheDownload) {
  engine::testing::ScopedTransferLimits limits({.connectTimeout = 1, .stallTimeout = 0.3f});
  const std::string root = "/android/production/2/";
  std::string zip =
      *authoring::ZipWriter::CreateInMemory({{"game/x.assetpk", std::string(5000, 'X')}});
  LoopbackServer server;
  server.Get(root + "game\\.txt", [](const LoopbackRequest&, LoopbackResponse& res) {
    res.body = "game/x.assetpk|" + engine::Md5::OfBytes(std::string(5000, 'X')) + "\n";
  });
  server.Get(root + "game\\.zip\\.txt", [&](const LoopbackRequest&, LoopbackResponse& res) {
    res.body = engine::Md5::OfBytes(zip) + "|" + std::to_string(zip.size());
  });
  server.Get(root + "game\\.zip", [&](const LoopbackRequest&, LoopbackResponse& res) {
    res.streamLength = zip.size();
    res.stream = [&](std::uint64_t offset) {
      if (offset == 0) return zip.substr(0, 100);
      server.Park(10);  // holds the connection open, sending nothing
      return std::string();
    };
  });
  FakeWeb::Uninstall();
  HotUpdateAndDownload::SetBuiltInUrls(server.url("/"), server.url("/"));
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "background" : "foreground");
    calls.clear();
    if (background)
      Service()->BackDownloadSonApp({{"game", kVersion}}, ABFile, "", "");
    else
      Service()->DownloadSonApp("game", kVersion);
    const std::string report = background ? "backfail game" : "fail game";
    ASSERT_TRUE(RunUntil([&] { return Count(report) > 0; }, 8))
        << ::testing::PrintToString(Reports());
    RunFrames(3);
    EXPECT_EQ(Reports(), std::vector<std::string>{report});
    EXPECT_FALSE(Service()->IsAppIsInstalled("game"));
  }
  EXPECT_EQ(server.CountRequests(root + "game.zip"), 6);  // three tries each
}

// Against a real server: a package that keeps arriving but far too slowly (a byte every 0.2 s
// under a minimum of 200 bytes/s over 0.5 s), one announcing 10^15 bytes and one sending without
// end both fail the download with nothing installed and no package left; the endless one writes
// no more than its described size.
TEST_F(TransferStallTest, ARealServerTricklingOrSendingWithoutEndFailsTheDownload) {
  engine::testing::ScopedTransferLimits limits(
      {.connectTimeout = 1, .stallTimeout = 5, .lowSpeedLimit = 200, .lowSpeedTime = 0.5f});
  const std::string root = "/android/production/2/";
  const std::string content(5000, 'X');
  std::string zip = *authoring::ZipWriter::CreateInMemory({{"game/x.assetpk", content}});
  enum class Kind { Trickles, AnnouncesTooMuch, Endless };
  struct Case {
    const char* name;
    Kind kind;
    int tries;  // a slow transfer is a stall, retried; a body over its size is not
    const char* logged;
  };
  const Case cases[] = {
      {"trickles", Kind::Trickles, 3, "Transfer stalled: below 200 bytes/s for 0.5 s"},
      {"announces 10^15 bytes", Kind::AnnouncesTooMuch, 1,
       "Response body too large: 1000000000000000 bytes announced"},
      {"sends without end", Kind::Endless, 1, "Response body too large: more than "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    std::atomic<std::uint64_t> sent{0};
    server.Get(root + "game\\.txt", [&](const LoopbackRequest&, LoopbackResponse& res) {
      res.body = "game/x.assetpk|" + engine::Md5::OfBytes(content) + "\n";
    });
    server.Get(root + "game\\.zip\\.txt", [&](const LoopbackRequest&, LoopbackResponse& res) {
      res.body = engine::Md5::OfBytes(zip) + "|" + std::to_string(zip.size());
    });
    server.Get(root + "game\\.zip", [&](const LoopbackRequest&, LoopbackResponse& res) {
      res.streamLength = c.kind == Kind::Trickles ? zip.size() : std::uint64_t(1e15);
      res.chunked = c.kind == Kind::Endless;
      res.stream = [&, kind = c.kind](std::uint64_t offset) {
        if (kind == Kind::Trickles) {
          if (server.Park(0.2)) return std::string();  // stopping
          return zip.substr(std::size_t(offset), 1);
        }
        sent += 65536;
        return std::string(65536, 'e');
      };
    });
    FakeWeb::Uninstall();
    HotUpdateAndDownload::SetBuiltInUrls(server.url("/"), server.url("/"));
    calls.clear();
    Service()->DownloadSonApp("game", kVersion);
    ASSERT_TRUE(RunUntil([&] { return Count("fail game") > 0; }, 10))
        << ::testing::PrintToString(Reports());
    RunFrames(3);
    EXPECT_EQ(Reports(), std::vector<std::string>{"fail game"});
    EXPECT_FALSE(Service()->IsAppIsInstalled("game"));
    EXPECT_EQ(server.CountRequests(root + "game.zip"), c.tries);
    bool logged = false;
    for (const std::string& line : LogTexts()) logged |= line.find(c.logged) != std::string::npos;
    EXPECT_TRUE(logged) << c.logged;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dataDir))
      EXPECT_EQ(e.path().filename().string().find("game.zip"), std::string::npos) << e.path();
    if (c.kind == Kind::Endless) {
      EXPECT_TRUE(HasLog("WebRequest " + server.url(root + "game.zip") +
                         ": Response body too large: more than " + std::to_string(zip.size()) +
                         " bytes"));
    }
    server.Stop();
  }
}

}  // namespace
}  // namespace sprout::testing
