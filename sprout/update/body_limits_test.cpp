// What a CDN that misbehaves with its bodies costs the update: a probe or a file list that
// announces a huge length or never ends fails cleanly within bounded memory, and a probe whose
// answer stops after its headers does not count as an answering CDN.
#include <gtest/gtest.h>

#include "sprout/engine/io/player_prefs.h"
#include "sprout/engine/testing/loopback_server.h"
#include "sprout/engine/testing/memory.h"
#include "sprout/engine/testing/stalling_server.h"
#include "sprout/update/base_web_request.h"
#include "sprout/update/hot_update_and_download.h"
#include "sprout/update/update_test_fixture.h"

namespace sprout::testing {
namespace {

using sprout::engine::testing::LoopbackRequest;
using sprout::engine::testing::LoopbackResponse;
using sprout::engine::testing::LoopbackServer;

constexpr std::uint64_t kMiB = 1u << 20;
const std::string kList = "/android/production/3/mainapp.txt";

std::string Piece() { return std::string(64 << 10, 'x'); }

class BodyLimitsTest : public UpdateTest {
 protected:
  // Starts the probe of the current app and runs until it ends; its answer.
  bool Probe() {
    auto* s = Service();
    s->_currentSonApp = "mainapp";
    s->_currentVersion = 3;
    auto h = s->StartCoroutine(s->CheckURL("mainapp", -1));
    EXPECT_TRUE(RunUntil([&] { return h.IsDone(); }, 60));
    return h.Result<bool>() && *h.Result<bool>();
  }
};

TEST_F(BodyLimitsTest, AnEndlessProbeOrListFailsCleanlyWithinBoundedMemory) {
  enum class Where { Probe, List };
  struct Case {
    const char* name;
    Where where;
    bool announced;  // a terabyte announced; else no length at all
  } cases[] = {{"probe, huge length", Where::Probe, true},
               {"probe, no length and no end", Where::Probe, false},
               {"list, huge length", Where::List, true},
               {"list, no length and no end", Where::List, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    const bool announced = c.announced;
    const bool endlessProbe = c.where == Where::Probe;
    // The probe asks for the list without a query, the update with "?ran=<time>".
    server.Get(kList, [=](const LoopbackRequest& req, LoopbackResponse& res) {
      const bool isProbe = req.params.empty();
      if (isProbe != endlessProbe) {
        res.body = "mainapp/a.bin|" + engine::Md5::OfBytes("A") + "\n";
        return;
      }
      res.stream = [](std::uint64_t) { return Piece(); };
      if (announced)
        res.streamLength = std::uint64_t(1) << 40;
      else
        res.chunked = true;
    });
    FakeWeb::Uninstall();
    HotUpdateAndDownload::SetBuiltInUrls(server.url("/"), server.url("/"));
    calls.clear();
    ClearLogs();

    engine::testing::PeakResidentGrowth peak;
    if (c.where == Where::Probe) {
      EXPECT_FALSE(Probe());
      // A body that cannot be taken is not tried again: the next entry is (there is none).
      EXPECT_EQ(server.CountRequests(kList), 1);
    } else {
      Service()->UpdateGame("mainapp", -1);
      ASSERT_TRUE(RunUntil([&] { return Count("complete mainapp") > 0; }, 60));
      EXPECT_EQ(calls, (std::vector<std::string>{"fail mainapp", "complete mainapp"}));
      EXPECT_EQ(engine::PlayerPrefs::GetString("mainapptxt"), "failed");
      EXPECT_EQ(server.CountRequests(kList), 2);  // the probe and one list request
    }
    const std::uint64_t growth = peak.Stop();
    // The list limit itself, the transport's 4 MiB queue and the piece in hand, and what the
    // allocator and the sanitizers add.
    if (engine::testing::kResidentIsTheProgramsOwn) {
      EXPECT_LT(growth, kMaxListBytes + 24 * kMiB) << growth / kMiB << " MiB";
    }
    const std::string why = announced
                                ? "Response body too large: 1099511627776 bytes announced, the "
                                  "limit is 33554432"
                                : "Response body too large: more than 33554432 bytes";
    bool logged = false;
    for (const auto& l : logs()) logged |= l.text.find(why) != std::string::npos;
    EXPECT_TRUE(logged) << why;
    EXPECT_FALSE(Exists("mainapp/a.bin"));
    engine::World::Reset();
    SetUp();
  }
}

// Headers with a 200, then nothing: the probe's 5-second time-out ends the request, which still
// carries the 200. That entry is no answering CDN, and it is not tried twice more.
TEST_F(BodyLimitsTest, AProbeAnsweredWithHeadersAndThenNothingPassesToTheNextEntry) {
  HotUpdateAndDownload::SetBuiltInUrls({{"http://a.test/", "/", ""}, {"http://b.test/", "/", ""}},
                                       {});
  FakeResponse silent = FakeResponse::Ok("list that never arrives");
  silent.chunkSize = 1;
  silent.framesPerChunk = 1000000;  // the first byte, then nothing
  FakeWeb::Respond("http://a.test/android/production/3/mainapp.txt", silent);
  FakeWeb::Respond("http://b.test/android/production/3/mainapp.txt", FakeResponse::Ok("ok"));
  EXPECT_TRUE(Probe());
  EXPECT_EQ(Service()->_currUrls.url, "http://b.test/");
  auto a = FakeWeb::RequestsWithPrefix("http://a.test/");
  auto b = FakeWeb::RequestsWithPrefix("http://b.test/");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  // Its time-out and the one-second wait: six seconds, not eighteen.
  EXPECT_NEAR(b[0].time - a[0].time, 6.0, 0.1);
}

// The same against a real server that sends its headers and holds the connection, with the
// short stall limit a test can afford: the stall ends the probe, which is no answer either.
TEST_F(BodyLimitsTest, ARealServerThatStopsAfterItsHeadersIsNoAnsweringCdn) {
  engine::testing::ScopedTransferLimits limits({.connectTimeout = 1, .stallTimeout = 0.3f});
  engine::testing::StallingServer silent(
      {.kind = engine::testing::StallKind::StopsMidBody, .body = std::string(1000, 'x')});
  LoopbackServer good;
  good.Get(kList, [](const LoopbackRequest&, LoopbackResponse& res) { res.body = "ok"; });
  FakeWeb::Uninstall();
  HotUpdateAndDownload::SetBuiltInUrls({{silent.url("/"), "/", ""}, {good.url("/"), "/", ""}}, {});
  EXPECT_TRUE(Probe());
  EXPECT_EQ(Service()->_currUrls.url, good.url("/"));
  EXPECT_EQ(silent.accepted(), 1);
  EXPECT_EQ(good.CountRequests(kList), 1);
}

}  // namespace
}  // namespace sprout::testing
