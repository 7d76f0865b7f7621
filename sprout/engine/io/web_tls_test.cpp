// https against a real nginx on 127.0.0.1 with certificates the test makes: certificates are
// always checked, and an extra authority adds to the trusted ones.
#include <gtest/gtest.h>

#include "sprout/engine/io/web_request.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/engine/testing/nginx_server.h"
#include "sprout/engine/testing/test_certificates.h"

namespace sprout::engine::testing {
namespace {

class WebTlsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!NginxServer::Available()) GTEST_SKIP() << NginxServer::kNotInstalled;
    if (!OpensslAvailable()) GTEST_SKIP() << "openssl is not installed (./dev setup installs it)";
    std::string error;
    ASSERT_TRUE(MakeTestCertificates(root / "tls", &certs, &error)) << error;
    WriteFile(root / "cdn", "list.txt", "a|0123\n");
  }
  std::shared_ptr<WebRequest> Fetch(const std::string& url) {
    auto req = WebRequest::Get(url);
    req->timeout = 10;
    req->SendWebRequest();
    EXPECT_TRUE(RunUntil([&] { return req->isDone(); }, 20)) << url;
    return req;
  }
  TestCertificates certs;
};

TEST_F(WebTlsTest, TheExtraAuthorityVerifiesAndNothingElseDoes) {
  NginxServer good, wrongName;
  std::string error;
  ASSERT_TRUE(good.Start(root / "cdn", &error,
                         {.tlsCertificate = certs.serverCert, .tlsKey = certs.serverKey}))
      << error;
  ASSERT_TRUE(wrongName.Start(root / "cdn", &error,
                              {.tlsCertificate = certs.otherCert, .tlsKey = certs.otherKey}))
      << error;
  ASSERT_EQ(good.url().rfind("https://127.0.0.1:", 0), 0u);

  // The test authority is nobody's: without it the handshake fails, as a connection error.
  auto untrusted = Fetch(good.url() + "list.txt");
  EXPECT_EQ(untrusted->result(), WebRequest::Result::ConnectionError);
  EXPECT_EQ(untrusted->responseCode(), 0);

  ASSERT_TRUE(WebRequest::SetExtraCaFile(certs.ca.string()));
  auto trusted = Fetch(good.url() + "list.txt");
  EXPECT_EQ(trusted->result(), WebRequest::Result::Success) << trusted->error();
  EXPECT_EQ(trusted->downloadHandler()->text(), "a|0123\n");
  // localhost is in the certificate too.
  auto byName = Fetch("https://localhost:" + std::to_string(good.port()) + "/list.txt");
  EXPECT_EQ(byName->result(), WebRequest::Result::Success) << byName->error();

  // A trusted authority does not make a certificate for another name acceptable.
  auto other = Fetch(wrongName.url() + "list.txt");
  EXPECT_EQ(other->result(), WebRequest::Result::ConnectionError);
  EXPECT_EQ(other->responseCode(), 0);

  // Back to the system's authorities alone.
  ASSERT_TRUE(WebRequest::SetExtraCaFile(""));
  EXPECT_EQ(Fetch(good.url() + "list.txt")->result(), WebRequest::Result::ConnectionError);
}

TEST_F(WebTlsTest, ABadFileIsRefusedAndTheSettingStays) {
  NginxServer nginx;
  std::string error;
  ASSERT_TRUE(nginx.Start(root / "cdn", &error,
                          {.tlsCertificate = certs.serverCert, .tlsKey = certs.serverKey}))
      << error;
  ASSERT_TRUE(WebRequest::SetExtraCaFile(certs.ca.string()));

  struct Case {
    std::string path;
    Status::Kind kind;
    const char* message;
  };
  const std::vector<Case> cases = {
      {(root / "missing.pem").string(), Status::Kind::NotFound, "cannot read the CA file"},
      {root.string(), Status::Kind::NotFound, "cannot read the CA file"},  // a directory
      {WriteFile(root, "junk.pem", "not a certificate\n").string(), Status::Kind::Corrupt,
       "no PEM certificate"},
      // A key is no authority.
      {certs.serverKey.string(), Status::Kind::Corrupt, "no PEM certificate"},
      {WriteFile(root, "huge.pem", std::string(WebRequest::kMaxCaFileBytes + 1, 'x')).string(),
       Status::Kind::TooLarge, "larger than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Status st = WebRequest::SetExtraCaFile(c.path);
    EXPECT_EQ(st.kind(), c.kind);
    EXPECT_NE(st.message().find(c.message), std::string::npos) << st.message();
  }
  auto still = Fetch(nginx.url() + "list.txt");
  EXPECT_EQ(still->result(), WebRequest::Result::Success) << still->error();

  // A world reset forgets the extra authority.
  World::Reset();
  EXPECT_EQ(Fetch(nginx.url() + "list.txt")->result(), WebRequest::Result::ConnectionError);
}

}  // namespace
}  // namespace sprout::engine::testing
