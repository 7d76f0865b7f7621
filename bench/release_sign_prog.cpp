// Signs a published CDN tree for the release-check measurement (bench/release_check.sh), and
// times what a launch with a trusted root adds on the device's side.
//   release_sign_prog sign CDN ROOT_OUT   writes CDN/trust/ (one key for every role) over every
//                                         file of CDN/<platform>/<branch>/<V>/ and CDN/config/,
//                                         and the trusted root to ROOT_OUT
//   release_sign_prog time CDN DATA LIST  the device's work for an up-to-date launch: the stored
//                                         chain loaded, the unchanged timestamp checked, the
//                                         list (a path below CDN) hashed and compared
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sprout/engine/core/clock.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/sha256.h"
#include "sprout/engine/io/signature.h"
#include "sprout/trust/metadata_writer.h"
#include "sprout/trust/trust_store.h"
#include "sprout/trust/trusted_metadata_set.h"

namespace fs = std::filesystem;
namespace trust = sprout::trust;
using sprout::engine::ReadFile;
using sprout::engine::WriteFileAtomic;

namespace {

// Builds all four documents in memory before writing any, so a failure while reading or signing
// leaves the tree as it was. The key pair is made anew on each run and its private half is not
// stored, so signing again also means handing out the new ROOT_OUT.
bool Sign(const fs::path& cdn, const fs::path& rootOut) {
  auto key = sprout::engine::signature::GenerateEd25519();
  if (!key) return false;
  // 86400000 is 24 x 60 x 60 x 1000, a day in milliseconds, the unit the expiry sums below rely
  // on.
  const std::int64_t now = sprout::engine::Clock::Now(), day = 86400000;
  trust::RootSpec spec;
  spec.expires = now + 365 * day;
  spec.consistentSnapshot = true;
  spec.root = spec.timestamp = spec.snapshot = spec.targets = {{key->publicPem}, 1};
  std::vector<trust::TargetFile> targets;
  for (const auto& e : fs::recursive_directory_iterator(cdn)) {
    if (!e.is_regular_file()) continue;
    const fs::path rel = fs::relative(e.path(), cdn);
    const std::string top = rel.begin()->string();
    const auto depth = std::distance(rel.begin(), rel.end());
    if (top == "trust" || (top != "config" && depth != 4)) continue;
    auto bytes = ReadFile(e.path());
    if (!bytes) return false;
    targets.push_back({rel.generic_string(), std::int64_t(bytes->size()),
                       sprout::engine::Sha256::OfBytes(*bytes), ""});
  }
  std::string root, t, s, ts;
  // The order matters: the snapshot describes the finished bytes of targets, and the timestamp
  // those of the snapshot. The || chain runs left to right, so each MetaOf sees a filled string.
  if (!trust::WriteRoot(spec, {key->privatePem}, &root) ||
      !trust::WriteTargets(1, now + 90 * day, targets, {key->privatePem}, &t) ||
      !trust::WriteSnapshot(1, now + 90 * day, trust::MetaOf(t, 1), {key->privatePem}, &s) ||
      !trust::WriteTimestamp(1, now + 7 * day, trust::MetaOf(s, 1), {key->privatePem}, &ts))
    return false;
  const fs::path dir = cdn / "trust";
  // The timestamp goes out after the snapshot and targets it leads to, so a write that fails
  // earlier does not publish it. The comma expression prints the summary and yields true.
  return WriteFileAtomic(dir / "1.root.json", root) && WriteFileAtomic(dir / "root.json", root) &&
         WriteFileAtomic(dir / "1.targets.json", t) &&
         WriteFileAtomic(dir / "1.snapshot.json", s) &&
         WriteFileAtomic(dir / "timestamp.json", ts) && WriteFileAtomic(rootOut, root) &&
         (std::printf("signed %zu targets; targets.json %zu bytes\n", targets.size(), t.size()),
          true);
}

// DATA/trust must already hold a stored chain, since only the timestamp is supplied here and
// CheckComplete has to pass without a new snapshot or targets. Returns the process exit code.
int Time(const fs::path& cdn, const fs::path& data, const std::string& list) {
  // Read once outside the loop, so loading these two files is not part of the timings.
  auto root = ReadFile(cdn / "trust/root.json");
  auto timestamp = ReadFile(cdn / "trust/timestamp.json");
  if (!root || !timestamp) return 1;
  const int rounds = 20;
  double chainMs = 0, listMs = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto a = std::chrono::steady_clock::now();
    // A new set each round makes every round load the stored chain again.
    std::unique_ptr<trust::TrustedMetadataSet> set;
    if (!trust::TrustStore(data / "trust").Open(*root, &set) || !set->UpdateTimestamp(*timestamp) ||
        !set->CheckComplete())
      return 1;
    const auto b = std::chrono::steady_clock::now();
    // The list is read again each round because its reading belongs to the second figure.
    auto bytes = ReadFile(cdn / list);
    if (!bytes || !set->VerifyTarget(list, std::int64_t(bytes->size()),
                                     sprout::engine::Sha256::OfBytes(*bytes)))
      return 1;
    const auto c = std::chrono::steady_clock::now();
    chainMs += std::chrono::duration<double, std::milli>(b - a).count();
    listMs += std::chrono::duration<double, std::milli>(c - b).count();
  }
  std::printf(
      "device work per up-to-date launch: stored chain + timestamp %.2f ms, "
      "list read + hashed + compared %.2f ms (%s)\n",
      chainMs / rounds, listMs / rounds, list.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // argc includes the program name, so sign with its two paths gives 4. Sign's bool is turned into
  // an exit code; 2 is kept for wrong usage.
  if (mode == "sign" && argc == 4) return Sign(argv[2], argv[3]) ? 0 : 1;
  if (mode == "time" && argc == 5) return Time(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: release_sign_prog sign CDN ROOT_OUT | time CDN DATA LIST\n");
  return 2;
}
