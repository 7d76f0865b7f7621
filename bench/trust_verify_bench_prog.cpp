// What signed metadata costs a client: sizes of each role's file and the time to verify a
// release whose targets.json lists N files (default 5,000: as if every file of a release were
// a target; in practice targets lists the file lists, packages and ads document, far fewer).
//   trust_verify_bench_prog [N] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sprout/engine/core/clock.h"
#include "sprout/engine/io/sha256.h"
#include "sprout/engine/io/signature.h"
#include "sprout/trust/metadata_writer.h"
#include "sprout/trust/trusted_metadata_set.h"

namespace trust = sprout::trust;

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 5000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  auto key = sprout::engine::signature::GenerateEd25519();
  if (!key || n < 1 || rounds < 1) return 1;
  const std::int64_t now = sprout::engine::Clock::Now(), day = 86400000;
  trust::RootSpec spec;
  spec.expires = now + 365 * day;
  spec.root = spec.timestamp = spec.snapshot = spec.targets = {{key->publicPem}, 1};
  std::vector<trust::TargetFile> files;
  for (int i = 0; i < n; ++i) {
    std::string path = "v3/assets/bundle_" + std::to_string(i) + ".bundle";
    files.push_back({path, 100000 + i, sprout::engine::Sha256::OfBytes(path), ""});
  }
  std::string root, targets, snapshot, timestamp;
  auto t0 = std::chrono::steady_clock::now();
  bool ok = trust::WriteRoot(spec, {key->privatePem}, &root) &&
            trust::WriteTargets(1, now + 30 * day, files, {key->privatePem}, &targets) &&
            trust::WriteSnapshot(1, now + 30 * day, trust::MetaOf(targets, 1), {key->privatePem},
                                 &snapshot) &&
            trust::WriteTimestamp(1, now + day, trust::MetaOf(snapshot, 1), {key->privatePem},
                                  &timestamp);
  auto t1 = std::chrono::steady_clock::now();
  if (!ok) return 1;

  double fullMs = 0, upToDateMs = 0;
  for (int r = 0; r < rounds; ++r) {
    std::unique_ptr<trust::TrustedMetadataSet> set;
    auto a = std::chrono::steady_clock::now();
    ok = trust::TrustedMetadataSet::Open(root, {}, &set) && set->UpdateTimestamp(timestamp) &&
         set->UpdateSnapshot(snapshot) && set->UpdateTargets(targets) &&
         set->VerifyTarget(files[0].path, files[0].length, files[0].sha256);
    auto b = std::chrono::steady_clock::now();
    // The next launch: the stored chain is loaded, one unchanged timestamp arrives.
    std::unique_ptr<trust::TrustedMetadataSet> again;
    ok = ok && trust::TrustedMetadataSet::Open(root, {timestamp, snapshot, targets}, &again) &&
         again->UpdateTimestamp(timestamp) && again->CheckComplete();
    auto c = std::chrono::steady_clock::now();
    if (!ok) return 1;
    fullMs += std::chrono::duration<double, std::milli>(b - a).count();
    upToDateMs += std::chrono::duration<double, std::milli>(c - b).count();
  }
  std::printf("targets listed: %d\n", n);
  std::printf("bytes: root %zu, timestamp %zu, snapshot %zu, targets %zu\n", root.size(),
              timestamp.size(), snapshot.size(), targets.size());
  std::printf("write all four: %.1f ms\n",
              std::chrono::duration<double, std::milli>(t1 - t0).count());
  std::printf("verify a new release (timestamp, snapshot, targets): %.2f ms\n", fullMs / rounds);
  std::printf("next launch (load stored chain + unchanged timestamp): %.2f ms\n",
              upToDateMs / rounds);
  return 0;
}
