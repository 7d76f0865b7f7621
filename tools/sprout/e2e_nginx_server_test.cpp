/*
 * Runs a real nginx through its test harness and checks the harness itself: what it serves and
 * logs, how it stops and restarts, and which starts it refuses. Each test builds a small tree
 * under the fixture's root, starts a server on it and, where one is up, requests files through the
 * engine's own web client. Every test is skipped where nginx is not available.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sprout/engine/io/web_request.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/engine/testing/loopback_server.h"
#include "sprout/engine/testing/nginx_server.h"

namespace sprout::engine::testing {
namespace {

class NginxServerTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!NginxServer::Available()) GTEST_SKIP() << NginxServer::kNotInstalled;
  }
  // Steps the fixture until the request is done. The wait limit (20) exceeds the request's own
  // timeout (10), so a stalled transfer should end with a result first. A missed limit is only
  // recorded as a failure, and the request is still returned.
  std::shared_ptr<WebRequest> Fetch(const std::string& url) {
    auto req = WebRequest::Get(url);
    req->timeout = 10;
    req->SendWebRequest();
    EXPECT_TRUE(RunUntil([&] { return req->isDone(); }, 20)) << url;
    return req;
  }
};

TEST_F(NginxServerTest, ServesTheTreeAnd404sWhatIsMissing) {
  // The fixture's root comes from mkdtemp (0700) and files are written 0600-ish by umask:
  // the harness must open them up for the worker user.
  auto file = WriteFile(root / "cdn", "android/production/1/mainapp.txt", "mainapp/a.txt|0123\n");
  ::chmod(file.c_str(), 0600);
  // The request below writes the spaces as %20, so this file is found only if the server decodes
  // the path.
  WriteFile(root / "cdn", "dir with space/b.bin", std::string(300000, 'b'));
  NginxServer nginx;
  std::string error;
  ASSERT_TRUE(nginx.Start(root / "cdn", &error, {.workers = 1, .accessLog = true})) << error;
  ASSERT_TRUE(nginx.running());
  EXPECT_EQ(nginx.url(), "http://127.0.0.1:" + std::to_string(nginx.port()) + "/");

  auto ok = Fetch(nginx.url() + "android/production/1/mainapp.txt?ran=20240102030405");
  EXPECT_EQ(ok->result(), WebRequest::Result::Success) << ok->error();
  EXPECT_EQ(ok->responseCode(), 200);
  EXPECT_EQ(ok->downloadHandler()->text(), "mainapp/a.txt|0123\n");
  auto big = Fetch(nginx.url() + "dir%20with%20space/b.bin");
  EXPECT_EQ(big->responseCode(), 200);
  EXPECT_EQ(big->downloadHandler()->text().size(), 300000u);
  auto missing = Fetch(nginx.url() + "android/production/1/nothing.txt");
  EXPECT_EQ(missing->result(), WebRequest::Result::ProtocolError);
  EXPECT_EQ(missing->responseCode(), 404);

  // Log lines start with the status, and the target keeps its query string.
  std::string log = nginx.accessLog();
  EXPECT_NE(log.find("200 GET /android/production/1/mainapp.txt?ran=20240102030405 HTTP/1.1"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("404 GET /android/production/1/nothing.txt"), std::string::npos) << log;
}

TEST_F(NginxServerTest, StopEndsTheServerAndRemovesItsFiles) {
  WriteFile(root / "cdn", "x.txt", "x");
  NginxServer nginx;
  std::string error;
  ASSERT_TRUE(nginx.Start(root / "cdn", &error)) << error;
  // Directory and port are copied while the server runs, because both are checked after Stop().
  const auto dir = nginx.dir();
  const int port = nginx.port();
  ASSERT_TRUE(std::filesystem::exists(dir / "nginx.pid"));
  nginx.Stop();
  EXPECT_FALSE(nginx.running());
  EXPECT_FALSE(std::filesystem::exists(dir));
  // With nothing listening the result is ConnectionError, unlike the ProtocolError of an answered
  // 404.
  auto gone = Fetch("http://127.0.0.1:" + std::to_string(port) + "/x.txt");
  EXPECT_EQ(gone->result(), WebRequest::Result::ConnectionError);

  // A second start after a stop works, and starting twice is refused.
  ASSERT_TRUE(nginx.Start(root / "cdn", &error)) << error;
  // The refused start must leave the first server serving, which the last fetch confirms.
  EXPECT_FALSE(nginx.Start(root / "cdn", &error));
  EXPECT_NE(error.find("already running"), std::string::npos);
  EXPECT_EQ(Fetch(nginx.url() + "x.txt")->downloadHandler()->text(), "x");
}

TEST_F(NginxServerTest, RefusesWhatItCannotServe) {
  NginxServer nginx;
  std::string error;
  EXPECT_FALSE(nginx.Start(root / "no-such-dir", &error));
  EXPECT_NE(error.find("not a directory"), std::string::npos) << error;
  EXPECT_FALSE(nginx.running());
}

}  // namespace
}  // namespace sprout::engine::testing
