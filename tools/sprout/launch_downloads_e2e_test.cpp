// Sub-app downloads that go wrong, through the real program: `sprout launch --play` hands over to
// the sample game module, which downloads the sub-app "racer" from a CDN on 127.0.0.1 whose
// package or package description misbehaves. Every run must end, the game must hear OnFail, the
// log must name the cause, the installed main app must stay whole and D must hold nothing of
// racer (one row serves the package whole and sees it installed, so the others fail for their
// own reason). The table's runs are held to a file-size limit (RLIMIT_FSIZE) of the described
// package size: a program that wrote any file past it would be killed by SIGXFSZ.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "sprout/engine/io/files.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/engine/testing/loopback_server.h"
#include "tools/sprout/e2e_launch_setup.h"
#include "tools/sprout/e2e_mount.h"
#include "tools/sprout/e2e_support.h"
#include "tools/sprout/publish.h"

namespace fs = std::filesystem;

namespace sprout::tools {
namespace {

using sprout::engine::testing::LoopbackRequest;
using sprout::engine::testing::LoopbackResponse;
using sprout::engine::testing::LoopbackServer;

const std::string kRoot = "/android/production/1/";

// How the CDN answers for racer.zip.txt.
enum class Description {
  Published,  // the published "md5|size"
  Missing,    // 404: no description, the package is fetched unverified up to the 2 GiB cap
  Forbidden,  // 403
  Fails,      // 500, on every try
  Oversized,  // a 5000-byte page instead of one line
  Endless,    // a body without end and without a length
  Stalled,    // accepts the request and never answers
};

// How the CDN answers for racer.zip.
enum class Package {
  Whole,     // the published package
  Endless,   // the package, then bytes without end, without a length
  Lies,      // announces 10^15 bytes: the package, then more
  Trickles,  // the package's length announced, a byte every half second
};

struct Case {
  const char* name;
  Description description;
  Package package;
  const char* extraArgs;
  // Part of a line the run must log; "%N" stands for the described size, "%U" for the CDN's URL.
  const char* logged;
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
    text.replace(p, from.size(), to);
  return text;
}

class LaunchDownloadsTest : public engine::testing::EngineTest {
 protected:
  // Main app v1 with the sample game module, and the sub-app racer on the CDN only. racer's one
  // file is larger than anything else a run writes (the module, the main app's packages), so the
  // run's file-size limit can be the racer package's size.
  void Publish() {
    auto module = engine::ReadFile(SPROUT_GAME_MODULE);
    ASSERT_TRUE(module) << SPROUT_GAME_MODULE;
    data = root / "data";
    std::string error;
    ASSERT_TRUE(e2e::PublishMainAppAndRacer(
        root, *module, e2e::Filler("racer", module->size() + (256 << 10)), &error))
        << error;
    zip = ReadFile(root / "out/cdn" / (kRoot.substr(1) + "racer.zip"));
    ASSERT_GT(zip.size(), module->size());
  }

  // Routes racer's package and description as the case says; everything else is the published
  // CDN tree.
  void Serve(const Case& c) {
    server = std::make_unique<LoopbackServer>();
    LoopbackServer* s = server.get();
    if (c.description != Description::Published)
      server->Get(kRoot + "racer\\.zip\\.txt",
                  [c, s](const LoopbackRequest&, LoopbackResponse& res) {
                    switch (c.description) {
                      case Description::Published:
                      case Description::Missing:
                        res.status = 404;
                        break;
                      case Description::Forbidden:
                        res.status = 403;
                        res.body = "Forbidden";
                        break;
                      case Description::Fails:
                        res.status = 500;
                        res.body = "Internal Server Error";
                        break;
                      case Description::Oversized:
                        res.body = std::string(5000, 'd');
                        // Not a type the server compresses: the length announced is the body's.
                        res.contentType = "application/octet-stream";
                        break;
                      case Description::Endless:
                        res.chunked = true;
                        res.stream = [](std::uint64_t) { return std::string(4096, 'd'); };
                        break;
                      case Description::Stalled:
                        s->Park(300);  // released when the server stops
                        break;
                    }
                  });
    if (c.package != Package::Whole) {
      auto count = sent;
      const std::string* body = &zip;
      server->Get(kRoot + "racer\\.zip", [c, s, count, body](const LoopbackRequest&,
                                                             LoopbackResponse& res) {
        res.contentType = "application/octet-stream";
        res.streamLength = c.package == Package::Lies ? std::uint64_t(1e15) : body->size();
        res.chunked = c.package == Package::Endless;
        res.stream = [c, s, count, body](std::uint64_t offset) {
          if (c.package == Package::Trickles) {
            if (s->Park(0.5) || offset >= body->size()) return std::string();
            *count += 1;
            return body->substr(std::size_t(offset), 1);
          }
          // The package first, then filler for good.
          std::string piece = offset < body->size() ? body->substr(std::size_t(offset), 64 << 10)
                                                    : std::string(64 << 10, 'e');
          *count += piece.size();
          return piece;
        };
      });
    }
    server->ServeDirectory((root / "out/cdn").string());
  }

  // `sprout launch` until the game module quits (or --play ends), every file it writes held to
  // `maxFileBytes` (0: no limit).
  std::string Launch(const std::string& extraArgs, std::uint64_t maxFileBytes, int* rc) {
    const std::string url = server->url("/");
    std::string cmd =
        (maxFileBytes ? "prlimit --fsize=" + std::to_string(maxFileBytes) + " " : "") +
        std::string(SPROUT_BIN) + " launch --package " + (root / "out/package").string() +
        " --data " + data.string() + " --cdn " + url + " --public-key " +
        (root / "keys/public.pem").string() + " --ads-config " + url +
        "config/ads.json --play 90 --timeout 60 --verbose " + extraArgs;
    return e2e::RunCommand(cmd, rc);
  }

  // Every file of the main app's list is in D with its listed digest.
  ::testing::AssertionResult MainAppWhole() const {
    std::istringstream list(ReadFile(root / "out/package/mainapp.txt"));
    int files = 0;
    for (std::string line; std::getline(list, line);) {
      const auto bar = line.find('|');
      if (bar == std::string::npos) continue;
      const std::string rel = line.substr(0, bar), digest = line.substr(bar + 1);
      auto md5 = engine::Md5::OfFile(data / rel);
      if (!md5 || *md5 != digest)
        return ::testing::AssertionFailure()
               << rel << (md5 ? " differs from its list" : " is missing");
      ++files;
    }
    if (files == 0) return ::testing::AssertionFailure() << "the main app's list names no file";
    return ::testing::AssertionSuccess();
  }

  // Entries of D a failed racer download must not leave: anything named after racer (its
  // package, a partial or temporary copy of it, its list, its folders) and install staging.
  std::vector<std::string> RacerLeftovers() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(data, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.find("racer") != std::string::npos || name.starts_with("update.install.tmp."))
        out.push_back(fs::relative(it->path(), data).string());
    }
    return out;
  }

  // The run ended by itself: the game module heard an outcome, finished and quit; `logged` is in
  // the log and the main app is as installed.
  void ExpectRunEnded(const std::string& out, const std::string& logged) const {
    EXPECT_NE(out.find("game-logic module   loaded"), std::string::npos) << out;
    EXPECT_NE(out.find("GameLogic: done"), std::string::npos) << out;
    EXPECT_NE(out.find(logged), std::string::npos) << "not logged: " << logged << "\n" << out;
    EXPECT_TRUE(MainAppWhole());
  }

  // ... and the outcome was OnFail, with nothing of racer installed or left behind.
  void ExpectFailedCleanly(const std::string& out, const std::string& logged) const {
    ExpectRunEnded(out, logged);
    EXPECT_NE(out.find("GameLogic: could not download sub-app racer"), std::string::npos) << out;
    EXPECT_EQ(out.find("GameLogic: downloaded sub-app racer"), std::string::npos) << out;
    EXPECT_EQ(RacerLeftovers(), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(data / "prefs.json").find("install_app_racer"), std::string::npos);
    // The summary names the outcome with the same cause.
    const std::string summary = SummaryLine(out, "  sub-app downloads   ");
    EXPECT_TRUE(summary.starts_with("racer not installed: ")) << out;
    EXPECT_NE(summary.find(logged), std::string::npos) << summary;
  }

  // The rest of the summary line that starts with `label`; empty when there is none.
  static std::string SummaryLine(const std::string& out, const std::string& label) {
    std::size_t at = out.find("\n" + label);
    if (at == std::string::npos) return "";
    at += 1 + label.size();
    return out.substr(at, out.find('\n', at) - at);
  }

  void TearDown() override {
    if (server) server->Stop();
    EngineTest::TearDown();
  }

  std::string zip;  // the published racer.zip
  fs::path data;
  std::unique_ptr<LoopbackServer> server;
  std::shared_ptr<std::atomic<std::uint64_t>> sent =
      std::make_shared<std::atomic<std::uint64_t>>(0);  // package bytes the CDN handed out
};

class LaunchDownloads : public LaunchDownloadsTest, public ::testing::WithParamInterface<Case> {};

TEST_P(LaunchDownloads, TheRunEndsAndTheGameHearsHowTheSubAppDownloadWent) {
  const Case& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Publish());
  Serve(c);
  int rc = -1;
  const std::string out = Launch(c.extraArgs, zip.size(), &rc);
  const int packageRequests = server->CountRequests(kRoot + "racer.zip");
  server->Stop();  // releases a stalled handler

  // 153 or -1 means a file was written past the described package size (SIGXFSZ).
  ASSERT_EQ(rc, 0) << out;
  const std::string logged =
      Replace(Replace(c.logged, "%N", std::to_string(zip.size())), "%U", server->url("/"));
  if (c.package == Package::Whole && c.description == Description::Published) {
    ExpectRunEnded(out, logged);
    EXPECT_NE(out.find("GameLogic: sub-app racer installed: yes"), std::string::npos) << out;
    EXPECT_EQ(SummaryLine(out, "  sub-app downloads   "), "racer installed") << out;
    EXPECT_EQ(engine::Md5::OfFile(data / "racer/track.assetpk"),
              engine::Md5::OfFile(root / "content/racer/racer/track.assetpk"));
    EXPECT_FALSE(fs::exists(data / "racer.zip"));
    return;
  }
  ExpectFailedCleanly(out, logged);

  switch (c.description) {
    case Description::Published:
    case Description::Missing:
      break;
    default:
      EXPECT_EQ(packageRequests, 0) << "a package whose description failed was fetched";
      return;
  }
  switch (c.package) {
    case Package::Endless:
      // The CDN sent more than the described size: the limit above is the program's own.
      EXPECT_GT(sent->load(), zip.size());
      EXPECT_EQ(packageRequests, 1) << "a body over its size is not retried";
      break;
    case Package::Lies:
      EXPECT_EQ(packageRequests, 1) << "a body over its size is not retried";
      break;
    case Package::Trickles:
      EXPECT_EQ(packageRequests, 3) << "a stalled transfer is tried three times";
      EXPECT_LT(sent->load(), zip.size());
      break;
    case Package::Whole:
      break;
  }
}

// A minimum rate that is not two numbers in range is refused before anything runs.
TEST(LaunchLowSpeed, AMalformedMinimumRateIsRefusedWithTheReason) {
  const fs::path root =
      fs::temp_directory_path() / ("sprout-low-speed-" + std::to_string(::getpid()));
  for (const char* value :
       {"1024", "fast/30", "1024/30s", "1024/-1", "-5/30", "2000000000/30", "1024/4000", "/"}) {
    int rc = -1;
    const std::string said =
        e2e::RunCommand(std::string(SPROUT_BIN) + " launch --package " + root.string() +
                            " --data " + (root / "data").string() + " --low-speed '" + value + "'",
                        &rc);
    EXPECT_EQ(rc, 2) << value << ": " << said;
    EXPECT_NE(said.find("--low-speed must be BYTES/SECONDS"), std::string::npos)
        << value << ": " << said;
    EXPECT_FALSE(fs::exists(root)) << value << ": the launch started";
  }
}

// Without a description a package may be as large as the 2 GiB cap, more than a small disk
// holds: an endless one fills the disk, fails with the reason, and gives the space back.
TEST_F(LaunchDownloadsTest, AnEndlessPackageWithoutADescriptionStopsAtAFullDiskAndFreesIt) {
  ASSERT_NO_FATAL_FAILURE(Publish());
  // Room for the main app and the free space an undescribed package asks for (80 MiB), far
  // less than the cap.
  std::string error;
  auto disk = e2e::ScopedMount::Tmpfs(root / "disk", std::uint64_t(96) << 20, &error);
  if (!disk) GTEST_SKIP() << "cannot mount a tmpfs here: " << error;
  data = root / "disk/data";
  Serve({"", Description::Missing, Package::Endless, "", ""});
  int rc = -1;
  const std::string out = Launch("", 0, &rc);
  server->Stop();
  ASSERT_EQ(rc, 0) << out;
  // The cause, not a failed receive: the write's own error.
  ExpectFailedCleanly(out, "No space left on device");
  EXPECT_NE(out.find("Download... cannot write " + (data / "racer.zip").string() + ": "),
            std::string::npos)
      << out;
  EXPECT_GT(sent->load(), std::uint64_t(80) << 20) << "the CDN sent what a full disk took";
  EXPECT_GT(disk->FreeBytes(), std::uint64_t(80) << 20) << "the partial package was not removed";
}

// racer installed, then the game wrote a save into its folder; racer is installed again (its list
// lost): the save stays where it was, a file the last install recorded as racer's own goes, and
// the new record names the package's files.
TEST_F(LaunchDownloadsTest, AnInstallOverTheAppsFolderKeepsTheGamesSave) {
  ASSERT_NO_FATAL_FAILURE(Publish());
  Serve({"", Description::Published, Package::Whole, "", ""});
  int rc = -1;
  std::string out = Launch("", zip.size(), &rc);
  ASSERT_EQ(rc, 0) << out;
  ASSERT_NE(out.find("GameLogic: downloaded sub-app racer"), std::string::npos) << out;
  ASSERT_EQ(ReadFile(data / "racer.files"), "racer/track.assetpk\n");
  WriteFile(data, "racer/saves/slot1.sav", "the game's save");
  WriteFile(data, "racer/old.bin", "the last version's");
  WriteFile(data, "racer.files", "racer/old.bin\nracer/track.assetpk\n");
  fs::remove(data / "racer.txt");

  out = Launch("", zip.size(), &rc);
  server->Stop();
  ASSERT_EQ(rc, 0) << out;
  ExpectRunEnded(out, "GameLogic: downloaded sub-app racer");
  EXPECT_EQ(SummaryLine(out, "  sub-app downloads   "), "racer installed") << out;
  EXPECT_EQ(ReadFile(data / "racer/saves/slot1.sav"), "the game's save") << out;
  EXPECT_FALSE(fs::exists(data / "racer/old.bin"));
  EXPECT_EQ(engine::Md5::OfFile(data / "racer/track.assetpk"),
            engine::Md5::OfFile(root / "content/racer/racer/track.assetpk"));
  EXPECT_EQ(ReadFile(data / "racer.files"), "racer/track.assetpk\n");
}

const Case kCases[] = {
    {"WholePackage", Description::Published, Package::Whole, "",
     "GameLogic: downloaded sub-app racer"},
    {"EndlessPackage", Description::Published, Package::Endless, "",
     "Response body too large: more than %N bytes"},
    {"LengthOverItsDescription", Description::Published, Package::Lies, "",
     "Response body too large: 1000000000000000 bytes announced"},
    {"NoDescriptionLengthOverTheCap", Description::Missing, Package::Lies, "",
     "Response body too large: 1000000000000000 bytes announced"},
    {"TricklingPackage", Description::Published, Package::Trickles, "--low-speed 100/1",
     "Transfer stalled: below 100 bytes/s for 1 s"},
    {"Description403", Description::Forbidden, Package::Whole, "",
     "zip description failed (HTTP/1.1 403 Forbidden): %Uandroid/production/1/racer.zip"},
    {"Description500", Description::Fails, Package::Whole, "",
     "zip description failed (HTTP/1.1 500 Internal Server Error): "
     "%Uandroid/production/1/racer.zip"},
    {"DescriptionOversized", Description::Oversized, Package::Whole, "",
     "zip description failed (Response body too large: 5000 bytes announced, the limit is 256)"},
    {"DescriptionWithoutEnd", Description::Endless, Package::Whole, "",
     "zip description failed (Response body too large: more than 256 bytes)"},
    {"DescriptionStalled", Description::Stalled, Package::Whole, "",
     "zip description failed (Request timeout)"},
};

INSTANTIATE_TEST_SUITE_P(Cdn, LaunchDownloads, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sprout::tools
