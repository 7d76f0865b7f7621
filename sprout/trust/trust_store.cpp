#include "sprout/trust/trust_store.h"

#include <array>
#include <system_error>

#include "sprout/engine/core/log.h"
#include "sprout/engine/io/files.h"

namespace sprout::trust {

using engine::Status;

namespace {

// A stored file larger than any role may be is not read at all.
constexpr std::uintmax_t kStoredCap = 16u * 1024 * 1024;

std::string ReadStored(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kStoredCap) return {};
  return engine::ReadFile(path).value_or(std::string());
}

using Files = std::array<std::pair<const char*, const std::string*>, 4>;
// Each stored file and the bytes `set` holds for it.
Files FilesOf(const TrustedMetadataSet& set) {
  return {{{"root.json", &set.rootBytes()},
           {"timestamp.json", &set.timestampBytes()},
           {"snapshot.json", &set.snapshotBytes()},
           {"targets.json", &set.targetsBytes()}}};
}

}  // namespace

Status TrustStore::Open(std::string_view shippedRoot, std::unique_ptr<TrustedMetadataSet>* out,
                        Limits limits) const {
  StoredMetadata stored{ReadStored(dir_ / "timestamp.json"), ReadStored(dir_ / "snapshot.json"),
                        ReadStored(dir_ / "targets.json")};
  std::string storedRoot = ReadStored(dir_ / "root.json");
  Status st = Status::Error(Status::Kind::NotFound, "no stored root");
  if (!storedRoot.empty()) {
    std::unique_ptr<TrustedMetadataSet> shipped, mine;
    st = TrustedMetadataSet::Open(storedRoot, stored, &mine, limits);
    // The stored root is the end of a chain followed from a shipped one, so it is used while it
    // is newer; a shipped root of the same or a later version wins (the app update carried it).
    // An unreadable shipped root leaves the stored one.
    if (st && storedRoot != shippedRoot &&
        TrustedMetadataSet::Open(shippedRoot, {}, &shipped, limits) &&
        shipped->root().version >= mine->root().version)
      st = Status::Error(Status::Kind::Refused, "not newer than the shipped root");
    if (st) *out = std::move(mine);
  }
  if (!st) {
    if (!storedRoot.empty()) {
      engine::Log::Warning("trust: stored root.json dropped: " + st.message());
      std::error_code ec;
      std::filesystem::remove(dir_ / "root.json", ec);
    }
    if (auto s = TrustedMetadataSet::Open(shippedRoot, stored, out, limits); !s) return s;
  }
  for (const std::string& why : (*out)->dropped())
    engine::Log::Warning("trust: " + why + ", dropped");
  for (const auto& [name, kept] : FilesOf(**out)) {
    std::error_code ec;
    if (kept->empty()) std::filesystem::remove(dir_ / name, ec);
  }
  return Status::Ok();
}

Status TrustStore::Save(const TrustedMetadataSet& set) const {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec)
    return Status::Error(Status::Kind::IoError, "trust: " + dir_.string() + ": " + ec.message());
  for (const auto& [name, bytes] : FilesOf(set)) {
    if (bytes->empty() || engine::ReadFile(dir_ / name) == *bytes) continue;
    if (auto st = engine::WriteFileAtomic(dir_ / name, *bytes); !st) return st.Prefixed("trust: ");
  }
  return Status::Ok();
}

}  // namespace sprout::trust
