/*
 * Turns the signed JSON of the four roles into typed records and decides whether enough of a
 * role's keys signed them. Each role parser first calls ParseCommon, which checks the envelope,
 * stores the canonical form of "signed" in the Envelope and hands back a copy of that part, from
 * which the parser reads its own members. Parsing says nothing about signatures: the caller must
 * pass the same Envelope to VerifyRole, with the root whose keys count. No state is kept between
 * calls, and after an error the output records may be partly filled and must not be used.
 */
#include "sprout/trust/metadata.h"

#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

#include "sprout/engine/core/text.h"
#include "sprout/engine/io/sha256.h"
#include "sprout/engine/io/signature.h"
#include "sprout/trust/canonical_json.h"

namespace sprout::trust {

using engine::Status;
using nlohmann::json;

namespace {

// Milliseconds in a day; the date helpers count whole days and the expiry functions scale by this.
constexpr std::int64_t kMsPerDay = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day is the last day of its year. January and February
  // therefore belong to the year before: 1970-01-01 is worked out with y = 1969.
  y -= m <= 2;
  // Division in C++ truncates toward zero, so negative years are shifted first to round down.
  // January of year 0 gives y = -1, which must land in era -1 with yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Counts the days from 1 March, with March as month 0. The unsigned addition of -3 wraps around
  // to the right value, and (153 * n + 2) / 5 gives the days before month n: 31 for April, 61 for
  // May.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01.
  // For 1970-01-01 the sum is 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. ParseExpiry relies on the two being exact inverses for real dates.
void CivilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: 146096 - 100 + 4 - 1 = 145999, which gives year 399, where 146000 would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Here 0 is March and 11 is February, so values from 10 up are months 1 and 2, and the year then
  // goes up by one to undo the March-based count.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

// Reads exactly n decimal digits, so signs and spaces are refused. On failure the output is left
// unset; callers pass at most four digits, which cannot overflow.
bool Digits(std::string_view s, std::size_t at, std::size_t n, unsigned* out) {
  if (at + n > s.size()) return false;
  unsigned v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + unsigned(s[i] - '0');
  }
  *out = v;
  return true;
}

Status Bad(const std::string& file, const std::string& why) {
  return Status::Error(Status::Kind::Corrupt, file + ": " + why);
}

// A missing member or one of another type is simply false, because the type is tested before the
// string is taken.
bool IsString(const json& obj, const char* key, const char* want) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() && it->get_ref<const std::string&>() == want;
}

// The length is counted in hex digits: 64 stands for 32 bytes.
bool IsHex(const std::string& s, std::size_t n) {
  return s.size() == n && engine::HexDecode(s).has_value();
}

// The envelope and the members every role has; `type` is the expected "_type".
Status ParseCommon(std::string_view bytes, const std::string& type, json* signedOut, Common* out,
                   Envelope* env) {
  // Messages use the role's plain name, so a numbered file such as 2.root.json is also reported as
  // root.json.
  const std::string file = type + ".json";
  // With exceptions turned off, malformed text gives a discarded value that is tested next.
  json doc = json::parse(bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Bad(file, "not a JSON object");
  auto s = doc.find("signed");
  auto sigs = doc.find("signatures");
  if (s == doc.end() || !s->is_object() || sigs == doc.end() || !sigs->is_array())
    return Bad(file, "not a signed envelope");
  // Signatures cover the canonical form, so it is rebuilt from the parsed value; the spacing and
  // member order of the file then have no effect on the check.
  if (auto st = CanonicalJson(*s, &env->canonicalSigned); !st) return Bad(file, st.message());
  // Callers may reuse an Envelope, as RotateRoot does, so signatures from an earlier parse must
  // not stay behind.
  env->signatures.clear();
  for (const auto& e : *sigs) {
    if (!e.is_object() || !e.contains("keyid") || !e["keyid"].is_string() || !e.contains("sig") ||
        !e["sig"].is_string())
      return Bad(file, "a signature without keyid and sig");
    auto raw = engine::HexDecode(e["sig"].get<std::string>());
    // A signature that is not hex can never verify; it is kept out rather than refusing the file.
    if (raw) env->signatures.push_back({e["keyid"].get<std::string>(), *raw});
  }
  const json& sd = *s;
  // One key may hold several roles. This test keeps a correctly signed file of one role from being
  // taken for another.
  if (!sd.contains("_type") || sd["_type"] != type)
    return Bad(file, "_type is not \"" + type + "\"");
  // This is a prefix test: "1.0.31" passes, while "10.0" fails because its second character is not
  // a dot.
  if (!sd.contains("spec_version") || !sd["spec_version"].is_string() ||
      sd["spec_version"].get<std::string>().rfind("1.", 0) != 0)
    return Bad(file, "spec_version is not 1.x");
  // The text "1" and the number 1.0 are both refused. An unsigned value too large for int64 turns
  // negative in the conversion and so fails the lower bound.
  if (!sd.contains("version") || !sd["version"].is_number_integer() ||
      sd["version"].get<std::int64_t>() < 1)
    return Bad(file, "version is not a positive integer");
  if (!sd.contains("expires") || !sd["expires"].is_string()) return Bad(file, "no expires");
  // Only the form of the date is checked here; it is not compared with the clock.
  auto exp = ParseExpiry(sd["expires"].get<std::string>());
  if (!exp) return Bad(file, "expires is not YYYY-MM-DDTHH:MM:SSZ");
  // The shared members are set only after all the checks above have passed, whereas the envelope
  // has been filled already.
  out->type = type;
  out->version = sd["version"].get<std::int64_t>();
  out->expires = *exp;
  *signedOut = sd;
  return Status::Ok();
}

Status ParseMetaInfo(const std::string& file, const std::string& name, const json& v,
                     MetaInfo* out) {
  // The presence test must come first, since indexing a const JSON object with a missing key is
  // undefined.
  if (!v.is_object() || !v.contains("version") || !v["version"].is_number_integer() ||
      v["version"].get<std::int64_t>() < 1)
    return Bad(file, "meta of " + name + " has no version");
  out->version = v["version"].get<std::int64_t>();
  // Length and hash are optional: when absent, the record keeps its empty defaults, which mean
  // "not stated". When present, they must be well formed.
  if (auto l = v.find("length"); l != v.end()) {
    if (!l->is_number_integer() || l->get<std::int64_t>() < 0)
      return Bad(file, "meta of " + name + " has a bad length");
    out->length = l->get<std::int64_t>();
  }
  if (auto h = v.find("hashes"); h != v.end()) {
    if (!h->is_object()) return Bad(file, "meta of " + name + " has bad hashes");
    if (auto sha = h->find("sha256"); sha != h->end()) {
      if (!sha->is_string() || !IsHex(sha->get<std::string>(), 64))
        return Bad(file, "meta of " + name + " has a bad sha256");
      // Stored in lower case so that a digest written in capitals has the same text as one that
      // was not.
      out->sha256 = engine::Lower(sha->get<std::string>());
    }
  }
  return Status::Ok();
}

}  // namespace

std::string FormatExpiry(std::int64_t ms) {
  // Rounds down for times before 1970: -1 ms gives day -1 and a rest of 86399 s, printed as
  // 1969-12-31T23:59:59Z. Fractions of a second are dropped.
  std::int64_t days = ms / kMsPerDay - (ms % kMsPerDay < 0);
  std::int64_t rest = (ms - days * kMsPerDay) / 1000;
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  auto secs = static_cast<unsigned>(rest);
  char buf[64];
  // Zero padding gives the fixed 20 characters that ParseExpiry demands, for years 0 to 9999.
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(y), m,
                d, secs / 3600, secs / 60 % 60, secs % 60);
  return buf;
}

std::optional<std::int64_t> ParseExpiry(std::string_view t) {
  unsigned y, mo, d, h, mi, s;
  // The length test comes first because the tests after it index fixed positions.
  if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' ||
      t[16] != ':' || t[19] != 'Z' || !Digits(t, 0, 4, &y) || !Digits(t, 5, 2, &mo) ||
      !Digits(t, 8, 2, &d) || !Digits(t, 11, 2, &h) || !Digits(t, 14, 2, &mi) ||
      !Digits(t, 17, 2, &s))
    return std::nullopt;
  // Coarse ranges only; whether the month really has that day is settled below. A leap second,
  // written as 60, is refused.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return std::nullopt;
  // Converting to days and back exposes days that do not exist: 2023-02-29 comes back as 1 March,
  // so month and day differ from the input.
  std::int64_t days = DaysFromCivil(y, mo, d);
  std::int64_t back;
  unsigned bm, bd;
  CivilFromDays(days, &back, &bm, &bd);
  if (bm != mo || bd != d) return std::nullopt;  // 31 April and the like
  // The text 1970-01-02T00:00:01Z gives 86400000 + 1000 = 86401000.
  return days * kMsPerDay + (std::int64_t(h) * 3600 + mi * 60 + s) * 1000;
}

// The hex text itself is hashed, so the same key written in capitals would get a different id.
std::string KeyIdOf(const std::string& publicHex) {
  json listing = {
      {"keytype", "ed25519"}, {"scheme", "ed25519"}, {"keyval", {{"public", publicHex}}}};
  std::string canonical;
  (void)CanonicalJson(listing, &canonical);  // strings only: cannot fail
  return engine::Sha256::OfBytes(canonical);
}

std::optional<PublicKey> KeyFromPublicPem(std::string_view publicPem, std::string* error) {
  auto raw = engine::signature::RawPublicFromPem(publicPem, error);
  if (!raw) return std::nullopt;
  std::string hex = engine::HexEncode(*raw);
  return PublicKey{KeyIdOf(hex), hex};
}

// Derives the public half and then takes the same route as a public PEM, so both PEMs of a pair
// give one id. Signing depends on this, as its key ids must match those listed in the root.
std::optional<PublicKey> KeyFromPrivatePem(std::string_view privatePem, std::string* error) {
  auto pub = engine::signature::PublicFromPrivate(privatePem, error);
  if (!pub) return std::nullopt;
  return KeyFromPublicPem(*pub, error);
}

Status ParseRoot(std::string_view bytes, Root* out, Envelope* env) {
  json sd;
  if (auto st = ParseCommon(bytes, "root", &sd, out, env); !st) return st;
  // An absent member means false, but a value of another type is an error and is not treated as
  // false.
  auto cs = sd.find("consistent_snapshot");
  if (cs != sd.end() && !cs->is_boolean())
    return Bad("root.json", "consistent_snapshot is not true/false");
  out->consistentSnapshot = cs != sd.end() && cs->get<bool>();
  auto keys = sd.find("keys");
  auto roles = sd.find("roles");
  if (keys == sd.end() || !keys->is_object() || roles == sd.end() || !roles->is_object())
    return Bad("root.json", "no keys or roles");
  out->keys.clear();
  for (const auto& [id, k] : keys->items()) {
    if (!k.is_object()) return Bad("root.json", "key " + id + " is not an object");
    // The skip comes before the key's form is checked, so a key of another type may hold anything.
    // A role may still list its id; VerifyRole then finds no key for it and passes over the
    // signature.
    if (!IsString(k, "keytype", "ed25519") || !IsString(k, "scheme", "ed25519")) continue;
    std::string pub;
    if (k.contains("keyval") && k["keyval"].is_object() && k["keyval"].contains("public") &&
        k["keyval"]["public"].is_string())
      pub = k["keyval"]["public"].get<std::string>();
    // A missing or non-text public value leaves the string empty, which fails the length test and
    // gets the same message.
    if (!IsHex(pub, 64)) return Bad("root.json", "key " + id + " is not a 32-byte hex key");
    out->keys[id] = pub;
  }
  out->roles.clear();
  // All four roles must be present; other roles in the file are ignored.
  for (const char* name : {"root", "timestamp", "snapshot", "targets"}) {
    auto r = roles->find(name);
    if (r == roles->end() || !r->is_object())
      return Bad("root.json", std::string("no role ") + name);
    RoleKeys rk;
    auto ids = r->find("keyids");
    auto th = r->find("threshold");
    // A threshold of 0 would let an unsigned file pass, as 0 >= 0 holds. The upper bound keeps the
    // later narrowing to int exact.
    if (ids == r->end() || !ids->is_array() || th == r->end() || !th->is_number_integer() ||
        th->get<std::int64_t>() < 1 || th->get<std::int64_t>() > 1024)
      return Bad("root.json", std::string("role ") + name + " has no keyids or threshold");
    for (const auto& id : *ids) {
      if (!id.is_string()) return Bad("root.json", std::string("role ") + name + ": bad keyid");
      rk.keyids.push_back(id.get<std::string>());
    }
    rk.threshold = int(th->get<std::int64_t>());
    out->roles[name] = std::move(rk);
  }
  return Status::Ok();
}

Status ParseTimestamp(std::string_view bytes, Timestamp* out, Envelope* env) {
  json sd;
  if (auto st = ParseCommon(bytes, "timestamp", &sd, out, env); !st) return st;
  auto meta = sd.find("meta");
  // Only the snapshot.json entry is read; other entries in meta are neither checked nor kept.
  if (meta == sd.end() || !meta->is_object() || !meta->contains("snapshot.json"))
    return Bad("timestamp.json", "meta does not name snapshot.json");
  return ParseMetaInfo("timestamp.json", "snapshot.json", (*meta)["snapshot.json"], &out->snapshot);
}

Status ParseSnapshot(std::string_view bytes, Snapshot* out, Envelope* env) {
  json sd;
  if (auto st = ParseCommon(bytes, "snapshot", &sd, out, env); !st) return st;
  auto meta = sd.find("meta");
  if (meta == sd.end() || !meta->is_object() || !meta->contains("targets.json"))
    return Bad("snapshot.json", "meta does not name targets.json");
  out->meta.clear();
  // One malformed entry refuses the whole snapshot, even if it is not targets.json. Each pass
  // starts with a fresh record, so an optional length cannot carry over from the entry before.
  for (const auto& [name, v] : meta->items()) {
    MetaInfo info;
    if (auto st = ParseMetaInfo("snapshot.json", name, v, &info); !st) return st;
    out->meta[name] = info;
  }
  return Status::Ok();
}

Status ParseTargets(std::string_view bytes, Targets* out, Envelope* env) {
  json sd;
  if (auto st = ParseCommon(bytes, "targets", &sd, out, env); !st) return st;
  auto targets = sd.find("targets");
  if (targets == sd.end() || !targets->is_object()) return Bad("targets.json", "no targets");
  out->targets.clear();
  for (const auto& [path, v] : targets->items()) {
    TargetFile t;
    t.path = path;
    // Unlike in the meta entries, length and SHA-256 are both required here.
    if (!v.is_object() || !v.contains("length") || !v["length"].is_number_integer() ||
        v["length"].get<std::int64_t>() < 0)
      return Bad("targets.json", "target " + path + " has no length");
    t.length = v["length"].get<std::int64_t>();
    auto h = v.find("hashes");
    if (h == v.end() || !h->is_object() || !h->contains("sha256") || !(*h)["sha256"].is_string() ||
        !IsHex((*h)["sha256"].get<std::string>(), 64))
      return Bad("targets.json", "target " + path + " has no sha256");
    t.sha256 = engine::Lower((*h)["sha256"].get<std::string>());
    // Kept as JSON text without being interpreted, whatever its type.
    if (auto c = v.find("custom"); c != v.end()) t.customJson = c->dump();
    out->targets[path] = std::move(t);
  }
  return Status::Ok();
}

Status VerifyRole(const Root& root, const std::string& role, const Envelope& env) {
  const std::string file = role + ".json";
  auto r = root.roles.find(role);
  if (r == root.roles.end()) return Bad(file, "root lists no such role");
  // Only ids listed for this role count; a key that the root holds for another role does not help.
  std::set<std::string> allowed(r->second.keyids.begin(), r->second.keyids.end());
  // Counted by public key, not by id: one key listed under two ids still counts once.
  std::set<std::string> good;
  for (const Signature& s : env.signatures) {
    auto key = root.keys.find(s.keyid);
    // A key is remembered only after a signature verifies, so a bad signature does not stop a
    // later good one by the same key. With threshold 2 and good signatures by A, A and B, the
    // count goes 1, 1, 2 and the check passes.
    if (!allowed.count(s.keyid) || key == root.keys.end() || good.count(key->second)) continue;
    // The decoded key is dereferenced without a test because ParseRoot admits only 64-digit hex
    // keys. A Root filled in any other way must keep that rule.
    if (engine::signature::VerifyRaw(*engine::HexDecode(key->second), env.canonicalSigned, s.sig))
      good.insert(key->second);
  }
  if (int(good.size()) >= r->second.threshold) return Status::Ok();
  // Refused marks well-formed metadata with too few signatures, as opposed to the Corrupt that
  // malformed metadata gets.
  return Status::Error(Status::Kind::Refused, file + ": " + std::to_string(good.size()) +
                                                  " valid signature(s) of the " +
                                                  std::to_string(r->second.threshold) + " root " +
                                                  std::to_string(root.version) + " requires");
}

}  // namespace sprout::trust
