// `sprout launch` against an https CDN: nginx with TLS on 127.0.0.1 and certificates made here.
// The launch trusts the test authority only when told to, and never a certificate for another
// name; whatever fails, the data directory keeps version 1 exactly.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "sprout/engine/io/files.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/engine/testing/nginx_server.h"
#include "sprout/engine/testing/test_certificates.h"
#include "tools/sprout/e2e_launch_setup.h"

namespace fs = std::filesystem;

namespace sprout::tools {
namespace {

using sprout::engine::testing::NginxServer;
using sprout::engine::testing::TestCertificates;

// The main app as a data directory holds it: its list and every file below mainapp/.
std::map<std::string, std::string> MainApp(const fs::path& data) {
  std::map<std::string, std::string> files;
  // A missing list becomes an ordinary map value, so it shows up as a difference in the comparison
  // instead of ending the test.
  files["mainapp.txt"] = engine::ReadFile(data / "mainapp.txt").value_or("<missing>");
  std::error_code ec;
  // The error_code forms don't throw: without a mainapp directory the loop body never runs and the
  // map holds just the list entry. Keys are relative to the data directory, so v1/mainapp/f0.txt
  // and data-untrusted/mainapp/f0.txt both become "mainapp/f0.txt" and the maps can be compared.
  for (auto it = fs::recursive_directory_iterator(data / "mainapp", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file())
      files[fs::relative(it->path(), data).string()] = *engine::ReadFile(it->path());
  return files;
}

class LaunchHttpsEndToEnd : public engine::testing::EngineTest {
 protected:
  // A skip or a fatal failure in SetUp keeps gtest from running the test body, so the tests can
  // use the certificates and both published versions without checking them again.
  void SetUp() override {
    EngineTest::SetUp();
    if (!NginxServer::Available()) GTEST_SKIP() << NginxServer::kNotInstalled;
    if (!engine::testing::OpensslAvailable())
      GTEST_SKIP() << "openssl is not installed (./dev setup installs it)";
    std::string error;
    ASSERT_TRUE(engine::testing::MakeTestCertificates(root / "tls", &certs, &error)) << error;
    auto module = engine::ReadFile(SPROUT_TEST_MODULE);
    ASSERT_TRUE(module);
    ASSERT_TRUE(e2e::PublishTwoVersions(root, *module, &error)) << error;
  }
  // The data argument is a name below root; a name not used before gives a launch with nothing
  // installed yet.
  std::string Launch(const std::string& data, const std::string& extra, int* rc) {
    return e2e::RunCommand(e2e::LaunchCommand(root, root / data) + " " + extra, rc);
  }
  TestCertificates certs;
};

TEST_F(LaunchHttpsEndToEnd, UpdatesOnlyWithTheAuthorityItWasGivenAndTheRightName) {
  NginxServer good, wrongName;
  std::string error;
  ASSERT_TRUE(good.Start(
      root / "out2/cdn", &error,
      {.accessLog = true, .tlsCertificate = certs.serverCert, .tlsKey = certs.serverKey}))
      << error;
  // Both servers offer the same directory, which leaves the certificate as the difference between
  // them.
  ASSERT_TRUE(wrongName.Start(
      root / "out2/cdn", &error,
      {.accessLog = true, .tlsCertificate = certs.otherCert, .tlsKey = certs.otherKey}))
      << error;
  // rfind from position 0 can match only at the start, so this is a prefix test. Over plain http
  // the refusals below would say nothing about certificates.
  ASSERT_EQ(good.url().rfind("https://", 0), 0u);

  // Version 1 as the package alone leaves it.
  int rc = -1;
  std::string offline = Launch("v1", "--offline", &rc);
  ASSERT_EQ(rc, 0) << offline;
  const auto v1 = MainApp(root / "v1");
  // Pins the baseline to version 1 before anything is compared with it; an updated f0 would read
  // "file 0 changed".
  ASSERT_EQ(v1.at("mainapp/f0.txt"), "file 0");

  struct Refused {
    const char* name;
    const NginxServer& server;
    std::string caFile;
  };
  // One thing is wrong in each row: the first has the right server but no CA file, the second has
  // the right CA file but a server with the other certificate.
  for (const Refused& c : {Refused{"untrusted", good, ""},
                           Refused{"wrong-name", wrongName, " --ca-file " + certs.ca.string()}}) {
    SCOPED_TRACE(c.name);
    // A directory per row, such as data-untrusted, so neither launch sees what the other
    // installed.
    std::string data = std::string("data-") + c.name;
    std::string out = Launch(data, "--cdn " + c.server.url() + c.caFile, &rc);
    EXPECT_NE(out.find("files replaced      0"), std::string::npos) << out;
    EXPECT_EQ(out.find("update status       success"), std::string::npos) << out;
    // No transfer got past the handshake: nginx saw no request at all.
    EXPECT_EQ(c.server.accessLog(), "") << out;
    EXPECT_EQ(MainApp(root / data), v1) << out;
  }

  // Has to come after the refused launches, because it uses the same server whose access log had
  // to be empty there.
  std::string out = Launch("data", "--cdn " + good.url() + " --ca-file " + certs.ca.string(), &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("update status       success"), std::string::npos) << out;
  EXPECT_NE(out.find("files replaced      5"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(root / "data/mainapp/f0.txt"), "file 0 changed");
  // Shows that the log does record requests, which gives the empty logs above their meaning.
  EXPECT_NE(good.accessLog().find("200 GET /"), std::string::npos);
}

TEST_F(LaunchHttpsEndToEnd, ACaFileThatCannotBeUsedStopsTheLaunchAtOnce) {
  struct Case {
    std::string file;
    const char* message;
  };
  // The server key is a readable file without a certificate in it, so it gets past the reading
  // error and reaches the second message.
  for (const Case& c : {Case{(root / "missing.pem").string(), "cannot read the CA file"},
                        Case{certs.serverKey.string(), "no PEM certificate"}}) {
    SCOPED_TRACE(c.file);
    int rc = -1;
    std::string out = Launch("data", "--cdn https://127.0.0.1:9/ --ca-file " + c.file, &rc);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("sprout launch: --ca-file: " + std::string(c.message)), std::string::npos)
        << out;
    // No summary and no mainapp.txt together show that the launch ended before installing even the
    // package's own version.
    EXPECT_EQ(out.find("launch summary"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(root / "data/mainapp.txt"));
  }
}

}  // namespace
}  // namespace sprout::tools
