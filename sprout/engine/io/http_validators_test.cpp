/*
 * Checks the validators through the sidecar and through a request. The first two tests write
 * sidecars in the fixture's data directory and read them back with matching and mismatching keys
 * or damaged contents. The last one sends two requests to the fake web, feeding the first
 * response's validators into the second, and expects a 304 without a body.
 */
#include "sprout/engine/io/http_validators.h"

#include <gtest/gtest.h>

#include "sprout/engine/io/md5.h"
#include "sprout/engine/io/web_request.h"
#include "sprout/engine/testing/fake_web.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine::testing {
namespace {

constexpr const char* kUrl = "https://cdn.test/doc.json";

class HttpValidatorsTest : public EngineTest {};

TEST_F(HttpValidatorsTest, StoredValidatorsComeBackOnlyForTheirUrlAndCopy) {
  const auto sidecar = dataDir / "doc.validators.json";
  const std::string md5 = Md5::OfBytes("{}");
  const HttpValidators v{"W/\"abc\"", "Mon, 04 Jan 2027 00:00:00 GMT"};
  ASSERT_TRUE(WriteValidators(sidecar, kUrl, md5, v));
  auto back = ReadValidators(sidecar, kUrl, md5);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->etag, v.etag);
  EXPECT_EQ(back->lastModified, v.lastModified);
  EXPECT_FALSE(ReadValidators(sidecar, "https://cdn.test/other.json", md5));
  EXPECT_FALSE(ReadValidators(sidecar, kUrl, Md5::OfBytes("{ }")));  // the copy changed
  // An empty MD5 is compared like any other value: it matches only a record stored with an empty
  // one, not every copy.
  EXPECT_FALSE(ReadValidators(sidecar, kUrl, ""));

  // Empty validators remove the record.
  ASSERT_TRUE(WriteValidators(sidecar, kUrl, md5, {}));
  EXPECT_FALSE(std::filesystem::exists(sidecar));
}

TEST_F(HttpValidatorsTest, ADamagedSidecarReadsAsNone) {
  const std::string md5 = Md5::OfBytes("{}");
  // Ends after the comma behind the MD5, so it is invalid JSON by itself and the cases below
  // append the rest of the object. URL and MD5 match in those, which leaves the validators or the
  // size as the reason for refusal. In the line break case the raw string keeps \r\n as JSON
  // escapes, so the text parses and the control characters appear only in the decoded value.
  const std::string good = R"({"url":")" + std::string(kUrl) + R"(","md5":")" + md5 + R"(",)";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"cut short", good},
      {"not an object", "[1,2]"},
      {"no validator", good + R"("etag":"","lastModified":""})"},
      {"a line break in the etag", good + R"("etag":"\"a\"\r\nX-Evil: 1"})"},
      {"oversized", good + R"("etag":")" + std::string(20000, 'a') + R"("})"},
  };
  for (const auto& c : cases) {
    const auto sidecar = WriteFile(dataDir, "v.json", c.text);
    EXPECT_FALSE(ReadValidators(sidecar, kUrl, md5)) << c.name;
  }
  EXPECT_FALSE(ReadValidators(dataDir / "missing.json", kUrl, md5));
}

TEST_F(HttpValidatorsTest, AResponsesValidatorsMakeTheNextRequestConditional) {
  FakeWeb::Install();
  FakeResponse doc = FakeResponse::Ok("{}");
  doc.headers = {{"ETag", "\"1\""}, {"Last-Modified", "Mon, 04 Jan 2027 00:00:00 GMT"}};
  // One response with a body is registered for both requests, so the 304 below depends on the
  // headers the second request carries.
  FakeWeb::Respond(kUrl, doc);
  auto first = WebRequest::Get(kUrl);
  first->SendWebRequest();
  ASSERT_TRUE(RunUntil([&] { return first->isDone(); }));
  const HttpValidators v = ValidatorsOf(*first);
  EXPECT_EQ(v.etag, "\"1\"");
  EXPECT_EQ(v.lastModified, "Mon, 04 Jan 2027 00:00:00 GMT");

  auto second = WebRequest::Get(kUrl);
  SetConditionalHeaders(*second, v);
  second->SendWebRequest();
  ASSERT_TRUE(RunUntil([&] { return second->isDone(); }));
  // The newest recorded request is the second one; the first was sent without conditions.
  EXPECT_EQ(FakeWeb::requests().back().header("If-None-Match"), "\"1\"");
  EXPECT_EQ(FakeWeb::requests().back().header("If-Modified-Since"), v.lastModified);
  EXPECT_EQ(second->responseCode(), 304);
  // A 304 counts as Success with zero bytes downloaded, so the response code is what tells it from
  // a new, empty body.
  EXPECT_EQ(second->result(), WebRequest::Result::Success);
  EXPECT_EQ(second->downloadedBytes(), 0u);
}

}  // namespace
}  // namespace sprout::engine::testing
