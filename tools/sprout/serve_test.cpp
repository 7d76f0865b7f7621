#include "tools/sprout/serve.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sprout/engine/io/web_request.h"
#include "sprout/engine/testing/fixture.h"
#include "tools/sprout/e2e_support.h"

namespace sprout::tools {
namespace {

class ServeTest : public engine::testing::EngineTest {
 protected:
  // Runs the engine until the request is done or the limit of 20 is reached; a timeout fails the
  // test but the request is still returned.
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

// A TCP connection to the server that sends `bytes` (a request, part of one or nothing) and then
// nothing more.
class RawClient {
 public:
  RawClient(int port, const std::string& bytes) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                 (bytes.empty() ||
                  ::send(fd_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // What the server sends until it closes the connection; nullopt when `ms` pass without a byte
  // or the close.
  std::optional<std::string> ReadToClose(int ms) const {
    std::string got;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, ms) <= 0) return std::nullopt;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return got;
      got.append(buf, std::size_t(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST_F(ServeTest, ManyIdleConnectionsDoNotKeepANewClientFromItsAnswer) {
  WriteFile(root / "cdn", "a.txt", "answer");
  ServeOptions o = e2e::QuietServe(root / "cdn");
  // Far longer than the test runs: an answer that had to wait for the idle ones to be cut would
  // not come within the wait below.
  o.keepAliveSeconds = 120;
  CdnServer server;
  std::string error;
  ASSERT_TRUE(server.Start(o, &error)) << error;
  // Silent ones and ones stopped half-way through a request, four times the cores' worth.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 64; ++i) {
    idle.push_back(std::make_unique<RawClient>(
        server.port(), i % 2 ? "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n" : ""));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  RawClient client(server.port(),
                   "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(client.connected());
  const std::optional<std::string> answer = client.ReadToClose(60'000);
  ASSERT_TRUE(answer) << "no answer while 64 idle connections are open";
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 200")) << *answer;
  EXPECT_TRUE(answer->ends_with("\r\n\r\nanswer")) << *answer;
  // Every idle connection is still open: the answer did not wait for them to go.
  for (const auto& c : idle) EXPECT_FALSE(c->ReadToClose(0));
  idle.clear();  // closed by the client, so Stop() need not wait for them
  server.Stop();
}

TEST_F(ServeTest, AConnectionThatSendsNothingIsClosedAfterTheIdleTime) {
  ServeOptions o = e2e::QuietServe(root);
  o.keepAliveSeconds = 1;
  CdnServer server;
  std::string error;
  ASSERT_TRUE(server.Start(o, &error)) << error;
  for (const char* sent : {"", "GET /a.txt HTTP/1.1\r\n"}) {
    RawClient c(server.port(), sent);
    ASSERT_TRUE(c.connected());
    EXPECT_TRUE(c.ReadToClose(60'000)) << "still open after \"" << sent << "\"";
  }
  server.Stop();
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
