// Test support for end-to-end runs of `sprout launch`: a signed package at version 1 and a CDN
// tree at version 2 (five of twenty files changed), both published by the real publisher.
#pragma once

#include <filesystem>
#include <string>

#include "sprout/engine/io/files.h"
#include "sprout/engine/io/signature.h"
#include "tools/sprout/e2e_support.h"
#include "tools/sprout/publish.h"

namespace sprout::tools::e2e {

// Under `root`: keys/public.pem, out1/package (v1), out2/cdn (v2). False with `error`.
inline bool PublishTwoVersions(const std::filesystem::path& root, const std::string& module,
                               std::string* error) {
  auto keys = engine::signature::GenerateEd25519();
  if (!keys) return (*error = "cannot make a key", false);
  if (!engine::WriteFileAtomic(root / "keys/public.pem", keys->publicPem))
    return (*error = "cannot write the public key", false);
  for (int v : {1, 2}) {
    std::filesystem::path c = root / ("content" + std::to_string(v));
    for (int i = 0; i < 20; ++i)
      if (!engine::WriteFileAtomic(
              c / ("mainapp/mainapp/f" + std::to_string(i) + ".txt"),
              "file " + std::to_string(i) + (v == 2 && i < 5 ? " changed" : "")))
        return (*error = "cannot write the content", false);
    if (!WriteModuleBytes(c, module)) return (*error = "cannot write the module", false);
    PublishOptions o;
    o.content = c;
    o.out = root / ("out" + std::to_string(v));
    o.version = 2;
    o.updateMode = true;
    o.timeOut = 60;
    o.testLocalUrl = true;
    o.signKeyPem = keys->privatePem;
    o.quiet = true;
    PublishReport report;
    if (!Publish(o, &report, error)) return false;
  }
  return true;
}

// Under `root`: keys/public.pem and out/ (package and CDN) of a main app of five small files
// whose game-logic module is `module`, and the sub-app racer (on the CDN only) whose one file
// holds `racer`. False with `error`.
inline bool PublishMainAppAndRacer(const std::filesystem::path& root, const std::string& module,
                                   const std::string& racer, std::string* error) {
  auto keys = WriteSigningKeys(root);
  if (!keys) return (*error = "cannot make or write a key", false);
  const std::filesystem::path content = root / "content";
  for (int i = 0; i < 5; ++i)
    if (!engine::WriteFileAtomic(content / ("mainapp/mainapp/f" + std::to_string(i) + ".txt"),
                                 "main file " + std::to_string(i)))
      return (*error = "cannot write the content", false);
  if (!WriteModuleBytes(content, module) ||
      !engine::WriteFileAtomic(content / "racer/racer/track.assetpk", racer))
    return (*error = "cannot write the content", false);
  return PublishTree(SignedUpdatePublish(content, root / "out", keys->privatePem, 30), error);
}

// The launch command line without the CDN: package v1, data directory `data`. REQUIRES: the
// test target defines SPROUT_BIN (the sprout program).
inline std::string LaunchCommand(const std::filesystem::path& root,
                                 const std::filesystem::path& data) {
  return std::string(SPROUT_BIN) + " launch --package " + (root / "out1/package").string() +
         " --data " + data.string() + " --public-key " + (root / "keys/public.pem").string() +
         " --timeout 60";
}

}  // namespace sprout::tools::e2e
