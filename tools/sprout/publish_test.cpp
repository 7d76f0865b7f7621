/*
 * Checks publishing by calling Publish directly on a small content tree and reading back what it
 * wrote. The fixture lays out three apps under its root, and the tests then alter the content, the
 * options or the output around a publish. Results are compared by bytes: lists, zips and
 * descriptions in the version folder, and the application package beside it. Refusals are judged
 * by the returned false, the error text and, in some tests, what is left on disk. The last test
 * does without the fixture and turns command line arguments into options.
 */
#include "tools/sprout/publish.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "sprout/engine/io/files.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/io/signature.h"
#include "sprout/engine/io/zip.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/host/module_abi.h"
#include "tools/sprout/cli.h"

namespace fs = std::filesystem;

namespace sprout::tools {
namespace {

class PublishTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    content = root / "content";
    out = root / "out";
    WriteContent();
  }
  // Kept apart from SetUp because a test that deletes the tree between cases has to lay it again.
  // mainapp fills three folders, racer two and puzzle one, which makes six packages in all.
  void WriteContent() {
    WriteFile(content, "mainapp/mainapp/ui/a.assetpk", "AAA");
    WriteFile(content, "mainapp/mainapp/b.txt", "bee");
    WriteFile(content, "mainapp/mainappraw/r.png", "raw");
    WriteFile(content, "mainapp/bytes/GameLogic.module.bytes", "module");
    WriteFile(content, "puzzle/puzzle/p.assetpk", "ppp");
    WriteFile(content, "racer/racer/r.assetpk", "rrr");
    WriteFile(content, "racer/racerraw/x.bin", "xx");
  }
  // Hands out a fresh copy each time, so a test can alter its own. Only puzzle is built in, which
  // leaves racer as the app that must stay out of the application package.
  PublishOptions Options() {
    PublishOptions o;
    o.content = content;
    o.out = out;
    o.version = 2;
    o.builtIn = {"puzzle"};
    o.quiet = true;
    return o;
  }
  fs::path content, out;
};

TEST_F(PublishTest, WritesListsZipsDescriptionsAndThePackageSet) {
  PublishReport report;
  std::string error;
  ASSERT_TRUE(Publish(Options(), &report, &error)) << error;
  EXPECT_EQ(report.apps, 3);
  fs::path v = out / "cdn/android/production/2";
  // Each line is a path, '|' and the MD5 of the file's bytes. The lines are in byte order of their
  // paths: mainapp/ comes before mainappraw/ because '/' is 0x2F and 'r' is 0x72.
  EXPECT_EQ(ReadFile(v / "mainapp.txt"),
            "bytes/GameLogic.module.bytes|" + engine::Md5::OfBytes("module") + "\n" +
                "mainapp/b.txt|" + engine::Md5::OfBytes("bee") + "\n" + "mainapp/ui/a.assetpk|" +
                engine::Md5::OfBytes("AAA") + "\n" + "mainappraw/r.png|" +
                engine::Md5::OfBytes("raw") + "\n");
  EXPECT_EQ(ReadFile(v / "mainapp/ui/a.assetpk"), "AAA");
  for (const char* zip :
       {"bytes.zip", "mainapp.zip", "mainappraw.zip", "racer.zip", "racerraw.zip", "puzzle.zip"}) {
    std::string bytes = ReadFile(v / zip);
    ASSERT_FALSE(bytes.empty()) << zip;
    // The description is the zip's MD5, '|' and its size in bytes, with no line feed at the end.
    EXPECT_EQ(ReadFile(v / (std::string(zip) + ".txt")),
              engine::Md5::OfBytes(bytes) + "|" + std::to_string(bytes.size()))
        << zip;
  }
  EXPECT_FALSE(fs::exists(v / "puzzleraw.zip"));  // no raw files, no package
  // The zip of an app unpacks into the data directory layout its list names.
  fs::path unpacked = root / "unpacked";
  engine::Status st = engine::Zip::Extract(v / "mainapp.zip", unpacked);
  ASSERT_TRUE(st) << st.message();
  EXPECT_EQ(ReadFile(unpacked / "mainapp/ui/a.assetpk"), "AAA");

  fs::path pkg = out / "package";
  for (const char* f : {"mainapp.txt", "bytes.zip", "mainapp.zip", "mainappraw.zip", "puzzle.txt",
                        "puzzle.zip", "config.json"})
    EXPECT_TRUE(fs::exists(pkg / f)) << f;
  EXPECT_FALSE(fs::exists(pkg / "racer.zip"));  // not built in
  std::string config = ReadFile(pkg / "config.json");
  EXPECT_NE(config.find("\"androidLocalPro\": \"puzzle\""), std::string::npos) << config;
  EXPECT_NE(config.find("\"wrapVersion\": 2"), std::string::npos) << config;
}

TEST_F(PublishTest, OutputIsDeterministic) {
  PublishReport r1, r2;
  std::string error;
  auto o = Options();
  ASSERT_TRUE(Publish(o, &r1, &error)) << error;
  std::string first = ReadFile(out / "cdn/android/production/2/mainapp.zip");
  // With the first output gone the second run has to build the zip anew; left in place, it could
  // be compared with the new bytes and refused, or kept as it was.
  fs::remove_all(out);
  ASSERT_TRUE(Publish(o, &r2, &error)) << error;
  EXPECT_EQ(ReadFile(out / "cdn/android/production/2/mainapp.zip"), first);
}

// The version sits beside the module in every CDN folder, outside the file list the device reads.
TEST_F(PublishTest, RecordsTheModuleAbiVersionNextToTheModule) {
  PublishOptions o = Options();
  o.platforms = {"android", "ios"};
  PublishReport report;
  std::string error;
  ASSERT_TRUE(Publish(o, &report, &error)) << error;
  for (const char* platform : {"android", "ios"}) {
    fs::path v = out / "cdn" / platform / "production/2";
    EXPECT_EQ(ReadFile(v / "bytes/GameLogic.module.bytes.abi"),
              std::to_string(kSproutModuleAbiVersion) + "\n")
        << platform;
    // The search is for the bare suffix, so no line of the list may mention an ABI record under
    // any name.
    EXPECT_EQ(ReadFile(v / "mainapp.txt").find(".abi"), std::string::npos) << platform;
  }
  auto zip = engine::ZipReader::Open(ReadFile(out / "package/bytes.zip"));
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->names(), std::vector<std::string>{"bytes/GameLogic.module.bytes"});
}

TEST_F(PublishTest, SignsCodeBytesNextToThem) {
  auto keys = engine::signature::GenerateEd25519();
  ASSERT_TRUE(keys);
  auto o = Options();
  o.signKeyPem = keys->privatePem;
  PublishReport report;
  std::string error;
  ASSERT_TRUE(Publish(o, &report, &error)) << error;
  fs::path v = out / "cdn/android/production/2";
  std::string sig = ReadFile(v / "bytes/GameLogic.module.bytes.sig");
  // The signature covers the module's own bytes, the text "module" from WriteContent, and not the
  // list or the zip.
  EXPECT_TRUE(engine::signature::Verify(keys->publicPem, "module", sig));
  EXPECT_NE(ReadFile(v / "mainapp.txt").find("bytes/GameLogic.module.bytes.sig|"),
            std::string::npos);
}

TEST_F(PublishTest, BadContentIsRefusedWithAClearError) {
  // An empty setup adds no file and an empty builtIn leaves no app built in, so each case has one
  // fault.
  struct Case {
    std::string setup;  // file to add, relative to the content tree
    std::string builtIn;
    std::string expect;
  };
  const Case cases[] = {
      {"mainapp/elsewhere/x.txt", "", "is outside mainapp/, mainappraw/ and bytes/"},
      {"", "missing", "built-in app missing is not in the content tree"},
      {"bad name/x/y.txt", "", "app name 'bad name'"},
      {"mainapp/bytes/GameLogic.module.bytes.abi", "", "the module ABI record the publisher"},
  };
  for (const Case& c : cases) {
    // Starting over keeps the bad file of one case from failing the next. With one good file in
    // place, the added file or the missing app is the only reason left to refuse.
    fs::remove_all(content);
    WriteFile(content, "mainapp/mainapp/a.txt", "a");
    if (!c.setup.empty()) WriteFile(content, c.setup, "x");
    auto o = Options();
    o.builtIn =
        c.builtIn.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.builtIn};
    PublishReport report;
    std::string error;
    EXPECT_FALSE(Publish(o, &report, &error)) << c.setup;
    EXPECT_NE(error.find(c.expect), std::string::npos) << error;
  }
}

// A name that would not come back as itself on the device is refused, and the message names it
// (control bytes spelled out) and says why. Everything else is published as it is.
TEST_F(PublishTest, NamesThatCannotMakeTheTripAreRefusedByName) {
  struct Case {
    std::vector<std::string> files;  // in the main app's folder
    std::string expect;
  };
  // Control bytes must appear in the message as visible text, so a line feed becomes the four
  // characters \x0A. The UTF-8 cases are a lone 0xE9, the two-byte form C0 AF of '/', the
  // surrogate U+D800 as ED A0 80, and E4 B8, a three-byte character without its last byte. In the
  // last case neither name is wrong alone: the two collide, as a.bin_ is a.bin with an underscore
  // added.
  const Case cases[] = {
      {{"a|b.txt"}, "\"mainapp/a|b.txt\": '|' separates a file list's name from its digest"},
      {{"line\nfeed.txt"}, "\"mainapp/line\\x0Afeed.txt\": control characters"},
      {{"tab\t.txt"}, "\"mainapp/tab\\x09.txt\": control characters"},
      {{"bell\x07"}, "\"mainapp/bell\\x07\": control characters"},
      {{"trailing "}, "\"mainapp/trailing \": readers of the file list trim white space"},
      {{"latin1 \xe9.txt"}, "it is not valid UTF-8"},
      {{"overlong \xc0\xaf.txt"}, "it is not valid UTF-8"},
      {{"surrogate \xed\xa0\x80.txt"}, "it is not valid UTF-8"},
      {{"cut \xe4\xb8"}, "it is not valid UTF-8"},
      {{"a.bin", "a.bin_"},
       "cannot publish both \"mainapp/a.bin\" and \"mainapp/a.bin_\": an update downloads the "
       "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    fs::remove_all(content);
    // The output goes too, so the list looked for at the end could only come from this case.
    fs::remove_all(out);
    WriteFile(content, "mainapp/mainapp/ok.txt", "ok");
    for (auto& f : c.files) WriteFile(content, "mainapp/mainapp/" + f, "x");
    auto o = Options();
    o.builtIn.clear();
    PublishReport report;
    std::string error;
    EXPECT_FALSE(Publish(o, &report, &error));
    EXPECT_NE(error.find(c.expect), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(out / "cdn/android/production/2/mainapp.txt"));
  }

  // Names that only need escaping in a URL are published as they are.
  fs::remove_all(content);
  // The literal holds a two-byte character, C3 A9, and a three-byte one, E4 B8 AD. %41 must stay
  // three characters and not turn into A, and the final underscore is fine here because no file
  // named without it is published.
  const std::string awkward = "mainapp/a b#?%41+\xc3\xa9 \xe4\xb8\xad.txt_";
  WriteFile(content, "mainapp/" + awkward, "x");
  auto o = Options();
  o.builtIn.clear();
  PublishReport report;
  std::string error;
  ASSERT_TRUE(Publish(o, &report, &error)) << error;
  EXPECT_EQ(ReadFile(out / "cdn/android/production/2/mainapp.txt"),
            awkward + "|" + engine::Md5::OfBytes("x") + "\n");
  EXPECT_EQ(ReadFile(out / "cdn/android/production/2" / awkward), "x");
}

// Every file under `dir` with its bytes.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      out[fs::relative(e.path(), dir).generic_string()] = *engine::ReadFile(e.path());
  return out;
}

// A version folder's packages and descriptions are fetched at URLs that stay the same whatever
// their bytes, so a second publish may only repeat them; a list's files and the application
// package may change.
TEST_F(PublishTest, ASecondPublishNeverChangesAPublishedPackageOrDescription) {
  const std::string v = "cdn/android/production/2/";
  // change runs between the first and the second publish and may touch the content, the output or
  // the options. A refused case needs no replaced or expect, since the loop moves on before it
  // looks at them.
  struct Case {
    std::string name;
    std::function<void(PublishOptions*)> change;
    bool replace;
    std::string refused;                        // the file named when refused, "" when it succeeds
    std::vector<std::string> replaced;          // relative to out, with --replace
    std::map<std::string, std::string> expect;  // files of out and their bytes afterwards
  };
  const auto racerZip = [&] { return out / (v + "racer.zip"); };
  const Case cases[] = {
      {"same bytes again", [](PublishOptions*) {}, false, "", {}, {}},
      {"changed package",
       [&](PublishOptions*) { WriteFile(content, "racer/racer/r.assetpk", "changed"); },
       false,
       v + "racer.zip",
       {},
       {}},
      {"changed description (the published one was edited)",
       [&](PublishOptions*) {
         // Only the description is touched and the zip still matches, so the refusal shows that
         // descriptions are compared in their own right.
         WriteFile(out, v + "racer.zip.txt", "00000000000000000000000000000000|1");
       },
       false,
       v + "racer.zip.txt",
       {},
       {}},
      {"changed package, --replace",
       [&](PublishOptions*) { WriteFile(content, "racer/racer/r.assetpk", "changed"); },
       true,
       "",
       {v + "racer.zip", v + "racer.zip.txt"},
       {{v + "racer/r.assetpk", "changed"}}},
      {"changed package into a new version folder",
       [&](PublishOptions* o) {
         WriteFile(content, "racer/racer/r.assetpk", "changed");
         // racer alone moves to version 3, so its changed files land in a folder of their own and
         // version 2 keeps the old bytes.
         o->appVersions["racer"] = 3;
       },
       false,
       "",
       {},
       {{"cdn/android/production/3/racer/r.assetpk", "changed"}, {v + "racer/r.assetpk", "rrr"}}},
      {"a list's file edited on the CDN is put back",
       [&](PublishOptions*) { WriteFile(out, v + "racer/r.assetpk", "edited"); },
       false,
       "",
       {},
       {{v + "racer/r.assetpk", "rrr"}}},
      {"another configuration in the application package",
       [](PublishOptions* o) { o->resVersion = 7; },
       false,
       "",
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    fs::remove_all(content);
    WriteContent();
    PublishReport report;
    std::string error;
    ASSERT_TRUE(Publish(Options(), &report, &error)) << error;
    auto zipTime = fs::last_write_time(racerZip());
    PublishOptions o = Options();
    c.change(&o);
    o.replace = c.replace;
    // Taken after change has run, because two cases edit the output itself and a refusal must
    // leave such an edit in place too.
    const auto before = Tree(out);
    PublishReport second;
    bool ok = Publish(o, &second, &error);
    EXPECT_EQ(ok, c.refused.empty()) << error;
    EXPECT_EQ(second.refused, !c.refused.empty());
    if (!c.refused.empty()) {
      EXPECT_NE(error.find("refusing to change " + (out / c.refused).string() + ":"),
                std::string::npos)
          << error;
      EXPECT_NE(error.find("already published with other bytes"), std::string::npos) << error;
      EXPECT_NE(error.find("CDN cache"), std::string::npos) << error;
      EXPECT_NE(error.find("--replace"), std::string::npos) << error;
      EXPECT_EQ(Tree(out), before);  // nothing written, no temporary file left
      continue;
    }
    std::vector<std::string> replaced;
    for (auto& r : c.replaced) replaced.push_back((out / r).string());
    EXPECT_EQ(second.replaced, replaced);
    auto after = Tree(out);
    // Indexing adds an empty entry for a path that is not there, which then fails against the
    // expected bytes.
    for (auto& [rel, bytes] : c.expect) EXPECT_EQ(after[rel], bytes) << rel;
    // The description always describes the package beside it.
    for (auto& [rel, bytes] : after) {
      // Adding a key to a std::map leaves its iterators valid, so a missing description may be
      // looked up inside this loop; it reads as empty and fails.
      if (rel.ends_with(".zip") && rel.starts_with("cdn/")) {
        EXPECT_EQ(after[rel + ".txt"],
                  engine::Md5::OfBytes(bytes) + "|" + std::to_string(bytes.size()))
            << rel;
      }
    }
    // The name picks the extra check here and for the configuration case below, so the text must
    // match the table; a renamed case would silently lose its check.
    if (c.name == "same bytes again") {
      EXPECT_EQ(after, before);
      // Not even rewritten: a server's ETag and Last-Modified come from the file's time.
      EXPECT_EQ(fs::last_write_time(racerZip()), zipTime);
    }
    if (c.name == "another configuration in the application package") {
      EXPECT_NE(after["package/config.json"].find("\"resVersion\": 7"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace sprout::tools

namespace sprout::tools {
namespace {

TEST(PublishOptionsTest, UpdateModeWithoutATimeOutGetsTheUsualBudget) {
  struct Case {
    std::vector<std::string> args;
    int timeOut;
    bool defaulted;
  };
  // A time-out of 0 that was typed counts as a choice and stays 0; only its absence under
  // --update-mode brings in the default. Without --update-mode the value stays 0.
  const Case cases[] = {
      {{"--update-mode"}, kDefaultUpdateTimeOut, true},
      {{"--update-mode", "--time-out", "5"}, 5, false},
      {{"--update-mode", "--time-out", "0"}, 0, false},
      {{}, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> raw = {"--content", "c", "--out", "o"};
    raw.insert(raw.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of raw, which is complete by now; growing it afterwards
    // could move them.
    for (auto& a : raw) argv.push_back(a.data());
    cli::Args args;
    std::string error;
    ASSERT_TRUE(args.Parse(int(argv.size()), argv.data(),
                           {"update-mode", "debug-mode", "test-local-url", "no-package", "quiet"},
                           {"content", "out", "time-out"}, &error))
        << error;
    PublishOptions o;
    ASSERT_TRUE(ParsePublishOptions(args, &o, &error)) << error;
    EXPECT_EQ(o.timeOut, c.timeOut) << c.args.size();
    EXPECT_EQ(o.timeOutDefaulted, c.defaulted) << c.args.size();
  }
}

}  // namespace
}  // namespace sprout::tools
