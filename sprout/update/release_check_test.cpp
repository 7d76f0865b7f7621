// The update against a CDN whose releases are signed: each attack on what the CDN serves is
// mounted on the fake CDN and must leave the installed version as it was, with the cause in the
// update's result; and without a trusted root nothing changes (no request to trust/).
#include <gtest/gtest.h>

#include <functional>

#include "sprout/engine/core/clock.h"
#include "sprout/trust/release_trust.h"
#include "sprout/trust/signed_tree_fixture.h"
#include "sprout/update/update_test_fixture.h"

namespace sprout::testing {
namespace {

using trust::ReleaseTrust;
using trust::testing::SignedTree;

constexpr const char* kListPath = "android/production/3/mainapp.txt";
constexpr const char* kMirror = "http://mirror.test/";

// The two versions differ only in a.txt, so its content alone tells which one is installed.
const Files kOld = {{"a.txt", "old a"}, {"b.txt", "old b"}};
const Files kNew = {{"a.txt", "new a"}, {"b.txt", "old b"}};

// Starts each test with kOld installed and the engine clock reading `now`, so a test moves time by
// writing to that field.
class ReleaseCheckTest : public FileUpdateTest {
 protected:
  void SetUp() override {
    FileUpdateTest::SetUp();
    // Reset here because the attack loop calls SetUp again on the same object, after one attack
    // has moved the time forward.
    now = kStart;
    engine::Clock::SetForTest([this] { return now; });
    Install("mainapp", kOld);
  }
  void TearDown() override {
    // The installed clock function captures this fixture, so it must be taken out before the
    // object goes.
    engine::Clock::SetForTest(nullptr);
    FileUpdateTest::TearDown();
  }

 public:
  // The attacks below mount themselves through these.
  using FileUpdateTest::Publish;
  using UpdateTest::ServeList;

  // The CDN's new version with its list signed as `kListPath` (or the given targets).
  SignedTree::Files PublishSigned(const Files& files, std::int64_t timestampDays = 7) {
    // Only the version itself goes onto the CDN here. The metadata is returned unserved, so a test
    // can alter it before passing it to Serve.
    Publish("mainapp", files);
    return tree.Release({{kListPath, ListOf(files)}}, timestampDays);
  }
  static void Serve(const SignedTree::Files& trustFiles, const std::string& base = kCdn) {
    for (const auto& [name, bytes] : trustFiles)
      FakeWeb::Respond(base + "trust/" + name, FakeResponse::Ok(bytes));
  }
  // A new launch: the service that refreshed once in this process goes.
  static void NextLaunch() {
    // Only the object goes; the metadata stored under trust/ stays on disk. The next update
    // therefore refreshes again and compares what it gets with the state of the launch before.
    if (ReleaseTrust::IsInited()) engine::DestroyImmediate(ReleaseTrust::Instance()->gameObject());
  }
  void ExpectOldKept(const std::string& cause) {
    EXPECT_EQ(Count("fail mainapp"), 1);
    EXPECT_EQ(Data("a.txt"), "old a");
    // The installed list is checked as well as the file, to catch an update that leaves a.txt
    // alone but records the new list.
    EXPECT_EQ(Data("mainapp.txt"), ListOf(kOld));
    const engine::Status& result = Service()->updateResult();
    EXPECT_FALSE(result);
    EXPECT_NE(result.message().find(cause), std::string::npos) << result.message();
  }

  // Updates that wait out a stalled transfer need more than the usual ten seconds.
  bool UpdateWithin(double seconds) {
    // Cleared first, or a "complete" left by an earlier update would end the wait at once.
    calls.clear();
    Service()->UpdateGame("mainapp", -1);
    return RunUntil(
        [&] {
          // A "fail" call alone does not end the wait: a failed update also has to reach
          // "complete" or "noupdate" in time, or this returns false.
          for (const auto& c : calls)
            if (c.rfind("complete", 0) == 0 || c == "noupdate") return true;
          return false;
        },
        seconds);
  }

  // Must stay declared above `now`, whose initializer reads it: members are initialized in
  // declaration order.
  const std::int64_t kStart = *trust::ParseExpiry("2027-01-04T00:00:00Z");
  std::int64_t now = kStart;
  SignedTree::Files served;  // the trust/ files the last release of a test published
  SignedTree tree;
};

// The signed metadata is up on the CDN here, so the empty request list shows that the client does
// not ask, even where there would be an answer.
TEST_F(ReleaseCheckTest, NoTrustedRootAsksNothingOfTrust) {
  Serve(PublishSigned(kNew));
  ASSERT_TRUE(Update());
  EXPECT_EQ(Data("a.txt"), "new a");
  EXPECT_TRUE(FakeWeb::RequestsWithPrefix(std::string(kCdn) + "trust/").empty());
  EXPECT_FALSE(std::filesystem::exists(dataDir / "trust"));
}

TEST_F(ReleaseCheckTest, SignedListInstallsAndStateIsStored) {
  ReleaseTrust::SetTrustedRoot(tree.firstRoot());
  Serve(PublishSigned(kNew));
  ASSERT_TRUE(Update());
  EXPECT_TRUE(Service()->updateResult()) << Service()->updateResult().message();
  EXPECT_EQ(Data("a.txt"), "new a");
  // 2.root.json (404), timestamp, snapshot, targets.
  EXPECT_EQ(FakeWeb::RequestsWithPrefix(std::string(kCdn) + "trust/").size(), 4u);
  // These stored files are what a later launch measures new metadata against, as the rollback test
  // needs.
  EXPECT_TRUE(Exists("trust/timestamp.json"));
  EXPECT_TRUE(Exists("trust/targets.json"));
}

// Each attack, mounted on the CDN after a good release was published; every one fails the update
// with its cause and leaves the installed version.
struct Attack {
  const char* name;
  // Looked up as a substring of the update result's message, so a single telling word is enough.
  const char* cause;
  std::function<void(ReleaseCheckTest&)> mount;
};

TEST_F(ReleaseCheckTest, AttacksFailTheUpdateAndKeepTheInstalledVersion) {
  const std::vector<Attack> attacks = {
      {"changed list", "list android/production/3/mainapp.txt: not the signed one: ",
       [](ReleaseCheckTest& t) {
         Serve(t.PublishSigned(kNew));
         // Has to follow PublishSigned, which puts up the signed list that this one replaces. The
         // extra line makes the served bytes differ from the signed ones.
         t.ServeList("mainapp", ListOf(kNew) + "evil.txt|" + engine::Md5::OfBytes("x") + "\n");
       }},
      {"wrong software: the list of another platform", "not the signed one",
       [](ReleaseCheckTest& t) {
         t.Publish("mainapp", kNew);
         // The very bytes served are signed, but only under the ios path. A check that looked for
         // a matching digest without regard to the path would let them through.
         Serve(t.tree.Release({{"ios/production/3/mainapp.txt", ListOf(kNew)}}));
       }},
      {"wrong software: the list of another app", "not the signed one",
       [](ReleaseCheckTest& t) {
         t.Publish("mainapp", kNew);
         // Here the expected path is signed too, but with the old list, while the new list is
         // signed for the other app. Path and content must match in the same target.
         Serve(t.tree.Release(
             {{"android/production/3/otherapp.txt", ListOf(kNew)}, {kListPath, ListOf(kOld)}}));
       }},
      {"indefinite freeze", "expired",
       [](ReleaseCheckTest& t) {
         Serve(t.PublishSigned(kNew, 1));
         // The timestamp was signed for one day and the clock moves two, so the metadata is
         // genuine but out of date.
         t.now += 2 * trust::testing::kTreeDay;
       }},
      {"endless data", "too large",
       [](ReleaseCheckTest& t) {
         auto files = t.PublishSigned(kNew);
         // Adds 65536 spaces. White space after a JSON document does not change its meaning, so
         // the size is the only thing left to object to.
         files["timestamp.json"] += std::string(64 * 1024, ' ');
         Serve(files);
       }},
      {"mix-and-match: targets of another release under this one's name", "targets",
       [](ReleaseCheckTest& t) {
         auto first = t.PublishSigned(kOld);
         // The name is built before the second release, while tree.version still belongs to the
         // first.
         const std::string firstTargets = std::to_string(t.tree.version) + ".targets.json";
         auto files = t.PublishSigned(kNew);
         // The swapped-in targets file is genuinely signed, so its signature alone does not give
         // it away; it just does not belong to this release.
         files[std::to_string(t.tree.version) + ".targets.json"] = first[firstTargets];
         Serve(files);
       }},
      {"a timestamp signed by another role's key", "timestamp",
       [](ReleaseCheckTest& t) {
         auto files = t.PublishSigned(kNew);
         std::string forged;
         EXPECT_TRUE(trust::WriteTimestamp(1, t.now + trust::testing::kTreeDay,
                                           trust::MetaOf(files["1.snapshot.json"], 1),
                                           {t.tree.snapshotKey.privatePem}, &forged));
         files["timestamp.json"] = forged;
         Serve(files);
       }},
      {"slow retrieval", "stalled",
       [](ReleaseCheckTest& t) {
         Serve(t.PublishSigned(kNew));
         FakeWeb::Respond(std::string(kCdn) + "trust/timestamp.json", FakeResponse::Hang());
       }},
  };
  for (const Attack& a : attacks) {
    SCOPED_TRACE(a.name);
    // Gives each attack a fresh installation. The test framework has already run SetUp once and
    // will run TearDown once more at the end, so the calls stay paired: nine of each for the eight
    // attacks. The tree is not rebuilt, so its keys carry over from round to round.
    TearDown();
    SetUp();
    ReleaseTrust::SetTrustedRoot(tree.firstRoot());
    a.mount(*this);
    ASSERT_TRUE(UpdateWithin(120));
    ExpectOldKept(a.cause);
    // A refused download must not leave its temporary file behind either.
    EXPECT_FALSE(AnyTempLeft());
  }
}

// The first update stores the state of release 2, although it has no files to install. After the
// relaunch the CDN offers release 1, whose signatures still hold, so the refusal has to come from
// comparing versions with the stored state.
TEST_F(ReleaseCheckTest, RollbackToOlderSignedMetadataIsRefused) {
  ReleaseTrust::SetTrustedRoot(tree.firstRoot());
  const SignedTree::Files first = PublishSigned(kOld);
  Serve(PublishSigned(kOld));  // release 2 of the same files: nothing to update
  ASSERT_TRUE(Update());
  EXPECT_TRUE(Service()->updateResult()) << Service()->updateResult().message();
  NextLaunch();
  // The CDN goes back to release 1 (validly signed, older), with a changed list.
  FakeWeb::Clear();
  // New files are needed so that there is something to install; with the old ones, keeping the
  // installed version would prove nothing.
  Publish("mainapp", kNew);
  Serve(first);
  ASSERT_TRUE(Update());
  ExpectOldKept("older");
}

TEST_F(ReleaseCheckTest, MaliciousMirrorIsSkippedForTheNextEntry) {
  HotUpdateAndDownload::SetBuiltInUrls(std::string(kCdn) + "," + kMirror,
                                       std::string(kCdn) + "," + kMirror);
  ReleaseTrust::SetTrustedRoot(tree.firstRoot());
  // The first entry answers the probe but serves bad metadata and a changed list; the second
  // serves the signed release.
  SignedTree::Files good = PublishSigned(kNew);
  SignedTree::Files bad = good;
  // Flipping the lowest bit always changes the byte, for example '2' (0x32) to '3' (0x33), so this
  // copy cannot end up equal to the good one.
  bad["timestamp.json"][bad["timestamp.json"].size() / 2] ^= 1;
  Serve(bad);
  ServeList("mainapp", ListOf(kNew) + "evil.txt|" + engine::Md5::OfBytes("x") + "\n");
  Serve(good, kMirror);
  const std::string mirrorRoot = std::string(kMirror) + "android/production/3/";
  // The list is answered by prefix, whatever value follows "ran=". The files below are requested
  // with the MD5 of their content there, so their exact URLs can be registered.
  FakeWeb::RespondPrefix(mirrorRoot + "mainapp.txt?ran=", FakeResponse::Ok(ListOf(kNew)));
  for (const auto& [rel, bytes] : kNew)
    FakeWeb::Respond(mirrorRoot + rel + "?ran=" + engine::Md5::OfBytes(bytes),
                     FakeResponse::Ok(bytes));
  ASSERT_TRUE(Update());
  EXPECT_TRUE(Service()->updateResult()) << Service()->updateResult().message();
  EXPECT_EQ(Data("a.txt"), "new a");
  EXPECT_FALSE(Exists("evil.txt"));
  // The service has to stay on the mirror, not just read the metadata from it.
  EXPECT_EQ(Service()->_currUrls.url, kMirror);
  // No request for a.txt at the first entry and one at the mirror show that the switch came before
  // any file was downloaded.
  EXPECT_EQ(FakeWeb::RequestsWithPrefix(std::string(kCdn) + "android/production/3/a.txt").size(),
            0u);
  EXPECT_EQ(FakeWeb::RequestsWithPrefix(mirrorRoot + "a.txt").size(), 1u);
}

TEST_F(ReleaseCheckTest, RootRotationIsFollowedAndTheRevokedKeyRefused) {
  ReleaseTrust::SetTrustedRoot(tree.firstRoot());
  Serve(PublishSigned(kOld));
  ASSERT_TRUE(Update());
  NextLaunch();
  // A new root revokes the timestamp key; the client follows the chain from its shipped root.
  tree.RotateRoot(/*newTimestampKey=*/true);
  // Signed after the rotation, so this release carries the new timestamp key. The trusted root set
  // at the top is still the first one, and the client has to reach the second by itself.
  SignedTree::Files rotated = PublishSigned(kNew);
  Serve(rotated);
  ASSERT_TRUE(Update());
  EXPECT_TRUE(Service()->updateResult()) << Service()->updateResult().message();
  EXPECT_EQ(Data("a.txt"), "new a");
  EXPECT_NE(Data("trust/root.json").find("\"version\":2"), std::string::npos);

  // A timestamp signed with the revoked key is refused from now on.
  NextLaunch();
  const Files changed = {{"a.txt", "evil a"}, {"b.txt", "old b"}};
  SignedTree::Files files = PublishSigned(changed);
  std::string forged;
  const std::string snap = std::to_string(tree.version) + ".snapshot.json";
  // Everything but the key is in order: the version is five above the current release, so it is
  // not older, it has a day to run, and it describes the real snapshot. Only the revoked key can
  // be the reason for refusal.
  EXPECT_TRUE(trust::WriteTimestamp(tree.version + 5, now + trust::testing::kTreeDay,
                                    trust::MetaOf(files[snap], tree.version),
                                    {tree.revokedTimestampKey.privatePem}, &forged));
  files["timestamp.json"] = forged;
  Serve(files);
  ASSERT_TRUE(Update());
  // ExpectOldKept does not fit here, because the version to be kept is kNew, installed after the
  // rotation.
  EXPECT_EQ(Count("fail mainapp"), 1);
  EXPECT_EQ(Data("a.txt"), "new a");
  EXPECT_NE(Service()->updateResult().message().find("timestamp"), std::string::npos)
      << Service()->updateResult().message();
}

// Sub-app packages: the list, the package and its description must each be the signed ones.
struct PackageCase {
  const char* name;
  std::string cause;  // empty: installs
  // Runs once the signed release is being served, so a case replaces only the parts it is about.
  // The signed package is passed in for the case that serves it from the mirror as well.
  std::function<void(ReleaseCheckTest&, const std::string& signedZip)> mount;
};

TEST_F(ReleaseCheckTest, SubAppPackagesAreInstalledOnlyWhenSigned) {
  const std::string V = "android/production/2/";
  // Holds the same entry name as the signed package with other content, so only the bytes tell the
  // two apart.
  const std::string otherZip = *authoring::ZipWriter::CreateInMemory({{"game/x.assetpk", "Y"}});
  const std::vector<PackageCase> cases = {
      {"signed", "", [](ReleaseCheckTest&, const std::string&) {}},
      {"changed package and description", "description " + V + "game.zip.txt: not the signed one",
       [&](ReleaseCheckTest&, const std::string&) {
         FakeWeb::Respond(Root(2) + "game.zip", FakeResponse::Ok(otherZip));
         // The description gives the MD5 and size of the changed package, so the two agree with
         // each other. Comparing the package with its description would find nothing; the
         // signature on the description does.
         FakeWeb::Respond(Root(2) + "game.zip.txt",
                          FakeResponse::Ok(engine::Md5::OfBytes(otherZip) + "|" +
                                           std::to_string(otherZip.size())));
       }},
      {"changed package, description gone", "package " + V + "game.zip: not the signed one",
       [&](ReleaseCheckTest&, const std::string&) {
         FakeWeb::Respond(Root(2) + "game.zip", FakeResponse::Ok(otherZip));
         // With no description there is no MD5 to compare with, so the package has to be checked
         // against the metadata itself.
         FakeWeb::Respond(Root(2) + "game.zip.txt", FakeResponse::Status(404));
       }},
      {"a mirror with bad metadata", "",
       [&](ReleaseCheckTest& t, const std::string& zip) {
         // The first entry serves bad metadata and a changed package; the mirror the signed one.
         HotUpdateAndDownload::SetBuiltInUrls(std::string(kCdn) + "," + kMirror,
                                              std::string(kCdn) + "," + kMirror);
         // Parses as JSON but carries neither signatures nor content.
         FakeWeb::Respond(std::string(kCdn) + "trust/timestamp.json", FakeResponse::Ok("{}"));
         FakeWeb::Respond(Root(2) + "game.zip", FakeResponse::Ok(otherZip));
         const std::string mirror = std::string(kMirror) + V;
         FakeWeb::Respond(mirror + "game.zip", FakeResponse::Ok(zip));
         FakeWeb::Respond(
             mirror + "game.zip.txt",
             FakeResponse::Ok(engine::Md5::OfBytes(zip) + "|" + std::to_string(zip.size())));
         FakeWeb::RespondPrefix(
             mirror + "game.txt?ran=",
             FakeResponse::Ok("game/x.assetpk|" + engine::Md5::OfBytes("X") + "\n"));
         // The mirror gets the same metadata as the first entry, because the signed paths are
         // relative to a CDN base and hold for either one.
         Serve(t.served, kMirror);
       }},
      {"changed list", "list " + V + "game.txt: not the signed one",
       [](ReleaseCheckTest& t, const std::string&) {
         t.ServeList("game", "game/x.assetpk|" + engine::Md5::OfBytes("Z") + "\n", 2);
       }},
  };
  for (const PackageCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ReleaseTrust::SetTrustedRoot(tree.firstRoot());
    const std::string list = "game/x.assetpk|" + engine::Md5::OfBytes("X") + "\n";
    ServeProbe("game", 2);
    ServeList("game", list, 2);
    const std::string zip = ServeZip("game.zip", {{"game/x.assetpk", "X"}}, true, 2);
    const std::string description = engine::Md5::OfBytes(zip) + "|" + std::to_string(zip.size());
    // All three files are targets of their own, so the description must be signed byte for byte as
    // it is served, or the plain "signed" case would not install.
    served = tree.Release(
        {{V + "game.txt", list}, {V + "game.zip", zip}, {V + "game.zip.txt", description}});
    Serve(served);
    c.mount(*this, zip);
    calls.clear();
    Service()->DownloadSonApp("game", 2);
    // Either outcome ends the wait, so a wrong result shows up in the checks below and not as a
    // timeout.
    ASSERT_TRUE(RunUntil([&] { return Count("complete game") + Count("fail game") > 0; }, 30));
    if (c.cause.empty()) {
      EXPECT_EQ(Count("complete game"), 1);
      EXPECT_EQ(Data("game/x.assetpk"), "X");
      continue;
    }
    EXPECT_EQ(Count("complete game"), 0);
    EXPECT_FALSE(Service()->IsAppIsInstalled("game"));
    bool logged = false;
    // The cause is looked for in the log, not in updateResult as the main app's tests do.
    for (const std::string& line : LogTexts()) logged |= line.find(c.cause) != std::string::npos;
    EXPECT_TRUE(logged) << c.cause;
  }
}

}  // namespace
}  // namespace sprout::testing
