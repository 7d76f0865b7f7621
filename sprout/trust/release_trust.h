// ReleaseTrust: the per-process service that keeps the client's trusted release metadata current
// and answers whether a file the CDN served is the signed one.
//
// It is configured when a trusted root is given: by the program (SetTrustedRoot, `sprout launch
// --trusted-root FILE`) or shipped in the package as P/trusted_root.json. Without one the
// service is never needed and nothing asks the CDN for trust/ (Configured() is false).
//
// Refresh takes the CDN base URLs in the order to try (each ending in "/") and, from the first
// that serves a whole verified chain, fetches in the one safe order
//   <base>trust/<N+1>.root.json  (until a 404, at most kMaxRootSteps)
//   <base>trust/timestamp.json, then snapshot and targets under the names the trusted parent gives
// each capped at the bytes its role allows (a longer body is refused) and under the engine's
// transfer limits (a stalled transfer ends). A base whose metadata fails is skipped for the next
// one; the cause of each is in the final Status. What verified is saved in D/trust/ (TrustStore),
// so versions never go backwards across runs. One refresh runs per process unless asked again;
// callers that ask while one runs await that same refresh.
//
// REQUIRES: main thread. Tasks returned here belong to this component: its destruction ends
// them, and a caller waiting on a refresh then gets an error instead of hanging.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/status.h"
#include "sprout/engine/core/task.h"
#include "sprout/trust/metadata.h"

SPROUT_API_BEGIN

namespace sprout::trust {

class TrustedMetadataSet;

class ReleaseTrust : public engine::Component {
 public:
  static constexpr int kMaxRootSteps = 32;

  static ReleaseTrust* Instance();
  static bool IsInited();

  // The root this process trusts instead of P/trusted_root.json (nullopt: the package's again).
  // World::Reset forgets it.
  static void SetTrustedRoot(std::optional<std::string> rootJson);
  // Whether a trusted root is set or shipped: only then is anything verified.
  static bool Configured();

  // The refresh described above; ok once a base served a whole, current, verified chain. A later
  // call returns the same outcome without a request unless `again`.
  engine::Task<engine::Status> Refresh(std::vector<std::string> bases, bool again = false);

  // Whether the file at `file` is the target `path` ("android/production/3/mainapp.txt"): its
  // length and SHA-256 against the trusted targets, hashed on a worker. `what` names the kind of
  // file in the message ("list android/production/3/mainapp.txt: not the signed one: ...").
  // REQUIRES: a successful Refresh in this process.
  engine::Task<engine::Status> VerifyFile(std::string what, std::string path, std::string file);
  // The same for bytes held in memory (a description line, a document).
  engine::Status VerifyBytes(const std::string& what, const std::string& path,
                             std::string_view bytes) const;
  // The signed record of `path` (for a download that hashes as it streams).
  engine::Status Target(const std::string& what, const std::string& path, TargetFile* out) const;

  // The base the last successful refresh verified from ("" when none did).
  const std::string& verifiedBase() const { return verifiedBase_; }
  // How the last refresh ended; nullopt while none has ended.
  std::optional<engine::Status> outcome() const;
  // Requests and bytes the refreshes of this process fetched (for the launch's measurements).
  std::int64_t requests() const { return requests_; }
  std::int64_t bytes() const { return bytes_; }

  void Awake() override;
  void OnDestroy() override;

 private:
  struct Pending;
  engine::Task<> RunRefresh(std::vector<std::string> bases, std::shared_ptr<Pending> pending);
  engine::Task<engine::Status> RefreshFrom(std::string base,
                                           std::shared_ptr<TrustedMetadataSet> set);
  struct Fetched {
    engine::Status status;
    std::string body;
    bool missing = false;  // the server answered 404
  };
  engine::Task<Fetched> Fetch(std::string url, std::int64_t maxBytes);

  std::shared_ptr<Pending> pending_;
  std::shared_ptr<const TrustedMetadataSet> set_;
  std::int64_t requests_ = 0, bytes_ = 0;
  std::string verifiedBase_;
};

// What a verification refusal says: "<what> <path>: not the signed one: <why>".
engine::Status NotSigned(const std::string& what, const std::string& path, const std::string& why);
// Compares a file's length and SHA-256 (lower-case hex) with its signed record.
engine::Status CompareTarget(const std::string& what, const TargetFile& signedOne,
                             std::int64_t length, const std::string& sha256);

}  // namespace sprout::trust

SPROUT_API_END
