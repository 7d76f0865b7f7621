// The signed release metadata: four roles, each a JSON envelope
//   {"signed": {"_type": ..., "spec_version": ..., "version": N, "expires": "...Z", ...},
//    "signatures": [{"keyid": "<hex>", "sig": "<hex>"}]}
// where each signature is Ed25519 over the canonical JSON of "signed". root lists the keys and,
// per role, the key ids and how many of them must sign; timestamp names the current snapshot,
// snapshot the current targets, targets the length and SHA-256 of every published file.
//
// Parsing is strict about what a check relies on (types, versions, expiry, key form) and ignores
// members it does not use, so metadata from other writers of the format reads the same. Keys of
// types other than Ed25519 are skipped: a signature by one never counts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/status.h"

SPROUT_API_BEGIN

namespace sprout::trust {

// The format version written into every role ("spec_version"); any 1.x is read.
inline constexpr const char* kFormatVersion = "1.0.31";

// "YYYY-MM-DDTHH:MM:SSZ" (UTC) and milliseconds since 1970; parsing refuses any other form.
std::string FormatExpiry(std::int64_t ms);
std::optional<std::int64_t> ParseExpiry(std::string_view text);

// An Ed25519 key as listings carry it: 64 hex digits of the raw key, and its key id, the hex
// SHA-256 of the canonical listing {"keytype": "ed25519", "keyval": {"public": ...},
// "scheme": "ed25519"}.
struct PublicKey {
  std::string keyid;
  std::string publicHex;
};
std::optional<PublicKey> KeyFromPublicPem(std::string_view publicPem, std::string* error = nullptr);
std::optional<PublicKey> KeyFromPrivatePem(std::string_view privatePem,
                                           std::string* error = nullptr);
std::string KeyIdOf(const std::string& publicHex);

struct RoleKeys {
  std::vector<std::string> keyids;
  int threshold = 1;
  bool operator==(const RoleKeys&) const = default;
};

// What a role says about another role's file: its version, and its length and SHA-256 when given.
struct MetaInfo {
  std::int64_t version = 0;
  std::optional<std::int64_t> length;
  std::string sha256;  // lower-case hex; empty when not given
};

struct TargetFile {
  std::string path;
  std::int64_t length = 0;
  std::string sha256;      // lower-case hex
  std::string customJson;  // the "custom" member as JSON text; empty when absent
};

struct Common {
  std::string type;  // "root", "timestamp", "snapshot", "targets"
  std::int64_t version = 0;
  std::int64_t expires = 0;  // ms since 1970
};

struct Root : Common {
  bool consistentSnapshot = false;
  std::map<std::string, std::string> keys;  // key id -> public key hex (Ed25519 only)
  std::map<std::string, RoleKeys> roles;    // all four roles
};
struct Timestamp : Common {
  MetaInfo snapshot;  // meta["snapshot.json"]
};
struct Snapshot : Common {
  std::map<std::string, MetaInfo> meta;  // "targets.json" (and delegated roles) -> info
};
struct Targets : Common {
  std::map<std::string, TargetFile> targets;
};

struct Signature {
  std::string keyid;
  std::string sig;  // raw bytes
};
// The parts of an envelope a signature check needs.
struct Envelope {
  std::string canonicalSigned;
  std::vector<Signature> signatures;
};

// Each parses an envelope of its role; Corrupt with the cause ("timestamp.json: ...") when the
// bytes are not well-formed metadata of that role. Signatures are not checked here.
engine::Status ParseRoot(std::string_view bytes, Root* out, Envelope* env);
engine::Status ParseTimestamp(std::string_view bytes, Timestamp* out, Envelope* env);
engine::Status ParseSnapshot(std::string_view bytes, Snapshot* out, Envelope* env);
engine::Status ParseTargets(std::string_view bytes, Targets* out, Envelope* env);

// Ok when at least the threshold of `role`'s keys in `root` signed `env`. Each key counts once
// however often it signed; signatures by keys outside the role are ignored.
engine::Status VerifyRole(const Root& root, const std::string& role, const Envelope& env);

}  // namespace sprout::trust

SPROUT_API_END
