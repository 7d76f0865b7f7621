// Test support: a throw-away certificate authority and server certificates made with the
// openssl program, for https servers on 127.0.0.1.
//
//   TestCertificates certs;
//   ASSERT_TRUE(MakeTestCertificates(root / "tls", &certs, &error)) << error;
//   nginx.Start(cdn, &error, {.tlsCertificate = certs.serverCert, .tlsKey = certs.serverKey});
//
// Keys are P-256 (quick to make); certificates are valid from now for two days.
#pragma once

#include <filesystem>
#include <string>

namespace sprout::engine::testing {

struct TestCertificates {
  std::filesystem::path ca;          // the authority's certificate (PEM): what a client trusts
  std::filesystem::path serverCert;  // for 127.0.0.1 and localhost (subjectAltName), signed by ca
  std::filesystem::path serverKey;
  std::filesystem::path otherCert;  // signed by ca, but for another name only
  std::filesystem::path otherKey;
};

// True when the openssl program is on PATH.
bool OpensslAvailable();

// Writes the files into `dir` (created). False with `error` (openssl's own output) on failure.
bool MakeTestCertificates(const std::filesystem::path& dir, TestCertificates* out,
                          std::string* error);

}  // namespace sprout::engine::testing
