/*
 * Decides which signed metadata a client accepts and answers questions about targets from it. Open
 * starts from a root that verifies by its own keys plus the stored copies; then come UpdateRoot
 * for each newer root, UpdateTimestamp, UpdateSnapshot and UpdateTargets, in that order, because
 * each role is checked against the one before it. All of them share one State, where accepted
 * versions also serve as floors that later versions may not go below. Target and VerifyTarget
 * answer only while the whole chain is present, unexpired and consistent. TargetHasher applies the
 * same length and hash test to bytes that arrive in pieces.
 */
#include "sprout/trust/trusted_metadata_set.h"

#include <set>

#include "sprout/engine/core/clock.h"
#include "sprout/engine/core/text.h"

namespace sprout::trust {

using engine::Status;
using Kind = Status::Kind;

namespace {

std::string Str(std::int64_t v) { return std::to_string(v); }

Status Refuse(const std::string& file, const std::string& why) {
  return Status::Error(Kind::Refused, file + ": " + why);
}

// The limit is inclusive. Callers run this before parsing, so oversized input costs no parse, and
// it reports TooLarge where the content checks report Refused.
Status CheckSize(const std::string& file, std::string_view bytes, std::int64_t limit) {
  if (std::int64_t(bytes.size()) <= limit) return Status::Ok();
  return Status::Error(Kind::TooLarge, file + ": " + Str(std::int64_t(bytes.size())) +
                                           " bytes, more than the " + Str(limit) + " allowed");
}

// The expiry instant itself already counts as expired.
Status CheckExpiry(const Common& c) {
  if (engine::Clock::Now() < c.expires) return Status::Ok();
  return Refuse(c.type + ".json",
                "version " + Str(c.version) + " expired at " + FormatExpiry(c.expires));
}

// Length and hash of `bytes` against what the parent role recorded.
Status CheckMeta(const std::string& file, std::string_view bytes, const MetaInfo& meta) {
  // Length and hash are both optional in the parent's record, and an absent one is skipped. The
  // version is not compared here; SnapshotFinal and UpdateTargets do that.
  if (meta.length && std::int64_t(bytes.size()) != *meta.length)
    return Refuse(file, Str(std::int64_t(bytes.size())) + " bytes, the signed length is " +
                            Str(*meta.length));
  if (!meta.sha256.empty() && engine::Sha256::OfBytes(bytes) != meta.sha256)
    return Refuse(file, "SHA-256 differs from the signed one");
  return Status::Ok();
}

// Reduces a role to a set that compares equal only when keys and threshold match, whatever the
// order of the key ids. A role with one key id "ab" and threshold 1 gives {"ab=<its key>",
// "threshold=1"}. An id without a key in the root is left out.
std::set<std::string> KeySet(const Root& r, const std::string& role) {
  const RoleKeys& k = r.roles.at(role);
  std::set<std::string> s;
  for (const auto& id : k.keyids)
    if (auto key = r.keys.find(id); key != r.keys.end()) s.insert(id + "=" + key->second);
  s.insert("threshold=" + Str(k.threshold));
  return s;
}

// One role's accepted metadata: the parsed value, the envelope that lets its signatures be checked
// again under a later root, and the bytes as received, for saving. Clear leaves the envelope
// behind because it is read only while value is set.
template <typename T>
struct Slot {
  std::optional<T> value;
  Envelope env;
  std::string bytes;
  void Clear() {
    value.reset();
    bytes.clear();
  }
  void Set(T v, Envelope e, std::string_view b) {
    value = std::move(v);
    env = std::move(e);
    bytes = std::string(b);
  }
};

// Parses and checks the signature of one role's bytes under `root`.
template <typename T>
Status Load(const Root& root, std::string_view bytes,
            Status (*parse)(std::string_view, T*, Envelope*), T* value, Envelope* env) {
  // Parsing comes first because the role to verify is read from the parsed value. Both outputs are
  // already filled when the signature check fails, so callers must not use them after an error.
  if (auto st = parse(bytes, value, env); !st) return st;
  return VerifyRole(root, value->type, *env);
}

// A role whose parent names it: held to the parent's length (or `limit` when it names none)
// before parsing, then to its length and hash unless the bytes are the stored copy (`trusted`).
template <typename T>
Status LoadNamed(const char* file, const Root& root, std::string_view bytes, const MetaInfo& meta,
                 std::int64_t limit, bool trusted, Status (*parse)(std::string_view, T*, Envelope*),
                 T* value, Envelope* env) {
  // The parent's length takes the place of the limit. If it names 500 bytes, 501 are TooLarge
  // here, while 499 pass on to CheckMeta, which refuses them unless the copy is the stored one.
  if (auto st = CheckSize(file, bytes, meta.length ? *meta.length : limit); !st) return st;
  if (!trusted)
    if (auto st = CheckMeta(file, bytes, meta); !st) return st;
  return Load(root, bytes, parse, value, env);
}

std::string Older(std::int64_t v, std::int64_t trusted) {
  return "version " + Str(v) + " is older than the trusted " + Str(trusted);
}

}  // namespace

// Everything the set knows. A filled slot has verified under the current root: Keep and the update
// methods check on the way in, and UpdateRoot rechecks after replacing the root. Filled does not
// mean usable, since a slot may hold expired metadata or a version its parent no longer names.
struct TrustedMetadataSet::State {
  Limits limits;
  Root root;
  Envelope rootEnv;
  std::string rootBytes;
  Slot<Timestamp> timestamp;
  Slot<Snapshot> snapshot;
  Slot<Targets> targets;
  bool chainClosed = false;  // a timestamp arrived: no more roots in this refresh
  std::vector<std::string> dropped;

  // Stored copies set the version references only. Each must verify under the current root; a
  // copy that no longer does (its role's keys changed) is forgotten.
  template <typename T>
  void Keep(const char* file, Slot<T>& slot, std::string_view bytes,
            Status (*parse)(std::string_view, T*, Envelope*), std::int64_t limit) {
    // Empty means nothing was stored, which is not reported as a drop.
    if (bytes.empty()) return;
    T value;
    Envelope env;
    Status st = CheckSize(file, bytes, limit);
    // Expiry and agreement between the roles are not checked, so an expired copy still holds
    // versions back.
    if (st) st = Load(root, bytes, parse, &value, &env);
    if (!st) {
      dropped.push_back("stored " + st.message());
      return;
    }
    slot.Set(std::move(value), std::move(env), bytes);
  }
  template <typename T>
  void Recheck(Slot<T>& slot) {
    // The signatures stay the same but the root's keys or threshold may not, so the kept envelope
    // is verified afresh.
    if (slot.value && !VerifyRole(root, slot.value->type, slot.env)) slot.Clear();
  }

  // Tells whether the snapshot may be relied on now: timestamp and snapshot both present and
  // unexpired, and the snapshot at the version the timestamp names. UpdateSnapshot asks after
  // storing, UpdateTargets before reading the targets entry.
  Status SnapshotFinal() const {
    if (!timestamp.value) return Refuse("timestamp.json", "none trusted");
    if (auto st = CheckExpiry(*timestamp.value); !st) return st;
    if (!snapshot.value) return Refuse("snapshot.json", "none trusted");
    if (auto st = CheckExpiry(*snapshot.value); !st) return st;
    if (snapshot.value->version != timestamp.value->snapshot.version)
      return Refuse("snapshot.json", "version " + Str(snapshot.value->version) +
                                         ", the timestamp names " +
                                         Str(timestamp.value->snapshot.version));
    return Status::Ok();
  }
};

TrustedMetadataSet::TrustedMetadataSet(std::unique_ptr<State> s) : s_(std::move(s)) {}
// Defaulted here, where State is a complete type, as unique_ptr needs in order to delete it.
TrustedMetadataSet::~TrustedMetadataSet() = default;

Status TrustedMetadataSet::Open(std::string_view trustedRoot, const StoredMetadata& stored,
                                std::unique_ptr<TrustedMetadataSet>* out, Limits limits) {
  auto s = std::make_unique<State>();
  s->limits = limits;
  if (auto st = CheckSize("root.json", trustedRoot, limits.root); !st) return st;
  // The same object is passed as verifying root and as output, so once parsed the root is checked
  // against its own keys. The stored copies must come after this, since Keep verifies them under
  // it. Its expiry is left to UpdateTimestamp and CheckComplete, so an expired root can still lead
  // to a newer one.
  if (auto st = Load(s->root, trustedRoot, ParseRoot, &s->root, &s->rootEnv); !st)
    return st.Prefixed("trusted ");
  s->rootBytes = std::string(trustedRoot);
  s->Keep("timestamp.json", s->timestamp, stored.timestamp, ParseTimestamp, limits.timestamp);
  s->Keep("snapshot.json", s->snapshot, stored.snapshot, ParseSnapshot, limits.snapshot);
  s->Keep("targets.json", s->targets, stored.targets, ParseTargets, limits.targets);
  out->reset(new TrustedMetadataSet(std::move(s)));
  return Status::Ok();
}

Status TrustedMetadataSet::UpdateRoot(std::string_view bytes) {
  State& s = *s_;
  if (s.chainClosed) return Refuse("root.json", "the root chain is closed once a timestamp is in");
  if (auto st = CheckSize("root.json", bytes, s.limits.root); !st) return st;
  // Parsed into locals, so a refused root leaves the current state as it was.
  Root next;
  Envelope env;
  if (auto st = ParseRoot(bytes, &next, &env); !st) return st;
  if (auto st = VerifyRole(s.root, "root", env); !st) return st;
  // Versions advance one at a time: with 3 trusted, only 4 is accepted, and 3 or 5 is refused. The
  // new root needs valid signatures under the trusted root's keys and, below, under its own.
  if (next.version != s.root.version + 1)
    return Refuse("root.json", "version " + Str(next.version) + " does not follow the trusted " +
                                   Str(s.root.version));
  if (auto st = VerifyRole(next, "root", env); !st) return st.Prefixed("(own keys) ");
  // Must be worked out before s.root is overwritten. A change to either role clears both slots,
  // which drops their version floors so that the new keys can start from lower versions. Recheck
  // alone would not do this: with a second key added at threshold 1, the old signature still
  // verifies.
  bool rotated = KeySet(s.root, "timestamp") != KeySet(next, "timestamp") ||
                 KeySet(s.root, "snapshot") != KeySet(next, "snapshot");
  s.root = std::move(next);
  s.rootEnv = std::move(env);
  s.rootBytes = std::string(bytes);
  if (rotated) {
    s.timestamp.Clear();
    s.snapshot.Clear();
  }
  s.Recheck(s.timestamp);
  s.Recheck(s.snapshot);
  s.Recheck(s.targets);
  return Status::Ok();
}

Status TrustedMetadataSet::UpdateTimestamp(std::string_view bytes) {
  State& s = *s_;
  // Set before any check, so even a refused timestamp ends the root chain. The root's expiry is
  // tested next, now that no newer root can replace it.
  s.chainClosed = true;
  if (auto st = CheckExpiry(s.root); !st) return st;
  if (auto st = CheckSize("timestamp.json", bytes, s.limits.timestamp); !st) return st;
  Timestamp next;
  Envelope env;
  if (auto st = Load(s.root, bytes, ParseTimestamp, &next, &env); !st) return st;
  if (const auto& ref = s.timestamp.value) {
    if (next.version < ref->version)
      return Refuse("timestamp.json", Older(next.version, ref->version));
    if (next.version == ref->version) return CheckExpiry(*ref);  // unchanged: keep what we have
    // A newer timestamp may not point back to an older snapshot: with timestamp 5 naming snapshot
    // 4 trusted, a timestamp 6 naming snapshot 3 is refused.
    if (next.snapshot.version < ref->snapshot.version)
      return Refuse("timestamp.json",
                    "snapshot " + Older(next.snapshot.version, ref->snapshot.version));
  }
  // Stored before its expiry is tested, so an expired timestamp returns an error yet still raises
  // the floor: after an expired version 8, version 7 is refused as older.
  s.timestamp.Set(std::move(next), std::move(env), bytes);
  return CheckExpiry(*s.timestamp.value);
}

Status TrustedMetadataSet::UpdateSnapshot(std::string_view bytes, bool trusted) {
  State& s = *s_;
  if (!s.timestamp.value) return Refuse("snapshot.json", "no trusted timestamp names it");
  if (auto st = CheckExpiry(*s.timestamp.value); !st) return st;
  Snapshot next;
  Envelope env;
  if (auto st = LoadNamed("snapshot.json", s.root, bytes, s.timestamp.value->snapshot,
                          s.limits.snapshot, trusted, ParseSnapshot, &next, &env);
      !st)
    return st;
  // Compared entry by entry with the last accepted snapshot: new names may appear, but a listed
  // one may neither vanish nor go back a version.
  if (const auto& ref = s.snapshot.value) {
    for (const auto& [name, info] : ref->meta) {
      auto now = next.meta.find(name);
      if (now == next.meta.end()) return Refuse("snapshot.json", "no longer lists " + name);
      if (now->second.version < info.version)
        return Refuse("snapshot.json", name + " " + Older(now->second.version, info.version));
    }
  }
  // Kept even when the final check fails, so it counts as a reference for later snapshots.
  // UpdateTargets repeats that check and will not build on it.
  s.snapshot.Set(std::move(next), std::move(env), bytes);
  return s.SnapshotFinal();
}

Status TrustedMetadataSet::UpdateTargets(std::string_view bytes, bool trusted) {
  State& s = *s_;
  if (auto st = s.SnapshotFinal(); !st) return st;
  const MetaInfo& meta = s.snapshot.value->meta.at("targets.json");
  Targets next;
  Envelope env;
  if (auto st = LoadNamed("targets.json", s.root, bytes, meta, s.limits.targets, trusted,
                          ParseTargets, &next, &env);
      !st)
    return st;
  // Tested before the match with the snapshot, so going back is refused even when the snapshot
  // names the older version.
  if (s.targets.value && next.version < s.targets.value->version)
    return Refuse("targets.json", Older(next.version, s.targets.value->version));
  if (next.version != meta.version)
    return Refuse("targets.json",
                  "version " + Str(next.version) + ", the snapshot names " + Str(meta.version));
  s.targets.Set(std::move(next), std::move(env), bytes);
  return CheckExpiry(*s.targets.value);
}

// Compares against the clock on each call, so a set that was complete stops being so when one of
// its roles expires.
Status TrustedMetadataSet::CheckComplete() const {
  const State& s = *s_;
  if (auto st = CheckExpiry(s.root); !st) return st;
  if (auto st = s.SnapshotFinal(); !st) return st;
  if (!s.targets.value) return Refuse("targets.json", "none trusted");
  if (auto st = CheckExpiry(*s.targets.value); !st) return st;
  std::int64_t named = s.snapshot.value->meta.at("targets.json").version;
  // After a newer snapshot arrives, the earlier targets remain as a version floor; this keeps them
  // from being used until UpdateTargets brings the named version.
  if (s.targets.value->version != named)
    return Refuse("targets.json", "version " + Str(s.targets.value->version) +
                                      ", the snapshot names " + Str(named));
  return Status::Ok();
}

Status TrustedMetadataSet::Target(const std::string& path, TargetFile* out) const {
  // Each lookup repeats the full check, and a failure leaves *out untouched. NotFound is kept for
  // a complete set that does not list the path.
  if (auto st = CheckComplete(); !st) return st;
  const auto& list = s_->targets.value->targets;
  auto it = list.find(path);
  if (it == list.end()) return Status::Error(Kind::NotFound, "targets.json: lists no " + path);
  *out = it->second;
  return Status::Ok();
}

Status TrustedMetadataSet::VerifyTarget(const std::string& path, std::int64_t length,
                                        std::string_view sha256Hex) const {
  TargetFile t;
  if (auto st = Target(path, &t); !st) return st;
  if (length != t.length)
    return Refuse(path, Str(length) + " bytes, the signed length is " + Str(t.length));
  // The caller's hex may be in upper or lower case.
  if (engine::Lower(sha256Hex) != t.sha256)
    return Refuse(path, "SHA-256 differs from the signed one");
  return Status::Ok();
}

// The name to fetch next. For root it is the successor, so with version 3 trusted it is
// "4.root.json". With consistent snapshots on and a timestamp naming snapshot 12, "snapshot" gives
// "12.snapshot.json"; without a parent version the plain name is used, as it is for the timestamp,
// which no role names.
std::string TrustedMetadataSet::FileName(const std::string& role) const {
  const State& s = *s_;
  if (role == "root") return Str(s.root.version + 1) + ".root.json";
  std::optional<std::int64_t> version;
  if (role == "snapshot" && s.timestamp.value) version = s.timestamp.value->snapshot.version;
  if (role == "targets" && s.snapshot.value)
    version = s.snapshot.value->meta.at("targets.json").version;
  if (s.root.consistentSnapshot && version) return Str(*version) + "." + role + ".json";
  return role + ".json";
}

// The download cap that matches LoadNamed's size check: the parent's signed length if it gives
// one, otherwise the role's limit. A role name not tested here gets the targets limit.
std::int64_t TrustedMetadataSet::MaxBytes(const std::string& role) const {
  const State& s = *s_;
  const MetaInfo* named = nullptr;
  if (role == "snapshot" && s.timestamp.value) named = &s.timestamp.value->snapshot;
  if (role == "targets" && s.snapshot.value) named = &s.snapshot.value->meta.at("targets.json");
  if (named && named->length) return *named->length;
  if (role == "root") return s.limits.root;
  if (role == "timestamp") return s.limits.timestamp;
  if (role == "snapshot") return s.limits.snapshot;
  return s.limits.targets;
}

const Root& TrustedMetadataSet::root() const { return s_->root; }
const std::string& TrustedMetadataSet::rootBytes() const { return s_->rootBytes; }
// Empty when the role has nothing accepted; TrustStore::Open then removes the file, and Save skips
// it.
const std::string& TrustedMetadataSet::timestampBytes() const { return s_->timestamp.bytes; }
const std::string& TrustedMetadataSet::snapshotBytes() const { return s_->snapshot.bytes; }
const std::string& TrustedMetadataSet::targetsBytes() const { return s_->targets.bytes; }
const std::vector<std::string>& TrustedMetadataSet::dropped() const { return s_->dropped; }

TargetHasher::TargetHasher(TargetFile expected) : expected_(std::move(expected)) {}

Status TargetHasher::Update(std::string_view bytes) {
  received_ += std::int64_t(bytes.size());
  // Stops at the piece that crosses the signed length, before hashing it: with 10 bytes signed,
  // two pieces of 6 fail on the second. The count stays above the length, so Finish refuses too.
  if (received_ > expected_.length)
    return Refuse(expected_.path, "more than the signed " + Str(expected_.length) + " bytes");
  hash_.Update(bytes);
  return Status::Ok();
}

Status TargetHasher::Finish() {
  // Update catches only an excess, so a download that ended early is found here.
  if (received_ != expected_.length)
    return Refuse(expected_.path,
                  Str(received_) + " bytes, the signed length is " + Str(expected_.length));
  if (hash_.Final() != expected_.sha256)
    return Refuse(expected_.path, "SHA-256 differs from the signed one");
  return Status::Ok();
}

}  // namespace sprout::trust
