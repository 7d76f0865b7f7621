/*
 * Makes a small certificate authority and two server certificates by running the openssl program
 * through the shell. MakeTestCertificates creates the authority first, because Leaf signs each
 * server's request with the ca.pem and ca.key it finds in the same directory. Each step stops the
 * chain on failure and leaves its reason in `error`.
 */
#include "sprout/engine/testing/test_certificates.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "sprout/engine/io/files.h"

namespace fs = std::filesystem;

namespace sprout::engine::testing {

namespace {

// Inside single quotes the shell treats all but the quote itself literally, so a quote closes the
// string, adds an escaped one and reopens it: a'b becomes 'a'\''b'.
std::string Quote(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a fixed openssl command line; the paths in it are quoted.
bool Run(const std::string& cmd, std::string* error) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) {
    *error = "cannot run openssl";
    return false;
  }
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  // The output has been read to its end by now, so openssl cannot block on a full pipe while
  // pclose waits for it.
  int status = pclose(p);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  *error = cmd + ":\n" + out;
  return false;
}

// A key and a certificate for `san`, signed by the authority in `dir`.
bool Leaf(const fs::path& dir, const std::string& name, const std::string& san,
          std::string* error) {
  const fs::path key = dir / (name + ".key"), csr = dir / (name + ".csr"),
                 cert = dir / (name + ".pem"), ext = dir / (name + ".ext");
  // The names go into an extension file that the signing step reads; the request itself carries
  // only the CN.
  if (!WriteFileAtomic(ext, "subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\n" +
                                "extendedKeyUsage=serverAuth\n"))
    return (*error = "cannot write " + ext.string(), false);
  return Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" +
                 name + " -keyout " + Quote(key) + " -out " + Quote(csr),
             error) &&
         Run("openssl x509 -req -in " + Quote(csr) + " -CA " + Quote(dir / "ca.pem") + " -CAkey " +
                 Quote(dir / "ca.key") + " -CAcreateserial -days 2 -sha256 -extfile " + Quote(ext) +
                 " -out " + Quote(cert),
             error);
}

}  // namespace

bool OpensslAvailable() { return std::system("openssl version >/dev/null 2>&1") == 0; }

bool MakeTestCertificates(const fs::path& dir, TestCertificates* out, std::string* error) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return (*error = "cannot create " + dir.string() + ": " + ec.message(), false);
  // The || chain runs left to right and stops at the first failure, so `out` is assigned only when
  // all the files were made.
  if (!Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
           "-sha256"
           " -subj '/CN=Sprout Test CA' -addext basicConstraints=critical,CA:TRUE"
           " -addext keyUsage=critical,keyCertSign,cRLSign -keyout " +
               Quote(dir / "ca.key") + " -out " + Quote(dir / "ca.pem"),
           error) ||
      !Leaf(dir, "server", "IP:127.0.0.1,DNS:localhost", error) ||
      !Leaf(dir, "other", "DNS:elsewhere.invalid", error))
    return false;
  *out = {dir / "ca.pem", dir / "server.pem", dir / "server.key", dir / "other.pem",
          dir / "other.key"};
  return true;
}

}  // namespace sprout::engine::testing
