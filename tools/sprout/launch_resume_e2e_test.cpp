// A cut sub-app package download resumes on the next launch, through the real program against
// nginx: the first `sprout launch --play` is killed while its racer package trickles in from a
// rate-limited CDN, and the second asks only for the rest (a 206 in nginx's access log) and
// installs racer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "sprout/engine/io/files.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/engine/testing/nginx_server.h"
#include "sprout/update/streaming_web_request.h"
#include "tools/sprout/e2e_support.h"
#include "tools/sprout/publish.h"

namespace fs = std::filesystem;

namespace sprout::tools {
namespace {

using engine::testing::NginxServer;

class LaunchResumeTest : public engine::testing::EngineTest {
 protected:
  std::string Command() const {
    const std::string url = nginx.url();
    return std::string(SPROUT_BIN) + " launch --package " + (root / "out/package").string() +
           " --data " + data.string() + " --cdn " + url + " --public-key " +
           (root / "keys/public.pem").string() + " --ads-config " + url +
           "config/ads.json --play 90 --timeout 60 --verbose";
  }

  // Runs the launch until `cut` holds (polled every 10 ms, for at most 60 s), then kills it as
  // a phone killing the app would. False when it ended or never got there.
  bool LaunchKilledWhen(const std::function<bool()>& cut) {
    const std::string cmd = "exec " + Command() + " >" + (root / "first.log").string() + " 2>&1";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid < 0) return false;
    bool reached = false;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(reached = cut()) && std::chrono::steady_clock::now() < deadline &&
           ::waitpid(pid, &status, WNOHANG) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(pid, SIGKILL);  // this test's own child, by its id
    ::waitpid(pid, &status, 0);
    return reached;
  }

  NginxServer nginx;
  fs::path data;
};

TEST_F(LaunchResumeTest, ASecondLaunchAsksOnlyForWhatTheCutFirstOneLacked) {
  if (!NginxServer::Available()) GTEST_SKIP() << NginxServer::kNotInstalled;
  auto keys = e2e::WriteSigningKeys(root);
  ASSERT_TRUE(keys);
  auto module = engine::ReadFile(SPROUT_GAME_MODULE);
  ASSERT_TRUE(module) << SPROUT_GAME_MODULE;
  data = root / "data";
  const fs::path content = root / "content";
  WriteFile(content, "mainapp/mainapp/f0.txt", "main file");
  ASSERT_TRUE(e2e::WriteModuleBytes(content, *module));
  // Incompressible, so the package is about this size: six seconds at the CDN's rate.
  WriteFile(content, "racer/racer/track.assetpk", e2e::Filler("racer", std::size_t(3) << 19));
  std::string error;
  ASSERT_TRUE(e2e::PublishTree(
      e2e::SignedUpdatePublish(content, root / "out", keys->privatePem, 30), &error))
      << error;
  const std::uint64_t zipSize = fs::file_size(root / "out/cdn/android/production/1/racer.zip");
  ASSERT_TRUE(nginx.Start(root / "out/cdn", &error, {.accessLog = true, .limitRate = "256k"}))
      << error;

  const fs::path partial = StreamingWebRequest::PartialPath((data / "racer.zip").string());
  const fs::path sidecar = partial.string() + ".meta";
  ASSERT_TRUE(LaunchKilledWhen([&] {
    std::error_code ec;
    return fs::exists(sidecar, ec) && fs::file_size(partial, ec) >= (std::uint64_t(256) << 10);
  })) << ReadFile(root / "first.log");
  const std::uint64_t kept = fs::file_size(partial);
  ASSERT_LT(kept, zipSize);

  int rc = -1;
  const std::string out = e2e::RunCommand(Command(), &rc);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("GameLogic: downloaded sub-app racer"), std::string::npos) << out;
  EXPECT_NE(out.find("Download...resuming "), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(sidecar));
  const std::string log = nginx.accessLog();
  EXPECT_NE(log.find("200 GET /android/production/1/racer.zip "), std::string::npos) << log;
  EXPECT_NE(log.find("206 GET /android/production/1/racer.zip "), std::string::npos) << log;
  EXPECT_NE(out.find("resuming " + nginx.url() + "android/production/1/racer.zip at byte " +
                     std::to_string(kept)),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace sprout::tools
