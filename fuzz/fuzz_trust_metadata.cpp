// Signed metadata from a mirror: any bytes, as any role, are refused with a cause or accepted,
// never thrown on; accepted bytes are exactly what the set then holds, and a refused update
// leaves the state unchanged. The first byte picks the role.
#include <memory>

#include "fuzz/fuzz_support.h"
#include "sprout/engine/core/clock.h"
#include "sprout/engine/io/signature.h"
#include "sprout/trust/canonical_json.h"
#include "sprout/trust/metadata_writer.h"
#include "sprout/trust/trusted_metadata_set.h"

namespace trust = sprout::trust;

namespace {
std::string gRoot, gTimestamp, gSnapshot;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sprout::fuzz::Init();
  auto key = sprout::engine::signature::GenerateEd25519();
  std::int64_t now = sprout::engine::Clock::Now();
  trust::RootSpec spec;
  spec.expires = now + 86400000LL * 3650;
  spec.root = spec.timestamp = spec.snapshot = spec.targets = {{key->publicPem}, 1};
  std::string targets;
  (void)trust::WriteRoot(spec, {key->privatePem}, &gRoot);
  (void)trust::WriteTargets(1, spec.expires, {}, {key->privatePem}, &targets);
  (void)trust::WriteSnapshot(1, spec.expires, {1, std::nullopt, ""}, {key->privatePem}, &gSnapshot);
  (void)trust::WriteTimestamp(1, spec.expires, {1, std::nullopt, ""}, {key->privatePem},
                              &gTimestamp);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view bytes = sprout::fuzz::Text(data + 1, size - 1);
  std::string canonical;
  (void)trust::CanonicalJsonOfText(bytes, &canonical);
  std::unique_ptr<trust::TrustedMetadataSet> set;
  switch (data[0] % 5) {
    case 0: {  // as the trusted root itself, and as stored copies under it
      if (trust::TrustedMetadataSet::Open(bytes, {}, &set)) FUZZ_CHECK(set->rootBytes() == bytes);
      std::string b(bytes);
      FUZZ_CHECK(trust::TrustedMetadataSet::Open(gRoot, {b, b, b}, &set));
      return 0;
    }
    case 1:
      FUZZ_CHECK(trust::TrustedMetadataSet::Open(gRoot, {}, &set));
      if (set->UpdateRoot(bytes))
        FUZZ_CHECK(set->rootBytes() == bytes);
      else
        FUZZ_CHECK(set->rootBytes() == gRoot);
      return 0;
    case 2:
      FUZZ_CHECK(trust::TrustedMetadataSet::Open(gRoot, {gTimestamp, "", ""}, &set));
      if (!set->UpdateTimestamp(bytes)) FUZZ_CHECK(set->timestampBytes() == gTimestamp);
      return 0;
    case 3:
      FUZZ_CHECK(trust::TrustedMetadataSet::Open(gRoot, {}, &set));
      FUZZ_CHECK(set->UpdateTimestamp(gTimestamp));
      if (set->UpdateSnapshot(bytes)) FUZZ_CHECK(set->snapshotBytes() == bytes);
      return 0;
    default:
      FUZZ_CHECK(trust::TrustedMetadataSet::Open(gRoot, {}, &set));
      FUZZ_CHECK(set->UpdateTimestamp(gTimestamp) && set->UpdateSnapshot(gSnapshot));
      if (!set->UpdateTargets(bytes)) FUZZ_CHECK(set->targetsBytes().empty());
      return 0;
  }
}
