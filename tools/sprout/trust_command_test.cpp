// The signed release metadata `sprout publish --trust-key` and `sprout trust` write, checked the
// way a device checks it: with the client's TrustedMetadataSet, starting from the root the package
// ships.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "sprout/engine/core/clock.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/sha256.h"
#include "sprout/engine/io/signature.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/trust/trusted_metadata_set.h"
#include "tools/sprout/commands.h"
#include "tools/sprout/e2e_mount.h"
#include "tools/sprout/publish.h"

namespace fs = std::filesystem;

namespace sprout::tools {
namespace {

constexpr std::int64_t kDay = 86400000;

// Not Ed25519: a P-256 key, as a studio's existing signing key might be.
const char* kEcKey = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg+qNM3ZqEr7veth9j
+2NwbMtEgYtd+uZuq61NKtA2tVGhRANCAARzUPh83vc6nqNEsH8b8uLFka0Z8clu
64ldQiwqH1Y4Wml+Bl7hznyp3qKQr1frRuwHb7r8P9A/heen5A2t8ND8
-----END PRIVATE KEY-----
)";

int RunCommand(int (*command)(int, char**), std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int rc = command(int(argv.size()), argv.data());
  ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  if (rc != 0) std::printf("(exit %d) %s", rc, err.c_str());
  return rc;
}

std::map<std::string, std::string> TreeOf(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      out[fs::relative(e.path(), dir).string()] = *engine::ReadFile(e.path());
  return out;
}

class TrustCommandTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine::Clock::SetForTest([this] { return now; });
    content = root / "content";
    out = root / "out";
    cdn = out / "cdn";
    WriteFile(content, "mainapp/mainapp/a.assetpk", "AAA");
    WriteFile(content, "mainapp/bytes/GameLogic.module.bytes", "module");
    WriteFile(content, "puzzle/puzzle/p.assetpk", "ppp");
    key = *engine::signature::GenerateEd25519();
    other = *engine::signature::GenerateEd25519();
    keyFile = WriteFile(root, "keys/key.pem", key.privatePem);
    otherFile = WriteFile(root, "keys/other.pem", other.privatePem);
    ecFile = WriteFile(root, "keys/ec.pem", kEcKey);
  }

  int Publish(int version, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--content", content.string(),        "--out",  out.string(),
                                     "--version", std::to_string(version), "--quiet"};
    if (extra.empty()) extra = {"--trust-key", keyFile.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunCommand(RunPublish, args);
  }
  int Trust(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--cdn", cdn.string()});
    return RunCommand(RunTrust, args);
  }
  std::string Meta(const std::string& name) { return ReadFile(cdn / "trust" / name); }

  // A device's refresh from `trustedRoot`, starting from what it stored last (`stored`), in the
  // one safe order; fails the test on the first refusal.
  std::unique_ptr<trust::TrustedMetadataSet> Refresh(const std::string& trustedRoot,
                                                     trust::StoredMetadata stored = {}) {
    std::unique_ptr<trust::TrustedMetadataSet> set;
    engine::Status st = trust::TrustedMetadataSet::Open(trustedRoot, stored, &set);
    EXPECT_TRUE(st) << st.message();
    if (!st) return nullptr;
    for (;;) {
      fs::path next = cdn / "trust" / set->FileName("root");
      if (!fs::exists(next)) break;
      st = set->UpdateRoot(ReadFile(next));
      EXPECT_TRUE(st) << st.message();
      if (!st) return nullptr;
    }
    for (const char* role : {"timestamp", "snapshot", "targets"}) {
      std::string bytes = ReadFile(cdn / "trust" / set->FileName(role));
      st = std::string(role) == "timestamp"  ? set->UpdateTimestamp(bytes)
           : std::string(role) == "snapshot" ? set->UpdateSnapshot(bytes)
                                             : set->UpdateTargets(bytes);
      EXPECT_TRUE(st) << role << ": " << st.message();
      if (!st) return nullptr;
    }
    st = set->CheckComplete();
    EXPECT_TRUE(st) << st.message();
    return st ? std::move(set) : nullptr;
  }
  static trust::StoredMetadata Stored(const trust::TrustedMetadataSet& s) {
    return {s.timestampBytes(), s.snapshotBytes(), s.targetsBytes()};
  }
  std::string ShippedRoot() { return ReadFile(out / "package/trusted_root.json"); }

  std::int64_t now = *trust::ParseExpiry("2027-01-04T00:00:00Z");
  fs::path content, out, cdn, keyFile, otherFile, ecFile;
  engine::signature::KeyPair key, other;
};

TEST_F(TrustCommandTest, PublishedMetadataVerifiesFromTheShippedRoot) {
  // The ads document is a target when the tree holds one (the demo signs after writing it).
  WriteFile(cdn, "config/com.sprout.game/1.0.json", R"({"ads": []})");
  ASSERT_EQ(Publish(2), 0);
  EXPECT_EQ(ShippedRoot(), Meta("1.root.json"));
  EXPECT_EQ(Meta("root.json"), Meta("1.root.json"));
  auto set = Refresh(ShippedRoot());
  ASSERT_TRUE(set);
  // Consistent snapshots: the client was pointed at versioned names.
  EXPECT_TRUE(set->root().consistentSnapshot);
  EXPECT_TRUE(fs::exists(cdn / "trust/1.snapshot.json"));
  EXPECT_TRUE(fs::exists(cdn / "trust/1.targets.json"));

  const std::string v = "android/production/2/";
  std::vector<std::string> targets = {"config/com.sprout.game/1.0.json"};
  for (const char* f : {"mainapp.txt", "puzzle.txt", "mainapp.zip", "mainapp.zip.txt", "bytes.zip",
                        "bytes.zip.txt", "puzzle.zip", "puzzle.zip.txt"})
    targets.push_back(v + f);
  for (auto& t : targets) {
    std::string bytes = ReadFile(cdn / t);
    EXPECT_TRUE(set->VerifyTarget(t, std::int64_t(bytes.size()), engine::Sha256::OfBytes(bytes)))
        << t;
    EXPECT_FALSE(set->VerifyTarget(t, std::int64_t(bytes.size()), engine::Sha256::OfBytes("x")))
        << t;
  }
  trust::TargetFile record;
  EXPECT_EQ(set->Target(v + "mainapp/a.assetpk", &record).kind(), engine::Status::Kind::NotFound)
      << "files inside a list are covered by its MD5s, not by targets";
  // Exactly those: nothing else of the tree (remote configuration, ads media, trust/) is listed.
  trust::Targets parsed;
  trust::Envelope env;
  ASSERT_TRUE(trust::ParseTargets(Meta("1.targets.json"), &parsed, &env));
  EXPECT_EQ(parsed.targets.size(), targets.size());
}

TEST_F(TrustCommandTest, ASecondPublishBumpsWhatChangedAndKeepsVersionedFiles) {
  ASSERT_EQ(Publish(2), 0);
  auto first = Refresh(ShippedRoot());
  ASSERT_TRUE(first);
  auto before = TreeOf(cdn / "trust");
  ASSERT_EQ(Publish(2), 0);
  EXPECT_EQ(TreeOf(cdn / "trust"), before) << "the same tree again changes nothing";

  WriteFile(content, "mainapp/mainapp/a.assetpk", "AAA, changed");
  ASSERT_EQ(Publish(3), 0);
  auto after = TreeOf(cdn / "trust");
  for (auto& [name, bytes] : before)
    if (name != "timestamp.json") {
      EXPECT_EQ(after[name], bytes) << name << " is immutable";
    }
  auto second = Refresh(ShippedRoot(), Stored(*first));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->root().version, 1);
  trust::Timestamp ts;
  trust::Envelope env;
  ASSERT_TRUE(trust::ParseTimestamp(second->timestampBytes(), &ts, &env));
  EXPECT_EQ(ts.version, 2);
  EXPECT_EQ(ts.snapshot.version, 2);
  // The old version folder stays verifiable beside the new one.
  for (const char* t : {"android/production/2/mainapp.txt", "android/production/3/mainapp.txt"}) {
    std::string bytes = ReadFile(cdn / t);
    EXPECT_TRUE(second->VerifyTarget(t, std::int64_t(bytes.size()), engine::Sha256::OfBytes(bytes)))
        << t;
  }
}

TEST_F(TrustCommandTest, ResignTimestampBumpsOnlyTheTimestampAndEndsAFreeze) {
  ASSERT_EQ(Publish(2), 0);
  auto first = Refresh(ShippedRoot());
  ASSERT_TRUE(first);
  auto before = TreeOf(cdn / "trust");
  // Past the default week the old timestamp is refused: a device is never frozen on it.
  now += 8 * kDay;
  {
    std::unique_ptr<trust::TrustedMetadataSet> set;
    ASSERT_TRUE(trust::TrustedMetadataSet::Open(ShippedRoot(), Stored(*first), &set));
    EXPECT_FALSE(set->UpdateTimestamp(Meta("timestamp.json")));
  }
  ASSERT_EQ(
      Trust({"resign-timestamp", "--timestamp-key", keyFile.string(), "--timestamp-expires", "2"}),
      0);
  auto after = TreeOf(cdn / "trust");
  for (auto& [name, bytes] : before)
    if (name != "timestamp.json") {
      EXPECT_EQ(after[name], bytes) << name;
    }
  auto set = Refresh(ShippedRoot(), Stored(*first));
  ASSERT_TRUE(set);
  trust::Timestamp ts;
  trust::Envelope env;
  ASSERT_TRUE(trust::ParseTimestamp(set->timestampBytes(), &ts, &env));
  EXPECT_EQ(ts.version, 2);
  EXPECT_EQ(ts.snapshot.version, 1);
  EXPECT_EQ(ts.expires, now + 2 * kDay);
  // A publish of the same tree re-signs only what has less than half its lifetime left.
  now += 1 * kDay + 1;
  ASSERT_EQ(Publish(2), 0);
  ASSERT_TRUE(trust::ParseTimestamp(Meta("timestamp.json"), &ts, &env));
  EXPECT_EQ(ts.version, 3);
  EXPECT_EQ(ts.snapshot.version, 1);
}

TEST_F(TrustCommandTest, RootRotationMakesAChainClientsFollow) {
  ASSERT_EQ(Publish(2), 0);
  auto first = Refresh(ShippedRoot());
  ASSERT_TRUE(first);
  const std::string shipped = ShippedRoot();
  // A new root key, and the targets role moved to a new key too.
  ASSERT_EQ(Trust({"rotate-root", "--old-root-key", keyFile.string(), "--new-root-key",
                   otherFile.string(), "--targets-key", otherFile.string()}),
            0);
  EXPECT_EQ(Meta("root.json"), Meta("2.root.json"));
  // The old targets key is no longer one the root names for its role.
  EXPECT_EQ(Publish(2), 2);
  ASSERT_EQ(Trust({"sign", "--targets-key", otherFile.string(), "--snapshot-key", keyFile.string(),
                   "--timestamp-key", keyFile.string()}),
            0);
  auto set = Refresh(shipped, Stored(*first));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->root().version, 2);
  // The old root key alone cannot make the next root any more.
  EXPECT_EQ(Trust({"rotate-root", "--old-root-key", keyFile.string(), "--new-root-key",
                   keyFile.string()}),
            2);
  EXPECT_FALSE(fs::exists(cdn / "trust/3.root.json"));
}

TEST_F(TrustCommandTest, AWrongKeyIsRefusedWithNothingWritten) {
  ASSERT_EQ(Publish(2), 0);
  WriteFile(content, "mainapp/mainapp/a.assetpk", "AAA, changed");
  auto before = TreeOf(out);
  struct Case {
    const char* what;
    std::vector<std::string> keys;
  } cases[] = {
      {"another Ed25519 key", {"--trust-key", otherFile.string()}},
      {"a key that is not Ed25519", {"--trust-key", ecFile.string()}},
      {"the right key for one role, another for the rest",
       {"--trust-key", otherFile.string(), "--timestamp-key", keyFile.string()}},
      {"a missing key file", {"--trust-key", (root / "keys/none.pem").string()}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Publish(3, c.keys), 2) << c.what;
    EXPECT_EQ(TreeOf(out), before) << c.what;
  }
  for (auto& args : std::vector<std::vector<std::string>>{
           {"resign-timestamp", "--timestamp-key", otherFile.string()},
           {"resign-timestamp", "--timestamp-key", ecFile.string()},
           {"sign", "--trust-key", otherFile.string()},
           {"rotate-root", "--old-root-key", otherFile.string(), "--new-root-key",
            otherFile.string()}}) {
    EXPECT_EQ(Trust(args), 2) << args[0] << " " << args[2];
    EXPECT_EQ(TreeOf(out), before) << args[0] << " " << args[2];
  }
  // A first signed publish needs every role's key.
  fs::remove_all(out);
  EXPECT_EQ(Publish(2, {"--targets-key", keyFile.string()}), 2);
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(TrustCommandTest, AFailedWriteLeavesTheServedRepositoryAsItWas) {
  ASSERT_EQ(Publish(2), 0);
  auto first = Refresh(ShippedRoot());
  ASSERT_TRUE(first);
  auto before = TreeOf(cdn / "trust");
  WriteFile(content, "mainapp/mainapp/a.assetpk", "AAA, changed");
  {
    std::string why;
    auto readOnly = e2e::ScopedMount::ReadOnly(cdn / "trust", cdn / "trust", &why);
    if (!readOnly) GTEST_SKIP() << "cannot mount trust/ read-only: " << why;
    std::vector<std::string> args = {"--content",  content.string(), "--out",
                                     out.string(), "--version",      "3",
                                     "--quiet",    "--trust-key",    keyFile.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunPublish(int(argv.size()), argv.data()), 1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot write " + (cdn / "trust/2.targets.json").string()),
              std::string::npos)
        << err;
  }
  EXPECT_EQ(TreeOf(cdn / "trust"), before);
  ASSERT_TRUE(Refresh(ShippedRoot(), Stored(*first)));

  // A run that died after a versioned file but before timestamp.json left an orphan no client
  // was pointed at: the next run takes the following version and leaves the orphan as it is.
  WriteFile(cdn / "trust", "2.targets.json", "left by a run that failed");
  ASSERT_EQ(Publish(3), 0);
  EXPECT_EQ(Meta("2.targets.json"), "left by a run that failed");
  auto set = Refresh(ShippedRoot(), Stored(*first));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->FileName("targets"), "3.targets.json");
}

TEST_F(TrustCommandTest, EverySubcommandHasHelp) {
  for (const char* sub : {"resign-timestamp", "rotate-root", "sign", "show"}) {
    std::vector<std::string> args = {sub, "--help"};
    std::vector<char*> argv = {args[0].data(), args[1].data()};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(RunTrust(2, argv.data()), 0) << sub;
    std::string help = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(help.rfind(std::string("usage: sprout trust ") + sub, 0), 0u) << help;
  }
  std::vector<std::string> args = {"unknown"};
  std::vector<char*> argv = {args[0].data()};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RunTrust(1, argv.data()), 2);
  ::testing::internal::GetCapturedStderr();
}

TEST_F(TrustCommandTest, ShowNamesVersionsAndWarnsBeforeTheRootExpires) {
  ASSERT_EQ(Publish(2), 0);
  std::vector<std::string> args = {"show", "--cdn", cdn.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(RunTrust(int(argv.size()), argv.data()), 0);
  std::string shown = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(shown.find("root       version 1, expires 2028-01-04T00:00:00Z"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("8 targets"), std::string::npos) << shown;
  EXPECT_NE(shown.find("timestamp  version 1, expires 2027-01-11T00:00:00Z"), std::string::npos)
      << shown;
  // Near the root's end: every other role has expired, and the root wants renewing.
  now += 340 * kDay;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RunTrust(int(argv.size()), argv.data()), 0);
  ::testing::internal::GetCapturedStdout();
  std::string warned = ::testing::internal::GetCapturedStderr();
  for (const char* w :
       {"warning: targets version 1 expired", "warning: timestamp version 1 expired",
        "warning: the root expires at 2028-01-04T00:00:00Z: renew it"})
    EXPECT_NE(warned.find(w), std::string::npos) << warned;
  // Renewing the root with its own key.
  ASSERT_EQ(Trust({"rotate-root", "--old-root-key", keyFile.string(), "--new-root-key",
                   keyFile.string()}),
            0);
  trust::Root renewed;
  trust::Envelope env;
  ASSERT_TRUE(trust::ParseRoot(Meta("root.json"), &renewed, &env));
  EXPECT_EQ(renewed.version, 2);
  EXPECT_EQ(renewed.expires, now + 365 * kDay);
  ASSERT_EQ(Trust({"sign", "--trust-key", keyFile.string()}), 0);
  EXPECT_TRUE(Refresh(ShippedRoot()));
}

}  // namespace
}  // namespace sprout::tools
