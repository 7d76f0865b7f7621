// WebRequest reading files: file:// URLs and plain paths go to the file thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sprout/engine/io/web_request.h"
#include "sprout/engine/io/web_transport.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

using Result = WebRequest::Result;

class Pieces : public DownloadHandlerScript {
 public:
  using DownloadHandlerScript::DownloadHandlerScript;
  bool ReceiveData(const char* d, std::size_t n) override {
    maxPiece = std::max(maxPiece, n);
    body.append(d, n);
    return true;
  }
  void ReceiveContentLengthHeader(std::uint64_t n) override { announced = std::int64_t(n); }
  std::string body;
  std::size_t maxPiece = 0;
  std::int64_t announced = -1;
};

class WebFileTest : public testing::EngineTest {
 protected:
  std::shared_ptr<WebRequest> Fetch(const std::string& url) {
    auto r = WebRequest::Get(url);
    r->SendWebRequest();
    EXPECT_TRUE(RunUntil([&] { return r->isDone(); })) << url;
    return r;
  }
};

TEST_F(WebFileTest, FileUrlsAndPlainPathsReadTheFile) {
  std::string dir = packageDir.string();
  WriteFile(packageDir, "conf/app.json", "{\"v\":1}");
  WriteFile(packageDir, "with space/a b.txt", "spaced");
  struct Case {
    std::string url;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"file://" + dir + "/conf/app.json", "{\"v\":1}"},
           {"FILE://localhost" + dir + "/conf/app.json", "{\"v\":1}"},
           {dir + "/conf/app.json", "{\"v\":1}"},
           {"file://" + dir + "/with space/a b.txt", "spaced"},
           {"file://" + dir + "/with%20space/a%20b.txt", "spaced"},
       }) {
    auto r = Fetch(c.url);
    SCOPED_TRACE(c.url);
    EXPECT_EQ(r->result(), Result::Success);
    EXPECT_EQ(r->responseCode(), 200);
    EXPECT_EQ(r->downloadHandler()->text(), c.text);
    EXPECT_EQ(r->ResponseHeader("Content-Length"), std::to_string(c.text.size()));
  }
}

TEST_F(WebFileTest, EmptyFileSucceedsEmpty) {
  auto p = WriteFile(packageDir, "empty.bin", "");
  auto r = Fetch(p.string());
  EXPECT_EQ(r->result(), Result::Success);
  EXPECT_EQ(r->downloadHandler()->text(), "");
}

TEST_F(WebFileTest, MissingFileOrDirectoryIsAConnectionErrorNamingIt) {
  std::filesystem::create_directories(packageDir / "adir");
  for (std::string path : {(packageDir / "nope.json").string(), (packageDir / "adir").string()}) {
    for (std::string url : {path, "file://" + path}) {
      auto r = Fetch(url);
      SCOPED_TRACE(url);
      EXPECT_EQ(r->result(), Result::ConnectionError);
      EXPECT_EQ(r->responseCode(), 0);
      EXPECT_NE(r->error().find(path), std::string::npos) << r->error();
      EXPECT_EQ(r->downloadHandler()->text(), "");
    }
  }
}

TEST_F(WebFileTest, LargeFileStreamsInBoundedPieces) {
  std::string bytes(12u << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 31 + i / 65521);
  auto p = WriteFile(packageDir, "big.bin", bytes);
  auto h = std::make_shared<Pieces>(100000);
  auto r = WebRequest::Get("file://" + p.string());
  r->SetDownloadHandler(h);
  r->SendWebRequest();
  auto t = detail::TransferOf(*r);
  // Without frames nothing drains, so the reader has to stop at the bound.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (t->pauseCount() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(t->pauseCount(), 1);
  ASSERT_TRUE(RunUntil([&] { return r->isDone(); }, 30));
  EXPECT_EQ(r->result(), Result::Success);
  EXPECT_EQ(h->announced, std::int64_t(bytes.size()));
  EXPECT_LE(h->maxPiece, 100000u);
  EXPECT_TRUE(h->body == bytes);
  EXPECT_LE(t->undeliveredHighWater(), detail::kMaxUndeliveredBytes);
}

TEST_F(WebFileTest, AbortStopsARead) {
  auto p = WriteFile(packageDir, "big.bin", std::string(9u << 20, 'x'));
  auto r = WebRequest::Get(p.string());
  r->SendWebRequest();
  RunFrames(1);
  r->Abort();
  EXPECT_EQ(r->result(), Result::ConnectionError);
  EXPECT_EQ(r->error(), "Request aborted");
  std::uint64_t got = r->downloadedBytes();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  RunFrames(3);
  EXPECT_EQ(r->downloadedBytes(), got);
}

}  // namespace
}  // namespace sprout::engine
