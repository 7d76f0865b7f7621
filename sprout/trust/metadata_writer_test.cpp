/*
 * Checks that the writer's output reads back through the parsers with the values put in. Expiry
 * text is converted both ways, a root and a targets file are parsed after writing, and a re-signed
 * timestamp is compared with the one before it. The last test passes bad roles, signers and custom
 * JSON and compares the refusal messages.
 */
#include "sprout/trust/metadata_writer.h"

#include <gtest/gtest.h>

#include "sprout/trust/canonical_json.h"
#include "sprout/trust/trust_test_repo.h"

namespace sprout::trust {
namespace {

using engine::Status;
using testing::kDay;
using testing::kNow;
using testing::TestRepo;

TEST(ExpiryTest, FormatsAndParsesUtcSeconds) {
  // 2000 divides by 400, so it has a February 29. The third row adds 3661000 ms, which is 1 h, 1
  // min and 1 s past midnight.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400000, "2000-02-29T00:00:00Z"},
      {kNow + 3661000, "2027-01-04T01:01:01Z"},
      {253402300799000, "9999-12-31T23:59:59Z"},
  };
  for (const auto& [ms, text] : cases) {
    EXPECT_EQ(FormatExpiry(ms), text);
    EXPECT_EQ(ParseExpiry(text), ms) << text;
  }
  // Near misses of the accepted form: no Z, a space for the T, February 29 in a common year, hour
  // 24, a one-digit month. Even +00:00, the same instant as Z, is refused.
  for (const char* bad : {"2027-01-04T00:00:00", "2027-01-04 00:00:00Z", "2027-13-01T00:00:00Z",
                          "2027-02-29T00:00:00Z", "2027-01-04T24:00:00Z", "2027-01-04T00:00:60Z",
                          "2027-1-04T00:00:00Z", "2027-01-04T00:00:00+00:00", ""})
    EXPECT_FALSE(ParseExpiry(bad)) << bad;
}

TEST(MetadataWriterTest, WritesCanonicalEnvelopesThatParseBack) {
  TestRepo repo;
  Root root;
  Envelope env;
  ASSERT_TRUE(ParseRoot(repo.root, &root, &env));
  std::string canonical;
  ASSERT_TRUE(CanonicalJsonOfText(repo.root, &canonical));
  // Making the text canonical again must change no byte, so the writer's output was canonical
  // already.
  EXPECT_EQ(canonical, repo.root);
  EXPECT_TRUE(VerifyRole(root, "root", env));
  auto key = KeyFromPublicPem(repo.keys.targets.publicPem);
  ASSERT_TRUE(key);
  EXPECT_EQ(root.roles["targets"].keyids, std::vector<std::string>{key->keyid});
  EXPECT_EQ(root.keys[key->keyid], key->publicHex);
  EXPECT_EQ(key->keyid.size(), 64u);

  std::string targets;
  TargetFile file = TestRepo::File(1);
  // The spaces and key order are not canonical: the value comes back with app first and no spaces.
  file.customJson = R"({"version_folder": "v3", "app": "mainapp"})";
  ASSERT_TRUE(WriteTargets(2, kNow + kDay, {file}, {repo.keys.targets.privatePem}, &targets));
  Targets parsed;
  ASSERT_TRUE(ParseTargets(targets, &parsed, &env));
  EXPECT_EQ(parsed.version, 2);
  EXPECT_EQ(parsed.expires, kNow + kDay);
  EXPECT_EQ(parsed.targets[file.path].customJson, R"({"app":"mainapp","version_folder":"v3"})");
}

TEST(MetadataWriterTest, ResigningATimestampKeepsItsSnapshotAndMovesOn) {
  TestRepo repo;
  std::string ts = repo.Make(4).timestamp, next;
  ASSERT_TRUE(ResignTimestamp(ts, kNow + 2 * kDay, {repo.keys.timestamp.privatePem}, &next));
  Timestamp before, after;
  Envelope env;
  ASSERT_TRUE(ParseTimestamp(ts, &before, &env));
  ASSERT_TRUE(ParseTimestamp(next, &after, &env));
  EXPECT_EQ(after.version, before.version + 1);
  EXPECT_EQ(after.expires, kNow + 2 * kDay);
  EXPECT_EQ(after.snapshot.version, before.snapshot.version);
  EXPECT_EQ(after.snapshot.sha256, before.snapshot.sha256);
  EXPECT_EQ(after.snapshot.length, before.snapshot.length);
}

TEST(MetadataWriterTest, RefusesWhatNoClientCouldUse) {
  TestRepo repo;
  const std::string& pub = repo.keys.root.publicPem;
  const std::string& priv = repo.keys.root.privatePem;
  // Varies just the targets role and the signers of a good spec. The preset text shows that a
  // refused write leaves the output alone.
  auto rootWith = [&](RoleSpec targets, std::vector<std::string> signers) {
    RootSpec spec = repo.spec;
    spec.targets = std::move(targets);
    std::string out = "untouched";
    Status st = WriteRoot(spec, signers, &out);
    EXPECT_EQ(out, "untouched");
    return st.message();
  };
  EXPECT_EQ(rootWith({{pub}, 0}, {priv}), "role targets: threshold 0 of 1 distinct keys");
  // One key listed twice counts once, so a threshold of 2 could never be met.
  EXPECT_EQ(rootWith({{pub, pub}, 2}, {priv}), "role targets: threshold 2 of 1 distinct keys");
  EXPECT_EQ(rootWith({{}, 1}, {priv}), "role targets: threshold 1 of 0 distinct keys");
  EXPECT_EQ(rootWith({{"not a key"}, 1}, {priv}).rfind("role targets: ", 0), 0u);
  EXPECT_EQ(rootWith({{pub}, 1}, {}), "no signing key");
  EXPECT_EQ(rootWith({{pub}, 1}, {pub}).rfind("signing key: ", 0), 0u);
  std::string out;
  TargetFile file = TestRepo::File(1);
  file.customJson = "{not json";
  EXPECT_EQ(WriteTargets(1, kNow, {file}, {priv}, &out).message(),
            "target lists/filelist.json: custom is not JSON");
  // Valid JSON this time, so the refusal comes from the canonical form and its message carries no
  // target path.
  file.customJson = R"({"ratio": 0.5})";
  EXPECT_EQ(WriteTargets(1, kNow, {file}, {priv}, &out).message(), "canonical JSON has no floats");
}

}  // namespace
}  // namespace sprout::trust
