// Resuming a cut streamed download: scripted answers to the ranged request on the fake
// transport, then real cuts against nginx and a server that ignores ranges.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/io/web_request.h"
#include "sprout/engine/testing/fake_web.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/engine/testing/nginx_server.h"
#include "sprout/update/streaming_web_request.h"
#include "sprout/update/update_journal.h"

namespace sprout {
namespace {

namespace fs = std::filesystem;
using engine::testing::FakeResponse;
using engine::testing::FakeWeb;
using engine::testing::NginxServer;

const std::string kUrl = "http://cdn.test/app.zip";

// The same seed gives the same bytes on every platform, as the standard fixes mt19937's sequence.
// Random content makes a piece appended at the wrong offset show up in a comparison.
std::string Body(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(gen());
  return s;
}

// A missing file counts as 0 bytes, so callers can treat "nothing kept" as a size.
std::uint64_t SizeOr0(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

class StreamingResumeTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine::ThreadPool::Shared().SetFrameSynchronous(true);
    target = (dataDir / "app.zip").string();
    partial = StreamingWebRequest::PartialPath(target);
  }

  // The constructor sends the first request at once, so the server or scripted response must be
  // ready before this call. A maxBytes of 0 selects kMaxStreamedBytes.
  std::shared_ptr<StreamingWebRequest> Start(const std::string& url, std::uint64_t maxBytes = 0) {
    return std::make_shared<StreamingWebRequest>(url, target, 0, /*digest=*/true,
                                                 maxBytes ? maxBytes : kMaxStreamedBytes,
                                                 /*small=*/true, /*resumable=*/true);
  }

  // Runs until at least `bytes` of this response arrived, then cuts the transfer (as a closed
  // app or a dropped link would); returns what was kept on disk.
  std::uint64_t CutAfter(const std::string& url, std::uint64_t bytes) {
    // Disposing of a running request counts as a cut, so DropOrKeep keeps the file if a validator
    // is known. The count covers this response alone, without bytes kept earlier, and may
    // overshoot `bytes`, so callers work with the returned size. The wait also ends when the
    // request finishes early.
    auto req = Start(url);
    EXPECT_TRUE(RunUntil([&] {
      return !req->keepWaiting() || (req->request() && req->request()->downloadedBytes() >= bytes);
    }));
    EXPECT_FALSE(req->IsError()) << "the transfer ended before the cut";
    req->Dispose();
    EXPECT_FALSE(fs::exists(target));
    return SizeOr0(partial);
  }

  // Runs a transfer to its end; the bytes its last response carried come back in `sent`.
  std::shared_ptr<StreamingWebRequest> Finish(const std::string& url, std::uint64_t maxBytes = 0,
                                              std::uint64_t* sent = nullptr) {
    auto req = Start(url, maxBytes);
    EXPECT_TRUE(RunUntil([&] {
      // The count has to be read before Dispose, which drops the request. A restart replaces the
      // request, so the value left at the end belongs to the last response.
      if (sent && req->request()) *sent = req->request()->downloadedBytes();
      return !req->keepWaiting();
    }));
    req->Dispose();
    return req;
  }

  std::string target;
  std::string partial;
};

// An empty etag leaves the header out, which makes a response without a validator. The chunk size
// lets a cut fall inside the body.
FakeResponse Chunked(std::string body, std::string etag) {
  FakeResponse r = FakeResponse::Ok(std::move(body));
  if (!etag.empty()) r.headers.emplace_back("ETag", etag);
  r.chunkSize = 1000;
  return r;
}

// Each case cuts a transfer of v1, then scripts the answer to the next request. Whichever way that
// goes, the target must end up whole, its digest must cover the complete file, and neither the
// copy nor its sidecar may remain.
TEST_F(StreamingResumeTest, TheAnswerToARangedRequestDecidesBetweenAppendingAndStartingOver) {
  FakeWeb::Install();
  const std::string v1 = Body(10000, 1), v2 = Body(9000, 2);
  struct Case {
    const char* name;
    bool validator;  // the first response named one
    // The answer to the second request, given the kept size.
    std::function<FakeResponse(std::size_t kept)> second;
    std::string expected;
    bool resumed;
    std::uint64_t maxBytes = 0;
  };
  // `total` goes only into the header, so a case can announce a length the body does not have. For
  // 3000 kept of 10000 the header reads "bytes 3000-9999/10000".
  auto partialAnswer = [&v1](std::size_t first, std::size_t total) {
    FakeResponse r = FakeResponse::Status(206, v1.substr(first));
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                std::to_string(total - 1) + "/" +
                                                std::to_string(total));
    return r;
  };
  // OnFirstChunk accepts a 206 only if it starts at the kept size, runs to the end and fits the
  // cap. A cap of exactly 10000 still admits the 10000-byte file, while an announced 20000 exceeds
  // it; a start at k + 1 would leave a hole of one byte.
  const std::vector<Case> cases = {
      {"206 appends", true, [&](std::size_t k) { return partialAnswer(k, v1.size()); }, v1, true,
       v1.size()},
      {"200: the file changed", true, [&](std::size_t) { return Chunked(v2, "\"v2\""); }, v2,
       false},
      {"416", true, [](std::size_t) { return FakeResponse::Status(416); }, v1, false},
      {"206 from elsewhere", true, [&](std::size_t k) { return partialAnswer(k + 1, v1.size()); },
       v1, false},
      {"206 past the cap", true, [&](std::size_t k) { return partialAnswer(k, 20000); }, v1, false,
       v1.size()},
      {"no validator", false, [&](std::size_t) { return Chunked(v1, ""); }, v1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWeb::Clear();
    FakeWeb::Respond(kUrl, Chunked(v1, c.validator ? "\"v1\"" : ""));
    // Without a validator nothing could be resumed safely, so nothing is kept.
    const std::uint64_t kept = CutAfter(kUrl, 3000);
    ASSERT_EQ(kept > 0, c.validator);
    ASSERT_LT(kept, v1.size());
    EXPECT_EQ(fs::exists(partial + ".meta"), c.validator);
    // This answers one request. A 416 or a refused 206 leads to a third request, which gets the
    // standing v1 response again.
    FakeWeb::RespondOnce(kUrl, c.second(std::size_t(kept)));

    auto req = Finish(kUrl, c.maxBytes);
    ASSERT_FALSE(req->IsError());
    EXPECT_EQ(ReadFile(target), c.expected);
    EXPECT_EQ(req->digest(), engine::Md5::OfBytes(c.expected));
    EXPECT_EQ(req->bytesWritten(), c.expected.size());
    EXPECT_EQ(req->resumedFrom(), c.resumed ? kept : 0u);
    // Index 0 is the request that was cut, index 1 the one that tries to resume.
    const auto& sent = FakeWeb::requests();
    ASSERT_GE(sent.size(), 2u);
    if (c.validator) {
      EXPECT_EQ(sent[1].header("Range").value_or(""), "bytes=" + std::to_string(kept) + "-");
      EXPECT_EQ(sent[1].header("If-Range").value_or(""), "\"v1\"");
    } else {
      EXPECT_FALSE(sent[1].header("Range"));
    }
    // Starting over after a refused resume asks for the whole file.
    if (sent.size() > 2) {
      EXPECT_FALSE(sent.back().header("Range"));
    }
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(partial + ".meta"));
    fs::remove(target);
  }
}

// A 404 is not transient, so RetryLater declines and Finish calls DropOrKeep, which removes the
// copy and its sidecar although the resumed attempt had not opened the file yet.
TEST_F(StreamingResumeTest, AFailureThatIsNoCutDropsTheKeptCopy) {
  FakeWeb::Install();
  const std::string v1 = Body(10000, 3);
  FakeWeb::Respond(kUrl, Chunked(v1, "\"v1\""));
  ASSERT_GT(CutAfter(kUrl, 3000), 0u);
  FakeWeb::RespondOnce(kUrl, FakeResponse::Status(404));
  auto req = Finish(kUrl);
  EXPECT_TRUE(req->IsError());
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(partial + ".meta"));
  EXPECT_FALSE(fs::exists(target));
}

// The directory holds the copy, its sidecar and a stale temporary, so a count of 1 means that just
// the last one went. Losing either of the others would make the next transfer start from zero.
TEST_F(StreamingResumeTest, StartHousekeepingLeavesAResumableCopy) {
  FakeWeb::Install();
  const std::string v1 = Body(10000, 7);
  FakeWeb::Respond(kUrl, Chunked(v1, "\"v1\""));
  const std::uint64_t kept = CutAfter(kUrl, 3000);
  ASSERT_GT(kept, 0u);
  // A temporary of a process that is gone, beside it, is what the housekeeping is for.
  const fs::path stale = WriteFile(dataDir, "app.zip.tmp.999999999.0", "old");
  EXPECT_EQ(update_journal::RemoveStaleTemporaries({dataDir.string()}), 1);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(SizeOr0(partial), kept);
  EXPECT_TRUE(fs::exists(partial + ".meta"));
}

class NginxResumeTest : public StreamingResumeTest {
 protected:
  void SetUp() override {
    StreamingResumeTest::SetUp();
    if (!NginxServer::Available()) GTEST_SKIP() << NginxServer::kNotInstalled;
    std::string error;
    WriteFile(root / "cdn", "pkg.bin", "");
    ASSERT_TRUE(nginx.Start(root / "cdn", &error, {.accessLog = true})) << error;
    url = nginx.url() + "pkg.bin";
  }
  void Publish(const std::string& bytes, int secondsLater = 0) {
    const fs::path p = root / "cdn" / "pkg.bin";
    WriteFile(root / "cdn", "pkg.bin", bytes);
    // nginx derives its ETag from modification time and length, so a body of equal size needs a
    // shifted time to count as a new version. The permissions below let a worker under another
    // user read the file.
    fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(secondsLater));
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read);
  }
  // The access log's last line: "<status> GET /pkg.bin HTTP/1.1".
  std::string LastLogLine() {
    std::string log = nginx.accessLog();
    while (!log.empty() && log.back() == '\n') log.pop_back();
    // With a single line rfind returns npos, and npos + 1 wraps to 0, so the whole log is
    // returned.
    return log.substr(log.rfind('\n') + 1);
  }

  NginxServer nginx;
  std::string url;
};

TEST_F(NginxResumeTest, CutsAtRandomOffsetsResumeToTheSameFile) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  const std::string body = Body(std::size_t(6) << 20, seed);
  Publish(body);
  std::mt19937 gen(seed);
  std::vector<std::uint64_t> cuts;
  // Each cut is at most a quarter of the 6 MiB body, so three of them ask for no more than 4.5 MiB
  // and leave a rest for the final transfer.
  for (int i = 0; i < 3; ++i)
    cuts.push_back(std::uniform_int_distribution<std::uint64_t>(1, body.size() / 4)(gen));

  std::uint64_t kept = 0;
  for (std::uint64_t cut : cuts) {
    const std::uint64_t before = kept;
    kept = CutAfter(url, cut);
    // Equal sizes are allowed: an attempt cut before its first chunk has not opened the file and
    // leaves the earlier copy as it was.
    ASSERT_GE(kept, before) << "a resumed attempt lost what was kept";
    ASSERT_LT(kept, body.size());
    EXPECT_TRUE(ReadFile(partial) == body.substr(0, kept));
  }
  std::uint64_t sent = 0;
  // The cap equals the file size, so kept and new bytes together must just fit. `sent` then shows
  // that no kept byte was fetched twice.
  auto req = Finish(url, body.size(), &sent);
  ASSERT_FALSE(req->IsError());
  EXPECT_EQ(req->resumedFrom(), kept);
  EXPECT_EQ(sent, body.size() - kept);
  EXPECT_EQ(req->digest(), engine::Md5::OfBytes(body));
  EXPECT_TRUE(ReadFile(target) == body);
  EXPECT_EQ(LastLogLine(), "206 GET /pkg.bin HTTP/1.1");
}

// The If-Range validator no longer matches, so nginx sends the whole file with a 200, and
// OnFirstChunk starts the copy over within that same response.
TEST_F(NginxResumeTest, AFileChangedOnTheServerStartsOverWithTheNewVersion) {
  const std::string v1 = Body(std::size_t(4) << 20, 4), v2 = Body(std::size_t(4) << 20, 5);
  Publish(v1);
  ASSERT_GT(CutAfter(url, v1.size() / 2), 0u);
  Publish(v2, 100);  // same size: only the validator tells them apart
  auto req = Finish(url);
  ASSERT_FALSE(req->IsError());
  EXPECT_EQ(req->resumedFrom(), 0u);
  EXPECT_EQ(req->digest(), engine::Md5::OfBytes(v2));
  EXPECT_TRUE(ReadFile(target) == v2);
  EXPECT_EQ(LastLogLine(), "200 GET /pkg.bin HTTP/1.1");
}

// Uses the plain fixture because it needs its own server with ranges switched off. The copy is
// kept all the same, as the validator came with the first response; the 200 to the ranged request
// is what discards it.
TEST_F(StreamingResumeTest, AServerWithoutRangesStartsOverFromZero) {
  if (!NginxServer::Available()) GTEST_SKIP() << NginxServer::kNotInstalled;
  const std::string body = Body(std::size_t(4) << 20, 6);
  WriteFile(root / "cdn", "pkg.bin", body);
  NginxServer nginx;
  std::string error;
  ASSERT_TRUE(nginx.Start(root / "cdn", &error, {.accessLog = true, .ranges = false})) << error;
  const std::string url = nginx.url() + "pkg.bin";
  ASSERT_GT(CutAfter(url, body.size() / 2), 0u);
  std::uint64_t sent = 0;
  auto req = Finish(url, 0, &sent);
  ASSERT_FALSE(req->IsError());
  EXPECT_EQ(req->resumedFrom(), 0u);
  EXPECT_EQ(sent, body.size());
  EXPECT_EQ(req->digest(), engine::Md5::OfBytes(body));
  EXPECT_TRUE(ReadFile(target) == body);
}

}  // namespace
}  // namespace sprout
