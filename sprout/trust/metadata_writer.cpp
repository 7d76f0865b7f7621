/*
 * Builds the JSON text of each role from plain records and signs it with private PEM keys. The
 * public functions assemble the "signed" part, starting from the shared members, and pass it to
 * Sign, which wraps it in an envelope. A caller goes from targets to snapshot to timestamp,
 * passing each finished text through MetaOf into the next, so a change in one file means writing
 * the later ones again. Roots are built from a RootSpec instead, and a rotated one is parsed and
 * verified before it is returned.
 */
#include "sprout/trust/metadata_writer.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "sprout/engine/io/sha256.h"
#include "sprout/engine/io/signature.h"
#include "sprout/trust/canonical_json.h"

namespace sprout::trust {

using engine::Status;
using nlohmann::json;

namespace {

json CommonSigned(const char* type, std::int64_t version, std::int64_t expires) {
  return {{"_type", type},
          {"spec_version", kFormatVersion},
          {"version", version},
          {"expires", FormatExpiry(expires)}};
}

// Leaves out the length or hash when the record has none, matching what ParseMetaInfo accepts.
// ResignTimestamp can therefore repeat a record without adding anything to it.
json MetaJson(const MetaInfo& m) {
  json v = {{"version", m.version}};
  if (m.length) v["length"] = *m.length;
  if (!m.sha256.empty()) v["hashes"] = {{"sha256", m.sha256}};
  return v;
}

// The envelope of `signedPart` with one signature per distinct signer.
Status Sign(const json& signedPart, const std::vector<std::string>& signers, std::string* out) {
  std::string canonical;
  // The signature is made over these bytes, the same form that ParseCommon rebuilds from the file
  // when reading.
  if (auto st = CanonicalJson(signedPart, &canonical); !st) return st;
  if (signers.empty()) return Status::Error(Status::Kind::Refused, "no signing key");
  json sigs = json::array();
  std::vector<std::string> seen;
  for (const std::string& pem : signers) {
    std::string error;
    auto key = KeyFromPrivatePem(pem, &error);
    // If the key could not be read, no signature is attempted, and the error text still holds the
    // key's own cause for the message below.
    auto sig = key ? engine::signature::Sign(pem, canonical, &error) : std::nullopt;
    if (!sig) return Status::Error(Status::Kind::Refused, "signing key: " + error);
    // Repeats are found by key id, so signers A, A, B give two signatures. RotateRoot needs this
    // because its two lists may share a key.
    if (std::find(seen.begin(), seen.end(), key->keyid) != seen.end()) continue;
    seen.push_back(key->keyid);
    sigs.push_back({{"keyid", key->keyid}, {"sig", engine::HexEncode(*sig)}});
  }
  return CanonicalJson(json{{"signed", signedPart}, {"signatures", sigs}}, out);
}

// Called once per role with the same two objects. Keys are stored by id, so a key that holds
// several roles is listed once and named by each of them.
Status AddRole(const char* name, const RoleSpec& spec, json* keys, json* roles) {
  std::vector<std::string> ids;
  for (const std::string& pem : spec.publicPems) {
    std::string error;
    auto key = KeyFromPublicPem(pem, &error);
    if (!key)
      return Status::Error(Status::Kind::Refused, std::string("role ") + name + ": " + error);
    (*keys)[key->keyid] = {
        {"keytype", "ed25519"}, {"scheme", "ed25519"}, {"keyval", {{"public", key->publicHex}}}};
    // Ids are kept distinct so that the threshold is compared with real keys: the same PEM given
    // twice with threshold 2 is refused as 2 of 1.
    if (std::find(ids.begin(), ids.end(), key->keyid) == ids.end()) ids.push_back(key->keyid);
  }
  // A threshold the distinct keys cannot meet would lock every client out of the role.
  if (spec.threshold < 1 || size_t(spec.threshold) > ids.size())
    return Status::Error(Status::Kind::Refused, std::string("role ") + name + ": threshold " +
                                                    std::to_string(spec.threshold) + " of " +
                                                    std::to_string(ids.size()) + " distinct keys");
  (*roles)[name] = {{"keyids", ids}, {"threshold", spec.threshold}};
  return Status::Ok();
}

Status RootSigned(const RootSpec& spec, json* out) {
  json keys = json::object(), roles = json::object();
  // Only the first element names std::pair, and the type of the whole list is deduced from it. The
  // pointers avoid copying the role specs.
  for (auto [name, role] : {std::pair{"root", &spec.root},
                            {"timestamp", &spec.timestamp},
                            {"snapshot", &spec.snapshot},
                            {"targets", &spec.targets}})
    if (auto st = AddRole(name, *role, &keys, &roles); !st) return st;
  *out = CommonSigned("root", spec.version, spec.expires);
  (*out)["consistent_snapshot"] = spec.consistentSnapshot;
  (*out)["keys"] = keys;
  (*out)["roles"] = roles;
  return Status::Ok();
}

}  // namespace

// The version is not read out of the bytes, so the caller must pass the one that the file itself
// carries. The bytes must be exactly those published, since length and hash cover them all.
MetaInfo MetaOf(std::string_view fileBytes, std::int64_t version) {
  return MetaInfo{version, std::int64_t(fileBytes.size()), engine::Sha256::OfBytes(fileBytes)};
}

// The signers must be root keys of the spec, and enough of them for its threshold; that is left to
// the caller here.
Status WriteRoot(const RootSpec& spec, const std::vector<std::string>& signers, std::string* out) {
  json sd;
  if (auto st = RootSigned(spec, &sd); !st) return st;
  return Sign(sd, signers, out);
}

Status RotateRoot(std::string_view currentRoot, const RootSpec& next,
                  const std::vector<std::string>& oldRootSigners,
                  const std::vector<std::string>& newRootSigners, std::string* out) {
  Root current;
  Envelope env;
  if (auto st = ParseRoot(currentRoot, &current, &env); !st) return st;
  // Versions must rise by exactly one: after version 3 only 4 is accepted, since a client fetches
  // the chain one number at a time.
  if (next.version != current.version + 1)
    return Status::Error(Status::Kind::Refused,
                         "root rotation: version " + std::to_string(next.version) +
                             " does not follow " + std::to_string(current.version));
  json sd;
  if (auto st = RootSigned(next, &sd); !st) return st;
  // Both groups sign the same text. A key that stays on through the rotation may be in both lists
  // and still signs once.
  std::vector<std::string> signers = oldRootSigners;
  signers.insert(signers.end(), newRootSigners.begin(), newRootSigners.end());
  std::string text;
  if (auto st = Sign(sd, signers, &text); !st) return st;
  // Refuse to hand out a root that clients would refuse: both thresholds must be met.
  Root parsed;
  // The new text is read back as a client would read it, and this replaces the current root's
  // signatures in the envelope with the new ones.
  if (auto st = ParseRoot(text, &parsed, &env); !st) return st;
  // The same envelope is measured twice, first against the current root's keys and threshold and
  // then against the new root's own. The prefix tells which group fell short.
  if (auto st = VerifyRole(current, "root", env); !st) return st.Prefixed("root rotation: old ");
  if (auto st = VerifyRole(parsed, "root", env); !st) return st.Prefixed("root rotation: new ");
  *out = std::move(text);
  return Status::Ok();
}

Status WriteTargets(std::int64_t version, std::int64_t expires,
                    const std::vector<TargetFile>& targets, const std::vector<std::string>& signers,
                    std::string* out) {
  json sd = CommonSigned("targets", version, expires);
  // Starts as an object so that an empty list is written as {}, which ParseTargets accepts; a null
  // would be refused.
  json list = json::object();
  for (const TargetFile& t : targets) {
    json v = {{"length", t.length}, {"hashes", {{"sha256", t.sha256}}}};
    if (!t.customJson.empty()) {
      // Parsed so that it is embedded as a JSON value and not as a quoted string. Text that is not
      // JSON refuses the whole file.
      json custom = json::parse(t.customJson, nullptr, false);
      if (custom.is_discarded())
        return Status::Error(Status::Kind::Refused, "target " + t.path + ": custom is not JSON");
      v["custom"] = custom;
    }
    // Entries are keyed by path, so when a path is repeated the last record wins.
    list[t.path] = v;
  }
  sd["targets"] = list;
  return Sign(sd, signers, out);
}

Status WriteSnapshot(std::int64_t version, std::int64_t expires, const MetaInfo& targets,
                     const std::vector<std::string>& signers, std::string* out) {
  json sd = CommonSigned("snapshot", version, expires);
  // The snapshot names targets.json alone, the one entry that ParseSnapshot insists on.
  sd["meta"] = {{"targets.json", MetaJson(targets)}};
  return Sign(sd, signers, out);
}

Status WriteTimestamp(std::int64_t version, std::int64_t expires, const MetaInfo& snapshot,
                      const std::vector<std::string>& signers, std::string* out) {
  json sd = CommonSigned("timestamp", version, expires);
  // The entry must be called snapshot.json, the name that ParseTimestamp looks up.
  sd["meta"] = {{"snapshot.json", MetaJson(snapshot)}};
  return Sign(sd, signers, out);
}

Status ResignTimestamp(std::string_view current, std::int64_t expires,
                       const std::vector<std::string>& signers, std::string* out) {
  Timestamp ts;
  Envelope env;
  if (auto st = ParseTimestamp(current, &ts, &env); !st) return st;
  // Version and expiry are new while the snapshot record is carried over as parsed: version 7
  // becomes 8 and still points to the same snapshot, so no other file has to be signed again.
  return WriteTimestamp(ts.version + 1, expires, ts.snapshot, signers, out);
}

}  // namespace sprout::trust
