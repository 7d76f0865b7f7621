// Transient failures below the Parts: a connection error or a 5xx of a list, a changed file or a
// package is retried twice (after 0.5 s, then 1 s) before the routine sees it, and a retry that
// succeeds leaves every report of the routine (callbacks, events, logs) as a clean run's.
#include <gtest/gtest.h>

#include <algorithm>

#include "sprout/engine/core/clock.h"
#include "sprout/engine/testing/stalling_server.h"
#include "sprout/update/hot_update_and_download.h"
#include "sprout/update/update_test_fixture.h"

namespace sprout::testing {
namespace {

constexpr std::int64_t kNow = 1714745229000LL;

// What a routine reports, with what differs between two runs of the same work taken out: the
// temporary directory and the time a sub-app download took. (A package's progress is reported
// on every frame of its wait, so how often it is reported depends on how long it takes.)
struct Reports {
  std::vector<std::string> calls, events, logs;
  bool operator==(const Reports&) const = default;
};

void PrintTo(const Reports& r, std::ostream* os) {
  *os << ::testing::PrintToString(r.calls) << "\n"
      << ::testing::PrintToString(r.events) << "\n"
      << ::testing::PrintToString(r.logs);
}

class TransferRetryTest : public FileUpdateTest {
 protected:
  void SetUp() override {
    FileUpdateTest::SetUp();
    engine::Clock::SetForTest([] { return kNow; });
  }
  // Starts over in a fresh world and data directory (the fixture's own start).
  void StartOver() {
    engine::World::Reset();
    ClearLogs();
    SetUp();
  }
  // With `perFrameProgress`, progress reports are left out of the calls.
  Reports Taken(bool perFrameProgress = false) const {
    Reports r;
    for (const auto& c : calls)
      if (!perFrameProgress || c.rfind("progress ", 0) != 0) r.calls.push_back(c);
    for (const auto& e : AnalyticsManager::eventList()) {
      std::string line = e.eventName;
      for (const auto& [k, v] : e.param)
        if (k != "download_time") line += " " + k + "=" + v;
      r.events.push_back(line);
    }
    for (std::string l : LogTexts()) {
      for (std::size_t p; (p = l.find(root.string())) != std::string::npos;)
        l.replace(p, root.string().size(), "<root>");
      r.logs.push_back(l);
    }
    return r;
  }
  static std::string ListUrl(const std::string& app) {
    return Root() + app + ".txt?ran=" + HotUpdateAndDownload::TimeStamp(kNow);
  }
  static std::string FileUrl(const std::string& rel, const std::string& bytes) {
    return Root() + rel + "?ran=" + engine::Md5::OfBytes(bytes);
  }
  const Files v1 = {{"mainapp/a.bin", "A1"}, {"mainapp/b.bin", "B1"}};
  const Files v2 = {{"mainapp/a.bin", "A2"}, {"mainapp/b.bin", "B1"}, {"mainapp/c.bin", "C2"}};
};

TEST_F(TransferRetryTest, AnUpdateWhoseTransfersFailForAMomentReportsAsACleanOne) {
  Install("mainapp", v1);
  Publish("mainapp", v2);
  ASSERT_TRUE(Update());
  const Reports clean = Taken();
  ASSERT_EQ(clean.calls,
            (std::vector<std::string>{"progress 0.5000", "progress 1.0000", "complete mainapp"}));

  StartOver();
  Install("mainapp", v1);
  Publish("mainapp", v2);
  // The list once, a.bin twice (the most that is retried), c.bin once with a 5xx.
  FakeWeb::RespondOnce(ListUrl("mainapp"), FakeResponse::Status(503));
  FakeWeb::RespondOnce(FileUrl("mainapp/a.bin", "A2"), FakeResponse::ConnectionFailure());
  FakeWeb::RespondOnce(FileUrl("mainapp/a.bin", "A2"), FakeResponse::Status(502));
  FakeWeb::RespondOnce(FileUrl("mainapp/c.bin", "C2"), FakeResponse::Status(500));
  ASSERT_TRUE(Update());
  EXPECT_EQ(Taken(), clean);
  EXPECT_EQ(FakeWeb::CountRequests(ListUrl("mainapp")), 2);
  EXPECT_EQ(FakeWeb::CountRequests(FileUrl("mainapp/a.bin", "A2")), 3);
  EXPECT_EQ(FakeWeb::CountRequests(FileUrl("mainapp/c.bin", "C2")), 2);
  EXPECT_EQ(Data("mainapp/a.bin"), "A2");
  EXPECT_EQ(Data("mainapp/c.bin"), "C2");
  EXPECT_EQ(Data("mainapp.txt"), ListOf(v2) + "\n");
}

TEST_F(TransferRetryTest, AFileThatKeepsFailingIsReportedAfterTwoRetriesAndA4xxAtOnce) {
  struct Case {
    const char* name;
    FakeResponse answer;
    int requests;
  } cases[] = {{"503", FakeResponse::Status(503), 3},
               {"connection error", FakeResponse::ConnectionFailure(), 3},
               {"404", FakeResponse::Status(404), 1},
               {"403", FakeResponse::Status(403), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    Install("mainapp", v1);
    Publish("mainapp", v2);
    FakeWeb::Respond(FileUrl("mainapp/c.bin", "C2"), c.answer);
    ASSERT_TRUE(Update());
    RunFor(3);  // nothing more comes
    EXPECT_EQ(calls.back(), "complete mainapp");
    EXPECT_EQ(Count("fail mainapp"), 1);
    EXPECT_EQ(FakeWeb::CountRequests(FileUrl("mainapp/c.bin", "C2")), c.requests);
    EXPECT_EQ(EventNames(), (std::vector<std::string>{"update_start", "update_fail"}));
    EXPECT_EQ(Data("mainapp/a.bin"), "A1");  // the installed version stays
    EXPECT_EQ(Data("mainapp.txt"), ListOf(v1));
  }
}

TEST_F(TransferRetryTest, ASubAppPackageCutOffOnceInstallsAsIfNothingHappened) {
  engine::testing::ScopedTransferLimits limits({.connectTimeout = 10, .stallTimeout = 1});
  auto download = [this](bool faulty) {
    ServeProbe("game");
    ServeList("game", "game/x.assetpk|" + engine::Md5::OfBytes("X") + "\n");
    const std::string zip = ServeZip("game.zip", {{"game/x.assetpk", "X"}});
    if (faulty) {
      // The description fails once; the package stops after 40 bytes, then answers 503.
      FakeWeb::RespondOnce(Root() + "game.zip.txt", FakeResponse::ConnectionFailure());
      FakeResponse cut = FakeResponse::Ok(zip);
      cut.chunkSize = 40;
      cut.framesPerChunk = 1000000;
      FakeWeb::RespondOnce(Root() + "game.zip", cut);
      FakeWeb::RespondOnce(Root() + "game.zip", FakeResponse::Status(503));
    }
    calls.clear();
    progress.clear();
    Service()->DownloadSonApp("game", 3);
    EXPECT_TRUE(RunUntil([&] { return Count("complete game") + Count("fail game") > 0; }));
  };
  // The values the progress took, each once, in order.
  auto stages = [this] {
    std::vector<float> out;
    for (float p : progress)
      if (out.empty() || out.back() != p) out.push_back(p);
    return out;
  };
  download(false);
  const Reports clean = Taken(true);
  const std::vector<float> cleanStages = stages();
  ASSERT_EQ(clean.calls.back(), "complete game");

  StartOver();
  download(true);
  EXPECT_EQ(Taken(true), clean);
  // Progress rose with the first try, held while it was retried, and went on as in a clean run.
  const std::vector<float> seen = stages();
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
  ASSERT_GE(seen.size(), cleanStages.size());
  EXPECT_TRUE(std::equal(cleanStages.begin(), cleanStages.end(),
                         seen.end() - std::ptrdiff_t(cleanStages.size())));
  EXPECT_EQ(FakeWeb::CountRequests(Root() + "game.zip"), 3);
  EXPECT_TRUE(Service()->IsAppIsInstalled("game"));
  EXPECT_EQ(Data("game/x.assetpk"), "X");
}

}  // namespace
}  // namespace sprout::testing
