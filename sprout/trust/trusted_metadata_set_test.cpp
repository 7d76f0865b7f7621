/*
 * Drives TrustedMetadataSet and TargetHasher with releases signed by TestRepo, and checks both
 * what is accepted and how a refusal reads. A test opens a set from the bare root, or through
 * Trusting from a release stored earlier, and then offers files in the order timestamp, snapshot,
 * targets. The larger tests are tables: each row makes one bad input and meets a newly opened set,
 * so a refusal in one row cannot colour the next. Time comes from the fixture's `now`, which makes
 * expiry results exact.
 */
#include "sprout/trust/trusted_metadata_set.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "sprout/engine/testing/fixture.h"
#include "sprout/trust/trust_test_repo.h"

namespace sprout::trust {
namespace {

using engine::Status;
using Kind = Status::Kind;
using testing::kDay;
using testing::kNow;
using testing::Release;
using testing::TestRepo;

class TrustedMetadataSetTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The callback reads the member at each call, so assigning `now` moves the time for sets that
    // are already open. It points into this fixture and must not be called once the fixture is
    // gone.
    engine::Clock::SetForTest([this] { return now; });
  }

  // Reads repo.root at the time of the call, so a test that edits the root has to do it first. A
  // failed open is only reported as a test failure: the pointer returned is then null, and callers
  // use it without checking.
  std::unique_ptr<TrustedMetadataSet> Open(const StoredMetadata& stored = {}, Limits limits = {}) {
    std::unique_ptr<TrustedMetadataSet> set;
    EXPECT_TRUE(TrustedMetadataSet::Open(repo.root, stored, &set, limits));
    return set;
  }
  // The client's refresh in order; the first failure.
  static Status Refresh(TrustedMetadataSet& set, const Release& r) {
    // Stops at the first refusal, so the Status returned belongs to one file and the files after
    // it are never offered.
    if (auto st = set.UpdateTimestamp(r.timestamp); !st) return st;
    if (auto st = set.UpdateSnapshot(r.snapshot); !st) return st;
    return set.UpdateTargets(r.targets);
  }
  // A client that trusted release `v` last time.
  std::unique_ptr<TrustedMetadataSet> Trusting(std::int64_t v) {
    // Hands release `v` over as stored metadata, not through the Update calls. The two checks make
    // sure that none of it was dropped and the chain is complete, so a refusal later in the test
    // comes from what the test serves and not from a bad start.
    Release r = repo.Make(v);
    auto set = Open({r.timestamp, r.snapshot, r.targets});
    EXPECT_TRUE(set->dropped().empty());
    EXPECT_TRUE(set->CheckComplete());
    return set;
  }

  // Milliseconds: taking 1000 off kNow in the threat table moves the printed expiry back by one
  // second.
  std::int64_t now = kNow;
  TestRepo repo;
};

TEST_F(TrustedMetadataSetTest, AFreshReleaseVerifiesItsTargets) {
  auto set = Open();
  // A root alone is not a complete chain, so this is Refused and not NotFound.
  EXPECT_EQ(set->CheckComplete().kind(), Kind::Refused);
  ASSERT_TRUE(Refresh(*set, repo.Make(1)));
  ASSERT_TRUE(set->CheckComplete());
  TargetFile f = TestRepo::File(1);
  EXPECT_TRUE(set->VerifyTarget(f.path, f.length, f.sha256));
  TargetFile got;
  ASSERT_TRUE(set->Target(f.path, &got));
  EXPECT_EQ(got.sha256, f.sha256);
  // NotFound can only be told apart from a refusal here because the chain is complete by now.
  EXPECT_EQ(set->Target("lists/other.json", &got).kind(), Kind::NotFound);
  // The next release on top of it.
  ASSERT_TRUE(Refresh(*set, repo.Make(2)));
  // The path is still the one from release 1 while length and hash are those of release 2, so this
  // passes only if the newer targets replaced the older record.
  EXPECT_TRUE(set->VerifyTarget(f.path, TestRepo::File(2).length, TestRepo::File(2).sha256));
}

TEST_F(TrustedMetadataSetTest, NamesWhatToFetchNextAndItsCap) {
  // The order is root, timestamp, snapshot, targets. Four different numbers make it visible when
  // one role is given another's limit.
  auto set = Open({}, Limits{100000, 2000, 3000, 4000});
  // The trusted root has version 1, so the next one in the chain is 2.
  EXPECT_EQ(set->FileName("root"), "2.root.json");
  EXPECT_EQ(set->MaxBytes("root"), 100000);
  EXPECT_EQ(set->MaxBytes("timestamp"), 2000);
  EXPECT_EQ(set->MaxBytes("snapshot"), 3000);  // no timestamp yet: the limit
  Release r = repo.Make(3);
  ASSERT_TRUE(set->UpdateTimestamp(r.timestamp));
  EXPECT_EQ(set->FileName("snapshot"), "snapshot.json");
  // With the timestamp trusted, the cap is the exact snapshot size it records and no longer the
  // limit of 3000.
  EXPECT_EQ(set->MaxBytes("snapshot"), std::int64_t(r.snapshot.size()));
  ASSERT_TRUE(set->UpdateSnapshot(r.snapshot));
  EXPECT_EQ(set->MaxBytes("targets"), std::int64_t(r.targets.size()));

  // The new root keeps the same role keys, so release 3, made before this change, still verifies
  // under it. Only the file names change.
  repo.spec.consistentSnapshot = true;
  ASSERT_TRUE(WriteRoot(repo.spec, {repo.keys.root.privatePem}, &repo.root));
  auto consistent = Open();
  ASSERT_TRUE(consistent->UpdateTimestamp(r.timestamp));
  // The prefix is the version the parent names: timestamp 3 names snapshot 3, which in turn names
  // targets 3. Nothing names a version for the timestamp, so its own name stays plain.
  EXPECT_EQ(consistent->FileName("snapshot"), "3.snapshot.json");
  ASSERT_TRUE(consistent->UpdateSnapshot(r.snapshot));
  EXPECT_EQ(consistent->FileName("targets"), "3.targets.json");
  EXPECT_EQ(consistent->FileName("timestamp"), "timestamp.json");
}

// An unchanged timestamp keeps the stored chain: the up-to-date launch fetches one small file.
TEST_F(TrustedMetadataSetTest, AnUnchangedTimestampKeepsTheStoredChain) {
  auto set = Trusting(4);
  // Version 4 is offered to a set that trusts 4. Only a lower version is a rollback; an equal one
  // passes, and the stored snapshot and targets still fit it without being offered again.
  ASSERT_TRUE(set->UpdateTimestamp(repo.Make(4).timestamp));
  EXPECT_TRUE(set->CheckComplete());
}

// Arbitrary installation: the bytes of a target differ from what targets.json signed.
TEST_F(TrustedMetadataSetTest, ChangedTargetBytesAreRefused) {
  auto set = Trusting(1);
  TargetFile f = TestRepo::File(1);
  std::string bytes = TestRepo::FileBytes(1);
  EXPECT_TRUE(set->VerifyTarget(f.path, f.length, f.sha256));
  // Hex digits are compared without regard to case. The loop shifts a to f into upper case ('c' -
  // 'a' + 'A' gives 'C') and leaves the digits 0 to 9 alone.
  std::string upper = f.sha256;
  for (char& c : upper) c = c >= 'a' && c <= 'f' ? char(c - 'a' + 'A') : c;
  EXPECT_TRUE(set->VerifyTarget(f.path, f.length, upper));
  // The hash is right and only the length is off by one, so the length has to be checked in its
  // own right.
  auto wrongLength = set->VerifyTarget(f.path, f.length + 1, f.sha256);
  EXPECT_NE(wrongLength.message().find("signed length"), std::string::npos);
  std::string changed = bytes;
  // Flipping one bit keeps the length, which leaves the hash as the only thing that can differ.
  changed[0] ^= 1;
  auto wrongHash = set->VerifyTarget(f.path, f.length, engine::Sha256::OfBytes(changed));
  EXPECT_NE(wrongHash.message().find("SHA-256 differs"), std::string::npos);

  // Splitting the bytes after the third shows that separate chunks are hashed as one stream.
  TargetHasher good(f);
  EXPECT_TRUE(good.Update(bytes.substr(0, 3)));
  EXPECT_TRUE(good.Update(bytes.substr(3)));
  EXPECT_TRUE(good.Finish());
  TargetHasher tampered(f);
  // The changed bytes have the published length, so Update has nothing to object to and the
  // difference shows only at Finish.
  EXPECT_TRUE(tampered.Update(changed));
  EXPECT_FALSE(tampered.Finish());
  TargetHasher longer(f);
  EXPECT_FALSE(longer.Update(bytes + "x"));  // refused at the first byte too many
  TargetHasher shorter(f);
  // Too few bytes are no error while streaming, since more could follow. Finish is the first point
  // where the missing byte can be known.
  EXPECT_TRUE(shorter.Update(bytes.substr(1)));
  EXPECT_FALSE(shorter.Finish());
}

// One row of the threat table. `cause` is matched against the start of the message only, so a row
// may stop before the part that depends on sizes.
struct ThreatCase {
  const char* name;
  // Mounts the attack: what the mirror serves to a client that trusted release 5.
  std::function<Release(const TestRepo&)> serve;
  Kind kind;
  const char* cause;
};

// Builds a release in which the parent files record versions but no lengths, so that the version
// checks decide the outcome. `targetsNamed` is what the snapshot claims and `targetsServed` is
// what is really handed over: (6, 7, 6) gives snapshot 6 naming targets 7 next to a targets file
// of version 6.
Release WithoutHashes(const TestRepo& repo, std::int64_t snapshotV, std::int64_t targetsNamed,
                      std::int64_t targetsServed) {
  Release r;
  r.targets = repo.Targets(targetsServed);
  r.snapshot = repo.Snapshot(snapshotV, {targetsNamed, std::nullopt, ""});
  r.timestamp = repo.Timestamp(snapshotV, {snapshotV, std::nullopt, ""});
  return r;
}

// All version numbers in the rows are to be read against the trusted release 5: 3 and 4 are
// rollbacks, while 6 and 7 are newer and must fail for some other reason than age.
TEST_F(TrustedMetadataSetTest, ThreatsAreRefusedWithTheirCause) {
  const ThreatCase cases[] = {
      {"rollback: an older timestamp", [](const TestRepo& r) { return r.Make(3); }, Kind::Refused,
       "timestamp.json: version 3 is older than the trusted 5"},
      {"rollback: a new timestamp naming an older snapshot",
       [](const TestRepo& r) {
         // Timestamp 6 is newer than 5 and passes its own version check. The older snapshot is
         // caught from the version the timestamp names, before the snapshot itself is looked at.
         Release old = r.Make(4);
         old.timestamp = r.Timestamp(6, MetaOf(old.snapshot, 4));
         return old;
       },
       Kind::Refused, "timestamp.json: snapshot version 4 is older than the trusted 5"},
      {"rollback: a snapshot naming older targets",
       [](const TestRepo& r) { return WithoutHashes(r, 6, 4, 4); }, Kind::Refused,
       "snapshot.json: targets.json version 4 is older than the trusted 5"},
      {"rollback: older targets than the trusted ones",
       [](const TestRepo& r) { return WithoutHashes(r, 6, 6, 4); }, Kind::Refused,
       "targets.json: version 4 is older than the trusted 5"},
      {"mix-and-match: targets of another release than the snapshot names",
       [](const TestRepo& r) { return WithoutHashes(r, 6, 7, 6); }, Kind::Refused,
       "targets.json: version 6, the snapshot names 7"},
      {"mix-and-match: a snapshot the timestamp does not name",
       [](const TestRepo& r) {
         // Snapshot 7 is properly signed and newer than 5, so its signature and version give no
         // ground for refusal. Only the record of snapshot 6 in the timestamp exposes the swap.
         Release a = r.Make(6);
         a.snapshot = r.Make(7).snapshot;
         return a;
       },
       Kind::Refused, "snapshot.json: SHA-256 differs from the signed one"},
      {"freeze: an expired timestamp",
       [](const TestRepo& r) {
         Release a = r.Make(6);
         // One second before kNow, which is midnight, hence 23:59:59 on the day before in the
         // expected text.
         a.timestamp = r.Timestamp(6, MetaOf(a.snapshot, 6), kNow - 1000);
         return a;
       },
       Kind::Refused, "timestamp.json: version 6 expired at 2027-01-03T23:59:59Z"},
      {"freeze: an expired snapshot",
       [](const TestRepo& r) {
         // Built from the bottom up, because each parent records its child through MetaOf. Were
         // the timestamp made before the final snapshot, the refusal would be about a mismatch and
         // not about expiry.
         Release a;
         a.targets = r.Targets(6);
         // The expiry equals the current time exactly. The row expects a refusal, so a file is
         // valid only while now is before its expiry.
         a.snapshot = r.Snapshot(6, MetaOf(a.targets, 6), kNow);
         a.timestamp = r.Timestamp(6, MetaOf(a.snapshot, 6));
         return a;
       },
       Kind::Refused, "snapshot.json: version 6 expired at 2027-01-04T00:00:00Z"},
      {"freeze: expired targets",
       [](const TestRepo& r) {
         Release a;
         a.targets = r.Targets(6, kNow - kDay);
         a.snapshot = r.Snapshot(6, MetaOf(a.targets, 6));
         a.timestamp = r.Timestamp(6, MetaOf(a.snapshot, 6));
         return a;
       },
       Kind::Refused, "targets.json: version 6 expired at 2027-01-03T00:00:00Z"},
      {"endless data: a timestamp past its limit (refused before parsing)",
       [](const TestRepo& r) {
         Release a = r.Make(6);
         // The padding alone is as large as the default timestamp limit of 16 * 1024, so together
         // with the document it is over. Trailing spaces are valid JSON, which leaves size as the
         // only objection.
         a.timestamp += std::string(16 * 1024, ' ');
         return a;
       },
       Kind::TooLarge, "timestamp.json: 16"},
      {"endless data: a snapshot longer than the timestamp says",
       [](const TestRepo& r) {
         Release a = r.Make(6);
         // The signed content is unchanged and would still parse. The excess over the length
         // recorded in the timestamp is what counts, and it gives TooLarge, not Refused.
         a.snapshot += "   ";
         return a;
       },
       Kind::TooLarge, "snapshot.json: "},
      {"endless data: targets longer than the snapshot says",
       [](const TestRepo& r) {
         Release a = r.Make(6);
         // A single byte over the recorded length is enough.
         a.targets += " ";
         return a;
       },
       Kind::TooLarge, "targets.json: "},
      {"wrong signer: a timestamp signed with the targets key",
       [](const TestRepo& r) {
         // The content is right and the signing key is one the root knows, but for another role. A
         // key counts only for the roles that list it, so the tally is 0 of 1.
         Release a = r.Make(6);
         (void)WriteTimestamp(6, kNow + kDay, MetaOf(a.snapshot, 6), {r.keys.targets.privatePem},
                              &a.timestamp);
         return a;
       },
       Kind::Refused, "timestamp.json: 0 valid signature(s) of the 1 root 1 requires"},
      {"wrong signer: targets signed with the snapshot key",
       [](const TestRepo& r) {
         // Snapshot and timestamp are made around the wrongly signed targets, so versions, lengths
         // and hashes all agree and the signature is the only thing left to fail.
         Release a;
         (void)WriteTargets(6, kNow + kDay, {TestRepo::File(6)}, {r.keys.snapshot.privatePem},
                            &a.targets);
         a.snapshot = r.Snapshot(6, MetaOf(a.targets, 6));
         a.timestamp = r.Timestamp(6, MetaOf(a.snapshot, 6));
         return a;
       },
       Kind::Refused, "targets.json: 0 valid signature(s)"},
      {"a tampered signed part (signature no longer matches)",
       [](const TestRepo& r) {
         Release a = r.Make(6);
         // The version named for the snapshot goes from 6 to 7 while the signature stays the one
         // made over 6.
         auto doc = nlohmann::json::parse(a.timestamp);
         doc["signed"]["meta"]["snapshot.json"]["version"] = 7;
         a.timestamp = doc.dump();
         return a;
       },
       Kind::Refused, "timestamp.json: 0 valid signature(s)"},
  };
  for (const ThreatCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each row, since a row may leave a newer timestamp or snapshot behind in the
    // set.
    auto set = Trusting(5);
    Status st = Refresh(*set, c.serve(repo));
    EXPECT_EQ(st.kind(), c.kind) << st.message();
    // rfind with position 0 can match only at the beginning, so a result of 0 means that the
    // message starts with `cause`.
    EXPECT_EQ(st.message().rfind(c.cause, 0), 0u) << st.message();
    // Nothing the mirror served reached the trusted targets, and nothing verifies while the
    // chain is refused (a client keeps what it installed).
    if (std::string(c.name).rfind("freeze", 0) != 0) {
      // Freeze rows are exempt because targets that verified but expired are kept as the version
      // reference. The comparison relies on Make(5) giving the same bytes on every call.
      EXPECT_EQ(set->targetsBytes(), repo.Make(5).targets);
    }
    // This fails in one of two ways. A timestamp refused for its content leaves release 5
    // complete, and its record does not match file 6; a refusal further down leaves a newer
    // timestamp without a matching chain below it.
    TargetFile f = TestRepo::File(6);
    EXPECT_FALSE(set->VerifyTarget(f.path, f.length, f.sha256));
  }
}

// Malformed metadata from the mirror is refused with a cause, never a crash, and changes nothing.
TEST_F(TrustedMetadataSetTest, MalformedTimestampsAreRefused) {
  using J = nlohmann::json;
  // Release 6 is newer than the trusted 5, so without the edit it would be accepted and the edit
  // is the only cause of a refusal.
  const std::string good = repo.Make(6).timestamp;
  const std::string key = repo.keys.timestamp.privatePem;
  // Edited changes the signed part and signs it again with the role's key. Otherwise each row
  // would end at the signature check and never reach the field it is about.
  auto edit = [&](std::function<void(J&)> f) { return testing::Edited(good, key, f); };
  J deep = J::array();
  // Each pass wraps the value in one more array, ending far beyond the 64 levels allowed. The
  // explicit J::array matters: plain braces around a single JSON value may copy it and add no
  // level.
  for (int i = 0; i < 200; ++i) deep = J::array({deep});
  // The causes here are whole messages, compared for equality. The bad versions cover zero, a
  // string, a fraction (refused earlier, as a float) and 2^64 - 1, which does not fit a signed
  // 64-bit integer. 2027-02-30 has the right shape but is no real day.
  const std::pair<std::string, std::string> cases[] = {
      {"", "timestamp.json: not a JSON object"},
      {"[1]", "timestamp.json: not a JSON object"},
      {R"({"signed": {}, "signatures": {}})", "timestamp.json: not a signed envelope"},
      {R"({"signed": {}, "signatures": [{"keyid": 1, "sig": "00"}]})",
       "timestamp.json: a signature without keyid and sig"},
      {edit([](J& s) { s["_type"] = "snapshot"; }), "timestamp.json: _type is not \"timestamp\""},
      {edit([](J& s) { s["spec_version"] = "2.0.0"; }), "timestamp.json: spec_version is not 1.x"},
      {edit([](J& s) { s["version"] = 0; }), "timestamp.json: version is not a positive integer"},
      {edit([](J& s) { s["version"] = "7"; }), "timestamp.json: version is not a positive integer"},
      {edit([](J& s) { s["version"] = 1.5; }), "timestamp.json: canonical JSON has no floats"},
      {edit([](J& s) { s["expires"] = "2027-02-30T00:00:00Z"; }),
       "timestamp.json: expires is not YYYY-MM-DDTHH:MM:SSZ"},
      {edit([](J& s) { s["expires"] = "2027-02-01T00:00:00.000Z"; }),
       "timestamp.json: expires is not YYYY-MM-DDTHH:MM:SSZ"},
      {edit([](J& s) { s["meta"] = J::object(); }),
       "timestamp.json: meta does not name snapshot.json"},
      {edit([](J& s) { s["meta"]["snapshot.json"]["length"] = -1; }),
       "timestamp.json: meta of snapshot.json has a bad length"},
      {edit([](J& s) { s["meta"]["snapshot.json"]["hashes"]["sha256"] = "abc"; }),
       "timestamp.json: meta of snapshot.json has a bad sha256"},
      {edit([&](J& s) { s["extra"] = deep; }), "timestamp.json: nested deeper than 64 levels"},
      {edit([](J& s) { s["version"] = 18446744073709551615ull; }),
       "timestamp.json: version is not a positive integer"},
  };
  for (const auto& [bytes, cause] : cases) {
    auto set = Trusting(5);
    Status st = set->UpdateTimestamp(bytes);
    EXPECT_EQ(st.message(), cause) << bytes.substr(0, 200);
    // The bytes to store must still be those of release 5, or a refused file would be trusted at
    // the next start.
    EXPECT_EQ(set->timestampBytes(), repo.Make(5).timestamp);
  }
  // Unknown members are ignored: what another writer adds does not break the check.
  auto set = Trusting(5);
  EXPECT_TRUE(set->UpdateTimestamp(edit([](J& s) { s["x-note"] = {{"by", "ci"}}; })));
}

TEST_F(TrustedMetadataSetTest, MalformedRootsAreRefused) {
  using J = nlohmann::json;
  const std::string key = repo.keys.root.privatePem;
  // The root is signed again with its own key, since Open requires it to verify under the
  // threshold it states itself.
  auto edit = [&](std::function<void(J&)> f) { return testing::Edited(repo.root, key, f); };
  const std::pair<std::string, std::string> cases[] = {
      {edit([](J& s) { s["consistent_snapshot"] = "yes"; }),
       "trusted root.json: consistent_snapshot is not true/false"},
      {edit([](J& s) { s["roles"].erase("snapshot"); }), "trusted root.json: no role snapshot"},
      {edit([](J& s) { s["roles"]["targets"]["threshold"] = 0; }),
       "trusted root.json: role targets has no keyids or threshold"},
      {edit([](J& s) { s["keys"].begin().value()["keyval"]["public"] = "00"; }),
       "trusted root.json: key "},
      // The root's only key in a form we do not count: the root no longer verifies itself.
      {edit([](J& s) {
         // Every key is changed, so none is left to meet the root's threshold of 1. The cause is
         // therefore a count and not a malformed key as in the row above.
         for (auto& k : s["keys"]) k["keytype"] = 5;
       }),
       "trusted root.json: 0 valid signature(s) of the 1 root 1 requires"},
  };
  for (const auto& [bytes, cause] : cases) {
    std::unique_ptr<TrustedMetadataSet> set;
    Status st = TrustedMetadataSet::Open(bytes, {}, &set);
    EXPECT_EQ(st.message().rfind(cause, 0), 0u) << st.message();
    EXPECT_FALSE(set);
  }
}

// One key listed under two ids is still one key: it cannot meet a threshold of two alone.
TEST_F(TrustedMetadataSetTest, OneKeyUnderTwoIdsCountsOnce) {
  using J = nlohmann::json;
  // 64 hex digits, as long as a SHA-256 written in hex.
  std::string alias = "00" + std::string(62, 'a');
  // Lists the timestamp key a second time under the alias and raises the threshold to 2. This has
  // to happen before Open, which reads repo.root.
  repo.root = testing::Edited(repo.root, repo.keys.root.privatePem, [&](J& s) {
    std::string id = s["roles"]["timestamp"]["keyids"][0];
    s["keys"][alias] = s["keys"][id];
    s["roles"]["timestamp"]["keyids"].push_back(alias);
    s["roles"]["timestamp"]["threshold"] = 2;
  });
  auto doc = J::parse(repo.Make(1).timestamp);
  // The key id lies outside the signed part, so the copied signature stays valid under the alias.
  // Both entries verify, but they count by key: 1 of 2.
  J twice = doc["signatures"][0];
  twice["keyid"] = alias;
  doc["signatures"].push_back(twice);
  auto set = Open();
  EXPECT_EQ(set->UpdateTimestamp(doc.dump()).message(),
            "timestamp.json: 1 valid signature(s) of the 2 root 1 requires");
}

}  // namespace
}  // namespace sprout::trust
