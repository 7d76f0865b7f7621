// `sprout launch` twice against nginx with gzip, as a CDN should be set up: the second, up-to-date
// launch asks the probe, the ads document and remote configuration only if changed and gets 304s,
// takes the list once, compressed, and starts as it did.
#include <gtest/gtest.h>

#include <charconv>
#include <sstream>

#include "sprout/engine/io/files.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/engine/testing/nginx_server.h"
#include "tools/sprout/e2e_launch_setup.h"
#include "tools/sprout/e2e_support.h"

namespace fs = std::filesystem;

namespace sprout::tools {
namespace {

using engine::testing::NginxServer;

class LaunchConditionalEndToEnd : public engine::testing::EngineTest {};

// "<status> <body bytes> <request line>" for every request since line `from`.
std::vector<std::string> LogSince(const NginxServer& nginx, std::size_t from) {
  std::vector<std::string> out;
  std::istringstream in(nginx.accessLog());
  std::size_t n = 0;
  for (std::string line; std::getline(in, line); ++n)
    if (n >= from) out.push_back(line);
  return out;
}

// The status the log gives the request for `target` (query included), or "" when none.
std::string StatusOf(const std::vector<std::string>& lines, const std::string& target) {
  for (const auto& l : lines)
    if (l.find(" GET " + target + " HTTP/") != std::string::npos) return l.substr(0, 3);
  return "";
}

TEST_F(LaunchConditionalEndToEnd, AnUpToDateLaunchGets304sAndTheListOnceCompressed) {
  if (!NginxServer::Available()) GTEST_SKIP() << NginxServer::kNotInstalled;
  auto module = engine::ReadFile(SPROUT_TEST_MODULE);
  ASSERT_TRUE(module);
  std::string error;
  ASSERT_TRUE(e2e::PublishTwoVersions(root, *module, &error)) << error;
  const fs::path cdn = root / "out2/cdn";
  WriteFile(cdn, "remote_config.json", R"({"e2e_key": "e2e value"})");
  WriteFile(cdn, "config/doc.json",
            R"({"remote_config": {"PHONE_INTERSTITIAL_CROSS_IDS": "x/1"}})");
  NginxServer nginx;
  ASSERT_TRUE(nginx.Start(
      cdn, &error,
      {.accessLog = true, .accessLogFormat = "$status $body_bytes_sent $request", .gzip = true}))
      << error;
  const std::string cmd = e2e::LaunchCommand(root, root / "data") + " --cdn " + nginx.url() +
                          " --remote-config " + nginx.url() + "remote_config.json" +
                          " --ads-config " + nginx.url() + "config/doc.json --play 2";
  const std::string probe = "/android/production/2/mainapp.txt";

  int rc = -1;
  std::string first = e2e::RunCommand(cmd, &rc);
  ASSERT_EQ(rc, 0) << first;
  const auto firstLines = LogSince(nginx, 0);
  EXPECT_EQ(StatusOf(firstLines, probe), "200");
  EXPECT_EQ(StatusOf(firstLines, "/config/doc.json"), "200");
  EXPECT_EQ(StatusOf(firstLines, "/remote_config.json"), "200");

  std::string second = e2e::RunCommand(cmd, &rc);
  ASSERT_EQ(rc, 0) << second;
  EXPECT_NE(second.find("update needed       no"), std::string::npos) << second;
  const auto lines = LogSince(nginx, firstLines.size());
  std::string all;
  for (const auto& l : firstLines) all += l + "\n";
  for (const auto& l : lines) all += l + "\n";
  EXPECT_EQ(StatusOf(lines, probe), "304") << all;
  EXPECT_EQ(StatusOf(lines, "/config/doc.json"), "304") << all;
  EXPECT_EQ(StatusOf(lines, "/remote_config.json"), "304") << all;
  // The list itself comes whole, compressed: fewer bytes than the list has.
  bool listed = false;
  const auto listSize = fs::file_size(cdn / "android/production/2/mainapp.txt");
  for (const auto& l : lines)
    if (l.find(" GET " + probe + "?ran=") != std::string::npos) {
      listed = true;
      EXPECT_EQ(l.substr(0, 3), "200") << l;
      std::uintmax_t sent = 0;
      std::from_chars(l.data() + 4, l.data() + l.size(), sent);
      EXPECT_LT(sent, listSize) << all;
    }
  EXPECT_TRUE(listed) << all;
  for (const auto& l : lines) {
    if (l.rfind("304 ", 0) == 0) {
      EXPECT_EQ(l.substr(0, 6), "304 0 ") << l;
    }
  }
  // The document and remote configuration are in force as after a download.
  EXPECT_TRUE(fs::exists(root / "data/sdk/sdkconfig.json"));
  EXPECT_NE(ReadFile(root / "data/remote_config.json").find("e2e value"), std::string::npos);
}

}  // namespace
}  // namespace sprout::tools
