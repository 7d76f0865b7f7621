// Where the client keeps the metadata it trusts between runs: root.json, timestamp.json,
// snapshot.json and targets.json in one folder the caller names (nothing else writes there).
// Each file is written whole to a temporary name and renamed into place, so a crash leaves the
// old copy or the new one. A stored file that is damaged or no longer verifies is dropped with a
// warning and removed; the state falls back to what still verifies (at worst the shipped root).
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/status.h"
#include "sprout/trust/trusted_metadata_set.h"

SPROUT_API_BEGIN

namespace sprout::trust {

class TrustStore {
 public:
  explicit TrustStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // The trusted state from `shippedRoot` and what is stored: the stored root is used when it
  // verifies by its own keys and is newer than the shipped one. Fails only when no root
  // verifies at all.
  engine::Status Open(std::string_view shippedRoot, std::unique_ptr<TrustedMetadataSet>* out,
                      Limits limits = {}) const;
  // Writes what `set` trusts now (files of roles it holds nothing for are left alone). A failed
  // write is returned; the in-memory state stays valid either way.
  engine::Status Save(const TrustedMetadataSet& set) const;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace sprout::trust

SPROUT_API_END
