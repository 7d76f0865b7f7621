// Against a real nginx that compresses text: bodies arrive decoded, so sizes, caps and digests
// are of the decoded bytes, and every request names Sprout as its agent.
#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "sprout/engine/io/http_validators.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/io/web_request.h"
#include "sprout/engine/io/web_transport.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/engine/testing/nginx_server.h"

namespace sprout::engine::testing {
namespace {

class WebCompressionTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!NginxServer::Available()) GTEST_SKIP() << NginxServer::kNotInstalled;
    // A list as the update fetches it: lines that repeat their shape compress well.
    for (int i = 0; i < 2000; ++i)
      list += "app/file" + std::to_string(i) + ".bundle|" + Md5::OfBytes(std::to_string(i)) + "\n";
    WriteFile(root / "cdn", "mainapp.txt", list);
    std::string error;
    ASSERT_TRUE(nginx.Start(root / "cdn", &error,
                            {.accessLog = true,
                             .accessLogFormat = "$status $body_bytes_sent \"$http_user_agent\" "
                                                "$request",
                             .gzip = true}))
        << error;
  }
  std::shared_ptr<WebRequest> Fetch(std::shared_ptr<WebRequest> req) {
    req->timeout = 10;
    req->SendWebRequest();
    EXPECT_TRUE(RunUntil([&] { return req->isDone(); }, 20)) << req->url();
    return req;
  }
  // The access log's lines, each "<status> <body bytes> "<agent>" <request line>".
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::istringstream in(nginx.accessLog());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string list;
  NginxServer nginx;
};

TEST_F(WebCompressionTest, AGzippedListArrivesDecodedWithItsDigest) {
  auto req = Fetch(WebRequest::Get(nginx.url() + "mainapp.txt"));
  ASSERT_EQ(req->result(), WebRequest::Result::Success) << req->error();
  EXPECT_EQ(req->ResponseHeader("Content-Encoding"), "gzip");
  EXPECT_EQ(Md5::OfBytes(req->downloadHandler()->text()), Md5::OfBytes(list));
  EXPECT_EQ(req->downloadedBytes(), list.size());
  // The length on the wire is not the body's: the handler is told none.
  EXPECT_EQ(req->downloadHandler()->contentLength(), -1);

  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  long sent = 0;  // after "200 "
  std::from_chars(lines[0].data() + 4, lines[0].data() + lines[0].size(), sent);
  EXPECT_LT(sent, long(list.size() / 2)) << lines[0];
  EXPECT_NE(lines[0].find("\"Sprout/"), std::string::npos) << lines[0];
}

TEST_F(WebCompressionTest, ARequestsOwnAgentAndEncodingWin) {
  auto req = WebRequest::Get(nginx.url() + "mainapp.txt");
  req->SetRequestHeader("User-Agent", "Game/7");
  req->SetRequestHeader("Accept-Encoding", "");
  Fetch(req);
  ASSERT_EQ(req->result(), WebRequest::Result::Success) << req->error();
  EXPECT_FALSE(req->ResponseHeader("Content-Encoding"));
  EXPECT_EQ(req->downloadedBytes(), list.size());
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "200 " + std::to_string(list.size()) + " \"Game/7\" GET /mainapp.txt HTTP/1.1");
}

// A small compressed body that decodes to far more than the cap is still cut off at the cap.
TEST_F(WebCompressionTest, ACompressedBodyCannotPassTheCap) {
  {
    std::ofstream bomb(root / "cdn/bomb.txt", std::ios::binary);
    const std::string zeros(1 << 20, '0');
    for (int i = 0; i < 16; ++i) bomb << zeros;
  }
  std::filesystem::permissions(root / "cdn/bomb.txt", std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  auto req = WebRequest::Get(nginx.url() + "bomb.txt");
  req->maxBodyBytes = 1 << 20;
  Fetch(req);
  EXPECT_EQ(req->result(), WebRequest::Result::DataProcessingError);
  EXPECT_EQ(req->error().rfind("Response body too large", 0), 0u) << req->error();
  EXPECT_LE(req->downloadedBytes(), std::uint64_t(1) << 20);
}

// A long compressed body through a small queue: the transfer pauses many times mid-piece and
// every decoded byte still arrives once, in order.
TEST_F(WebCompressionTest, ALongCompressedBodyPausedManyTimesArrivesWhole) {
  std::string big;
  for (int i = 0; i < 200000; ++i)
    big += std::to_string(i) + " " + Md5::OfBytes(std::to_string(i)) + "\n";
  WriteFile(root / "cdn", "big.txt", big);
  std::filesystem::permissions(root / "cdn/big.txt", std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  struct Hashing : DownloadHandlerScript {
    bool ReceiveData(const char* d, std::size_t n) override {
      md5.Update(d, n);
      total += n;
      return true;
    }
    Md5 md5;
    std::size_t total = 0;
  };
  auto handler = std::make_shared<Hashing>();
  auto req = WebRequest::Get(nginx.url() + "big.txt");
  req->maxQueuedBytes = 16 << 10;
  req->SetDownloadHandler(handler);
  Fetch(req);
  ASSERT_EQ(req->result(), WebRequest::Result::Success) << req->error();
  EXPECT_EQ(req->ResponseHeader("Content-Encoding"), "gzip");
  EXPECT_EQ(handler->total, big.size());
  EXPECT_EQ(handler->md5.Final(), Md5::OfBytes(big));
  ASSERT_TRUE(detail::TransferOf(*req));
  EXPECT_GT(detail::TransferOf(*req)->pauseCount(), 10);
}

TEST_F(WebCompressionTest, TheListsValidatorsEarnA304) {
  auto first = Fetch(WebRequest::Get(nginx.url() + "mainapp.txt"));
  const HttpValidators v = ValidatorsOf(*first);
  ASSERT_FALSE(v.etag.empty());
  auto second = WebRequest::Get(nginx.url() + "mainapp.txt");
  SetConditionalHeaders(*second, v);
  Fetch(second);
  EXPECT_EQ(second->result(), WebRequest::Result::Success) << second->error();
  EXPECT_EQ(second->responseCode(), 304);
  EXPECT_EQ(second->downloadedBytes(), 0u);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("304 0 ", 0), 0u) << lines[1];
}

}  // namespace
}  // namespace sprout::engine::testing
