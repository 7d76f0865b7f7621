#include "tools/sprout/serve.h"

#include <gtest/gtest.h>

#include "engine/testing/fixture.h"
#include "engine/web_request.h"
#include "tools/sprout/e2e_support.h"

namespace sprout::tools {
namespace {

class ServeTest : public engine::testing::EngineTest {
 protected:
  std::shared_ptr<engine::WebRequest> Fetch(const std::string& url) {
    auto req = engine::WebRequest::Get(url);
    req->SendWebRequest();
    EXPECT_TRUE(RunUntil([&] { return req->isDone(); }, 20));
    return req;
  }
};

TEST_F(ServeTest, ServesFilesBelowTheRootOnly) {
  WriteFile(root / "cdn", "android/production/1/mainapp.txt", "a|b\n");
  WriteFile(root, "secret.txt", "outside");
  CdnServer server;
  std::string error;
  ASSERT_TRUE(server.Start(e2e::QuietServe(root / "cdn"), &error)) << error;
  std::vector<std::string> lines;
  server.SetLogger([&](const std::string& l) { lines.push_back(l); });

  auto ok = Fetch(server.url() + "android/production/1/mainapp.txt?ran=1");
  EXPECT_EQ(ok->result(), engine::WebRequest::Result::Success);
  EXPECT_EQ(ok->downloadHandler()->text(), "a|b\n");
  auto missing = Fetch(server.url() + "nothing.txt");
  EXPECT_EQ(missing->responseCode(), 404);
  auto escape = Fetch(server.url() + "%2e%2e/secret.txt");
  EXPECT_EQ(escape->responseCode(), 404);
  server.Stop();
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "GET /android/production/1/mainapp.txt?ran=1 200 4 bytes");
}

TEST_F(ServeTest, FaultsAreServedAsAsked) {
  WriteFile(root / "cdn", "big.bin", std::string(100000, 'x'));
  struct Case {
    const char* name;
    ServeOptions o;
    engine::WebRequest::Result result;
    long code;
  };
  ServeOptions forced, failing, truncating;
  forced.status = 503;
  failing.failRate = 1;
  truncating.truncateRate = 1;
  const Case cases[] = {
      {"status", forced, engine::WebRequest::Result::ProtocolError, 503},
      {"fail", failing, engine::WebRequest::Result::ProtocolError, 500},
      {"truncate", truncating, engine::WebRequest::Result::ConnectionError, -1},
  };
  for (auto c : cases) {
    c.o.root = root / "cdn";
    c.o.logRequests = false;
    c.o.keepAliveSeconds = 1;
    CdnServer server;
    std::string error;
    ASSERT_TRUE(server.Start(c.o, &error)) << error;
    auto req = Fetch(server.url() + "big.bin");
    EXPECT_EQ(req->result(), c.result) << c.name << " " << req->error();
    if (c.code > 0) {
      EXPECT_EQ(req->responseCode(), c.code) << c.name;
    }
  }
}

}  // namespace
}  // namespace sprout::tools

namespace sprout::tools {
namespace {

TEST(ServeBindTest, ASecondServerOnABusyPortFailsWithAClearError) {
  auto dir = std::filesystem::temp_directory_path();
  ServeOptions o;
  o.root = dir;
  o.logRequests = false;
  CdnServer first;
  std::string error;
  ASSERT_TRUE(first.Start(o, &error)) << error;
  ServeOptions same = o;
  same.port = first.port();
  CdnServer second;
  EXPECT_FALSE(second.Start(same, &error));
  EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(first.port())),
            std::string::npos)
      << error;
  first.Stop();
  // Once the first is gone the port can be taken again at once.
  CdnServer again;
  EXPECT_TRUE(again.Start(same, &error)) << error;
  again.Stop();
}

}  // namespace
}  // namespace sprout::tools
