// Test support for the end-to-end tests that run the `sprout` program itself.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "sprout/engine/io/files.h"
#include "sprout/engine/io/signature.h"
#include "tools/sprout/publish.h"
#include "tools/sprout/serve.h"

namespace sprout::tools::e2e {

// Runs `cmd` through the shell; returns what it printed (stdout and stderr) and its exit code.
inline std::string RunCommand(const std::string& cmd, int* rc) {
  std::string out;
  *rc = -1;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  int status = pclose(p);
  *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The main app's code bytes of a content tree: the three metadata images and the game-logic
// module. False when a file cannot be written.
inline bool WriteModuleBytes(const std::filesystem::path& content, const std::string& module) {
  for (const char* m : {"corelib", "syslib", "syscore"})
    if (!engine::WriteFileAtomic(content / "mainapp/bytes" / (std::string(m) + ".module.bytes"),
                                 std::string("SPROUTMETA ") + m + "\n"))
      return false;
  return bool(engine::WriteFileAtomic(content / "mainapp/bytes/GameLogic.module.bytes", module));
}

// A fresh Ed25519 key pair whose public half is written to root/keys/public.pem, where the
// tests' `--public-key` points. Nullopt when either step fails.
inline std::optional<engine::signature::KeyPair> WriteSigningKeys(
    const std::filesystem::path& root) {
  auto keys = engine::signature::GenerateEd25519();
  if (!keys || !engine::WriteFileAtomic(root / "keys/public.pem", keys->publicPem))
    return std::nullopt;
  return keys;
}

// Publishing `content` as `version` into `out` without progress lines in the test's output.
inline PublishOptions QuietPublish(const std::filesystem::path& content,
                                   const std::filesystem::path& out, int version = 1) {
  PublishOptions o;
  o.content = content;
  o.out = out;
  o.version = version;
  o.quiet = true;
  return o;
}

// `content` published as `version` into `out` as a package that updates from the CDN within
// `timeOut` seconds, its code signed with `signKeyPem`, without progress lines.
inline PublishOptions SignedUpdatePublish(const std::filesystem::path& content,
                                          const std::filesystem::path& out,
                                          const std::string& signKeyPem, int timeOut,
                                          int version = 1) {
  PublishOptions o = QuietPublish(content, out, version);
  o.updateMode = true;
  o.timeOut = timeOut;
  o.signKeyPem = signKeyPem;
  return o;
}

// Deterministic bytes that do not compress: the same seed and size always give the same bytes.
inline std::string Filler(const std::string& seed, std::size_t size) {
  std::uint64_t x = std::hash<std::string>{}(seed) | 1;
  std::string out(size, '\0');
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = char(x & 0xff);
  }
  return out;
}

// Publish for tests that do not look at the counts; false with the reason in `error`.
inline bool PublishTree(const PublishOptions& o, std::string* error) {
  PublishReport report;
  return Publish(o, &report, error);
}

// `o` serving `root` without a console line per request, closing idle connections after a
// second so that stopping the server between steps stays quick.
inline ServeOptions QuietServe(const std::filesystem::path& root, ServeOptions o = {}) {
  o.root = root;
  o.logRequests = false;
  o.keepAliveSeconds = 1;
  return o;
}

}  // namespace sprout::tools::e2e
