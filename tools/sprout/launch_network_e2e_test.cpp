// The launch's network settings through the real program: --cdn must be an http(s) URL, the ads
// configuration follows --cdn, --offline makes no connection at all (strace watches connect()),
// and a summary whose update did not succeed says why.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "sprout/engine/io/files.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/engine/testing/loopback_server.h"
#include "tools/sprout/e2e_launch_setup.h"
#include "tools/sprout/e2e_support.h"
#include "tools/sprout/publish.h"

namespace fs = std::filesystem;

namespace sprout::tools {
namespace {

using sprout::engine::testing::LoopbackServer;

class LaunchNetworkTest : public engine::testing::EngineTest {
 protected:
  // Main app v1 with the sample game module (which downloads the sub-app racer after the
  // hand-over), racer on the CDN only.
  void Publish() {
    auto module = engine::ReadFile(SPROUT_GAME_MODULE);
    ASSERT_TRUE(module) << SPROUT_GAME_MODULE;
    std::string error;
    ASSERT_TRUE(e2e::PublishMainAppAndRacer(root, *module, "track", &error)) << error;
  }

  // The published CDN on 127.0.0.1.
  void Serve() {
    server = std::make_unique<LoopbackServer>();
    server->ServeDirectory((root / "out/cdn").string());
  }

  std::string Launch(const std::string& args, int* rc, const std::string& prefix = "") {
    return e2e::RunCommand(
        prefix + SPROUT_BIN + " launch --package " + (root / "out/package").string() + " --data " +
            (root / "data").string() + " --public-key " + (root / "keys/public.pem").string() +
            " --play 60 --timeout 60 --verbose " + args,
        rc);
  }

  std::unique_ptr<LoopbackServer> server;
};

// A path, another scheme or a URL without a host is a usage error, before anything is written.
TEST_F(LaunchNetworkTest, ACdnThatIsNotAnHttpUrlIsAUsageError) {
  for (const char* cdn : {"notaurl", "/srv/cdn/", "ftp://127.0.0.1/cdn/", "file:///srv/cdn/",
                          "http://", "https:///x", "httpx://127.0.0.1/"}) {
    SCOPED_TRACE(cdn);
    int rc = -1;
    const std::string out =
        e2e::RunCommand(std::string(SPROUT_BIN) + " launch --package " + (root / "pkg").string() +
                            " --data " + (root / "fresh").string() + " --cdn '" + cdn + "'",
                        &rc);
    EXPECT_EQ(rc, 2) << out;
    EXPECT_NE(out.find("--cdn must be an http:// or https:// URL, not '" + std::string(cdn) + "'"),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(root / "fresh"));
  }
}

// With the CDN on a port of its own, the ads configuration is asked from it (below config/), not
// from the build's default address.
TEST_F(LaunchNetworkTest, TheAdsConfigurationFollowsTheCdn) {
  Publish();
  WriteFile(root / "out/cdn", "config/com.sprout.game/1.0.json",
            R"({"remote_config": {"INTERSTITIAL_REWARDED_TIMER": 5}})");
  Serve();
  int rc = -1;
  const std::string out = Launch("--cdn " + server->url("/"), &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("ads configuration   downloaded"), std::string::npos) << out;
  EXPECT_NE(out.find("SDKManage Download Config success:"), std::string::npos) << out;
  EXPECT_EQ(server->CountRequests("/config/com.sprout.game/1.0.json"), 1);
  EXPECT_EQ(out.find("127.0.0.1:8765"), std::string::npos) << out;
}

// --offline with a CDN and a remote configuration that would answer: not one connect() to an
// inet address, every request fails as offline, and the installed version is handed over.
TEST_F(LaunchNetworkTest, OfflineMakesNoConnectionAndStillHandsOver) {
  int rc = -1;
  e2e::RunCommand("strace -f -e trace=connect -o /dev/null true", &rc);
  if (rc != 0) GTEST_SKIP() << "strace is missing or may not trace here (needs ptrace)";
  Publish();
  WriteFile(root / "out/cdn", "config/com.sprout.game/1.0.json", "{}");
  WriteFile(root / "out/cdn", "rc.json", R"({"main_app_urls": ""})");
  Serve();
  const fs::path trace = root / "connect.trace";
  const std::string out = Launch(
      "--offline --cdn " + server->url("/") + " --remote-config " + server->url("/rc.json"), &rc,
      // The leak checker cannot run under ptrace; the other tests of the program keep it.
      "ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=connect -o " + trace.string() + " ");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("game-logic module   loaded"), std::string::npos) << out;
  EXPECT_NE(out.find("result              ok"), std::string::npos) << out;
  EXPECT_NE(out.find("--offline: every http and https request is refused as offline"),
            std::string::npos)
      << out;
  // The ads configuration and the module's download both ended as offline.
  EXPECT_NE(out.find("SDKManage Config request: Offline: no network requests are made"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("CheckURL failed: " + server->url("/") +
                     "android/production/1/racer.txt: Offline: no network requests are made"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("GameLogic: could not download sub-app racer"), std::string::npos) << out;
  EXPECT_TRUE(server->requests().empty()) << server->requests().front().path;

  std::ifstream in(trace);
  ASSERT_TRUE(in) << trace;
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    EXPECT_EQ(line.find("AF_INET"), std::string::npos) << line;  // AF_INET and AF_INET6
  }
  SCOPED_TRACE(std::to_string(lines) + " connect lines traced");
}

// An update that did not succeed says so on the summary's status line, with its cause.
TEST_F(LaunchNetworkTest, AnUpdateThatDidNotSucceedSaysWhyInTheSummary) {
  Publish();
  int rc = -1;
  const std::string nowhere =
      "http://127.0.0.1:" + std::to_string(LoopbackServer::UnusedPort()) + "/";
  const std::string out = Launch("--cdn " + nowhere + " --ads-config " + nowhere + "a.json", &rc);
  EXPECT_EQ(rc, 4) << out;
  EXPECT_NE(out.find("update status       failed: no CDN answered: " + nowhere), std::string::npos)
      << out;
  EXPECT_NE(out.find("result              update failed: no CDN answered: "), std::string::npos)
      << out;
}

}  // namespace
}  // namespace sprout::tools
