#include "tools/sprout/trust_repo.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "sprout/engine/core/clock.h"
#include "sprout/engine/core/text.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/sha256.h"
#include "sprout/engine/io/signature.h"
#include "sprout/trust/metadata.h"
#include "sprout/trust/metadata_writer.h"
#include "tools/sprout/cli.h"

namespace fs = std::filesystem;

namespace sprout::tools {

namespace {

constexpr std::int64_t kDayMs = 86400000;
// A chain longer than this is not followed: no publisher rotates its root that often.
constexpr std::int64_t kMaxRootSteps = 10000;

const char* const kSignedRoles[] = {"targets", "snapshot", "timestamp"};

const std::vector<std::string>& KeysOf(const TrustKeys& k, const std::string& role) {
  if (role == "root") return k.root;
  if (role == "targets") return k.targets;
  if (role == "snapshot") return k.snapshot;
  return k.timestamp;
}

bool Fail(std::string* error, std::string message) {
  *error = std::move(message);
  return false;
}

std::optional<std::string> Read(const fs::path& p, std::string* error) {
  auto bytes = engine::ReadFile(p);
  if (!bytes) *error = "cannot read " + p.string();
  return bytes;
}

// Writes a versioned file, which must be new: its URL is cached forever once served.
bool WriteNew(const fs::path& p, const std::string& bytes, TrustState* state, std::string* error) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(p, ec)))
    return Fail(error, "refusing to rewrite " + p.string() + ": versioned metadata is immutable");
  if (auto st = engine::WriteFileAtomic(p, bytes); !st)
    return Fail(error, "cannot write " + p.string() + ": " + st.message());
  state->written.push_back(p.filename().string());
  return true;
}

bool WriteInPlace(const fs::path& p, const std::string& bytes, TrustState* state,
                  std::string* error) {
  if (auto st = engine::WriteFileAtomic(p, bytes); !st)
    return Fail(error, "cannot write " + p.string() + ": " + st.message());
  state->written.push_back(p.filename().string());
  return true;
}

struct LoadedRoot {
  trust::Root root;
  std::string bytes;
};

// The newest root: root.json, then <N+1>.root.json while one exists (a rotation whose root.json
// copy was not written yet is already live for clients following the chain).
// nullopt with an empty error when there is no repository yet.
std::optional<LoadedRoot> LoadRoot(const fs::path& cdn, std::string* error) {
  error->clear();
  fs::path dir = cdn / "trust";
  std::error_code ec;
  if (!fs::exists(dir / "root.json", ec)) return std::nullopt;
  auto bytes = Read(dir / "root.json", error);
  if (!bytes) return std::nullopt;
  LoadedRoot r;
  trust::Envelope env;
  if (auto st = trust::ParseRoot(*bytes, &r.root, &env); !st) {
    *error = (dir / "root.json").string() + ": " + st.message();
    return std::nullopt;
  }
  r.bytes = std::move(*bytes);
  for (std::int64_t step = 0; step < kMaxRootSteps; ++step) {
    fs::path next = dir / (std::to_string(r.root.version + 1) + ".root.json");
    if (!fs::exists(next, ec)) break;
    auto b = Read(next, error);
    trust::Root parsed;
    if (!b) return std::nullopt;
    if (auto st = trust::ParseRoot(*b, &parsed, &env); !st) {
      *error = next.string() + ": " + st.message();
      return std::nullopt;
    }
    r.root = std::move(parsed);
    r.bytes = std::move(*b);
  }
  return r;
}

// LoadRoot for commands that need a repository: no repository is an error too.
std::optional<LoadedRoot> ExistingRoot(const fs::path& cdn, std::string* error) {
  auto loaded = LoadRoot(cdn, error);
  if (!loaded && error->empty()) *error = "no signed repository in " + (cdn / "trust").string();
  return loaded;
}

bool CheckRole(const trust::Root& root, const std::string& role,
               const std::vector<std::string>& pems, std::string* error) {
  const trust::RoleKeys& listed = root.roles.at(role);
  std::set<std::string> ids;
  for (const std::string& pem : pems) {
    auto key = trust::KeyFromPrivatePem(pem);
    if (!key) return Fail(error, "a " + role + " key is not an Ed25519 private key");
    if (std::find(listed.keyids.begin(), listed.keyids.end(), key->keyid) == listed.keyids.end())
      return Fail(error, "the " + role + " key " + key->keyid.substr(0, 16) +
                             "... is not one the repository's root (version " +
                             std::to_string(root.version) + ") names for the " + role +
                             " role; nothing was written");
    ids.insert(key->keyid);
  }
  if (int(ids.size()) < listed.threshold)
    return Fail(error, "the " + role + " role needs " + std::to_string(listed.threshold) +
                           " distinct keys, " + std::to_string(ids.size()) +
                           " given; nothing was written");
  return true;
}

std::vector<std::string> PublicPems(const std::vector<std::string>& privatePems) {
  std::vector<std::string> out;
  for (auto& pem : privatePems)
    if (auto pub = engine::signature::PublicFromPrivate(pem)) out.push_back(*pub);
  return out;
}

// The role as the current root lists it, for a rotation that keeps it.
std::optional<trust::RoleSpec> ListedRole(const trust::Root& root, const std::string& role) {
  trust::RoleSpec spec;
  const trust::RoleKeys& listed = root.roles.at(role);
  spec.threshold = listed.threshold;
  for (auto& id : listed.keyids) {
    auto it = root.keys.find(id);
    auto raw = it == root.keys.end() ? std::nullopt : engine::HexDecode(it->second);
    auto pem = raw ? engine::signature::PemFromRawPublic(*raw) : std::nullopt;
    if (!pem) return std::nullopt;
    spec.publicPems.push_back(*pem);
  }
  return spec;
}

bool IsDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), engine::IsAsciiDigit);
}

bool AddTarget(const fs::path& file, std::string path, std::vector<trust::TargetFile>* out,
               std::string* error) {
  engine::Sha256 hash;
  std::int64_t length = 0;
  if (!engine::ReadFileChunks(file, nullptr, [&](const char* data, std::size_t n) {
        hash.Update(data, n);
        length += std::int64_t(n);
      }))
    return Fail(error, "cannot read " + file.string());
  out->push_back({std::move(path), length, hash.Final(), ""});
  return true;
}

// The entries directly in `dir` that are directories (or else regular files), never links,
// sorted.
std::vector<fs::path> EntriesIn(const fs::path& dir, bool directories) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    if (!it->is_symlink(ec) && (directories ? it->is_directory(ec) : it->is_regular_file(ec)))
      out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}
std::vector<fs::path> FilesIn(const fs::path& dir) { return EntriesIn(dir, false); }
std::vector<fs::path> DirsIn(const fs::path& dir) { return EntriesIn(dir, true); }

bool CollectTargets(const fs::path& cdn, std::vector<trust::TargetFile>* out, std::string* error) {
  for (auto& platform : DirsIn(cdn)) {
    std::string p = platform.filename().string();
    if (p == "trust") continue;
    if (p == "config") {
      for (auto& package : DirsIn(platform))
        for (auto& doc : FilesIn(package))
          if (doc.extension() == ".json" &&
              !AddTarget(doc,
                         "config/" + package.filename().string() + "/" + doc.filename().string(),
                         out, error))
            return false;
      continue;
    }
    for (auto& branch : DirsIn(platform))
      for (auto& version : DirsIn(branch)) {
        if (!IsDigits(version.filename().string())) continue;
        std::string prefix =
            p + "/" + branch.filename().string() + "/" + version.filename().string() + "/";
        for (auto& f : FilesIn(version))
          if (!AddTarget(f, prefix + f.filename().string(), out, error)) return false;
      }
  }
  return true;
}

// One signed role as the repository holds it now.
struct Current {
  std::string bytes;
  std::int64_t version = 0, expires = 0;
  bool verifies = false;
};

// Less than half its lifetime left: re-signed now rather than left to expire between publishes.
bool Stale(const Current& c, std::int64_t lifetimeMs) {
  return c.expires - engine::Clock::Now() < lifetimeMs / 2;
}

// The first version from `from` whose file is not taken: a run that failed before timestamp.json
// may have left a versioned file no client was pointed at, and it stays as it is.
std::int64_t NextFree(const fs::path& dir, const char* role, std::int64_t from) {
  std::error_code ec;
  while (fs::exists(fs::symlink_status(dir / (std::to_string(from) + "." + role + ".json"), ec)))
    ++from;
  return from;
}

struct Chain {
  Current timestamp, snapshot, targets;
  trust::Timestamp ts;
  trust::Snapshot sn;
  trust::Targets tg;
};

// The timestamp, snapshot and targets the repository serves now (all empty before the first).
bool LoadChain(const fs::path& cdn, const trust::Root& root, Chain* c, std::string* error) {
  fs::path dir = cdn / "trust";
  std::error_code ec;
  if (!fs::exists(dir / "timestamp.json", ec)) return true;
  trust::Envelope env;
  auto load = [&](const fs::path& p, Current* cur, auto parse, auto* parsed, const char* role) {
    auto bytes = Read(p, error);
    if (!bytes) return false;
    if (auto st = parse(*bytes, parsed, &env); !st)
      return Fail(error, p.string() + ": " + st.message());
    cur->bytes = std::move(*bytes);
    cur->version = parsed->version;
    cur->expires = parsed->expires;
    cur->verifies = bool(trust::VerifyRole(root, role, env));
    return true;
  };
  if (!load(dir / "timestamp.json", &c->timestamp, trust::ParseTimestamp, &c->ts, "timestamp"))
    return false;
  std::string sn = std::to_string(c->ts.snapshot.version) + ".snapshot.json";
  if (!load(dir / sn, &c->snapshot, trust::ParseSnapshot, &c->sn, "snapshot")) return false;
  auto it = c->sn.meta.find("targets.json");
  if (it == c->sn.meta.end()) return Fail(error, (dir / sn).string() + " names no targets.json");
  std::string tg = std::to_string(it->second.version) + ".targets.json";
  return load(dir / tg, &c->targets, trust::ParseTargets, &c->tg, "targets");
}

bool SameTargets(const std::vector<trust::TargetFile>& now, const trust::Targets& before) {
  if (now.size() != before.targets.size()) return false;
  for (auto& t : now) {
    auto it = before.targets.find(t.path);
    if (it == before.targets.end() || it->second.length != t.length ||
        it->second.sha256 != t.sha256 || !it->second.customJson.empty())
      return false;
  }
  return true;
}

void FillState(const trust::Root& root, const Chain& c, TrustState* s) {
  s->root = root.version;
  s->rootExpires = root.expires;
  s->timestamp = c.timestamp.version;
  s->timestampExpires = c.timestamp.expires;
  s->snapshot = c.snapshot.version;
  s->snapshotExpires = c.snapshot.expires;
  s->targets = c.targets.version;
  s->targetsExpires = c.targets.expires;
  s->targetCount = int(c.tg.targets.size());
}

trust::MetaInfo MetaOfCurrent(const Current& c) { return trust::MetaOf(c.bytes, c.version); }

bool SameMeta(const trust::MetaInfo& a, const trust::MetaInfo& b) {
  return a.version == b.version && a.length == b.length && a.sha256 == b.sha256;
}

}  // namespace

bool ParseTrustKeys(const cli::Args& args, TrustKeys* keys, std::string* error) {
  auto load = [&](const std::string& option, std::vector<std::string>* dst) {
    for (const std::string& file : args.GetAll(option)) {
      auto pem = engine::ReadFile(file);
      if (!pem) return Fail(error, "cannot read the key " + file + " (--" + option + ")");
      std::string why;
      if (!trust::KeyFromPrivatePem(*pem, &why))
        return Fail(error, "--" + option + " " + file + ": " + why);
      dst->push_back(*pem);
    }
    return true;
  };
  for (auto [option, dst] : {std::pair{"root-key", &keys->root},
                             {"targets-key", &keys->targets},
                             {"snapshot-key", &keys->snapshot},
                             {"timestamp-key", &keys->timestamp}})
    if (!load(option, dst)) return false;
  std::vector<std::string> all;
  if (!load("trust-key", &all)) return false;
  for (auto* dst : {&keys->root, &keys->targets, &keys->snapshot, &keys->timestamp})
    if (dst->empty()) *dst = all;
  long long days = keys->timestampExpiresDays;
  if (!args.GetInt("timestamp-expires", 1, 3650, &days, error)) return false;
  keys->timestampExpiresDays = int(days);
  return true;
}

bool CheckTrustKeys(const fs::path& cdn, const TrustKeys& keys,
                    const std::vector<std::string>& need, std::string* error) {
  auto root = LoadRoot(cdn, error);
  if (!root && !error->empty()) return false;
  if (!root) {
    for (const char* role : {"root", "targets", "snapshot", "timestamp"})
      if (KeysOf(keys, role).empty())
        return Fail(error, std::string("no signed repository in ") + (cdn / "trust").string() +
                               " yet: the first one needs a key for every role (--trust-key, "
                               "or --" +
                               role + "-key is missing)");
    return true;
  }
  for (const std::string& role : need) {
    if (KeysOf(keys, role).empty()) return Fail(error, "no " + role + " key given");
    if (!CheckRole(root->root, role, KeysOf(keys, role), error)) return false;
  }
  return true;
}

bool SignTree(const fs::path& cdn, const TrustKeys& keys, TrustState* state, std::string* error) {
  const fs::path dir = cdn / "trust";
  const std::int64_t now = engine::Clock::Now();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(error, "cannot create " + dir.string() + ": " + ec.message());
  auto loaded = LoadRoot(cdn, error);
  if (!loaded && !error->empty()) return false;
  bool newRoot = !loaded;
  if (newRoot) {
    trust::RootSpec spec;
    spec.version = 1;
    spec.expires = now + kRootExpiresDays * kDayMs;
    spec.consistentSnapshot = true;
    spec.root = {PublicPems(keys.root), 1};
    spec.targets = {PublicPems(keys.targets), 1};
    spec.snapshot = {PublicPems(keys.snapshot), 1};
    spec.timestamp = {PublicPems(keys.timestamp), 1};
    LoadedRoot r;
    if (auto st = trust::WriteRoot(spec, keys.root, &r.bytes); !st)
      return Fail(error, "root: " + st.message());
    trust::Envelope env;
    if (auto st = trust::ParseRoot(r.bytes, &r.root, &env); !st)
      return Fail(error, "root: " + st.message());
    if (!WriteNew(dir / "1.root.json", r.bytes, state, error)) return false;
    loaded = std::move(r);
  }
  const trust::Root& root = loaded->root;
  Chain c;
  if (!LoadChain(cdn, root, &c, error)) return false;

  std::vector<trust::TargetFile> targets;
  if (!CollectTargets(cdn, &targets, error)) return false;
  // Targets: rewritten when the tree changed, or the current one would soon expire or no longer
  // verifies (its key was rotated out).
  trust::MetaInfo targetsMeta = MetaOfCurrent(c.targets);
  bool targetsNew = c.targets.bytes.empty() || !SameTargets(targets, c.tg) || !c.targets.verifies ||
                    Stale(c.targets, kTargetsExpiresDays * kDayMs);
  std::string text;
  if (targetsNew) {
    std::int64_t v = NextFree(dir, "targets", c.targets.version + 1);
    if (auto st = trust::WriteTargets(v, now + kTargetsExpiresDays * kDayMs, targets, keys.targets,
                                      &text);
        !st)
      return Fail(error, "targets: " + st.message());
    if (!WriteNew(dir / (std::to_string(v) + ".targets.json"), text, state, error)) return false;
    targetsMeta = trust::MetaOf(text, v);
    c.targets = {text, v, now + kTargetsExpiresDays * kDayMs, true};
    c.tg.targets.clear();
    for (auto& t : targets) c.tg.targets[t.path] = t;
  }
  auto listed = c.sn.meta.find("targets.json");
  bool snapshotNew = c.snapshot.bytes.empty() || listed == c.sn.meta.end() ||
                     !SameMeta(listed->second, targetsMeta) || !c.snapshot.verifies ||
                     Stale(c.snapshot, kTargetsExpiresDays * kDayMs);
  if (snapshotNew) {
    std::int64_t v = NextFree(dir, "snapshot", c.snapshot.version + 1);
    if (auto st = trust::WriteSnapshot(v, now + kTargetsExpiresDays * kDayMs, targetsMeta,
                                       keys.snapshot, &text);
        !st)
      return Fail(error, "snapshot: " + st.message());
    if (!WriteNew(dir / (std::to_string(v) + ".snapshot.json"), text, state, error)) return false;
    c.snapshot = {text, v, now + kTargetsExpiresDays * kDayMs, true};
  }
  const std::int64_t tsLife = keys.timestampExpiresDays * kDayMs;
  bool timestampNew = c.timestamp.bytes.empty() || snapshotNew || !c.timestamp.verifies ||
                      Stale(c.timestamp, tsLife);
  if (timestampNew) {
    std::int64_t v = c.timestamp.version + 1;
    if (auto st = trust::WriteTimestamp(v, now + tsLife, MetaOfCurrent(c.snapshot), keys.timestamp,
                                        &text);
        !st)
      return Fail(error, "timestamp: " + st.message());
    if (!WriteInPlace(dir / "timestamp.json", text, state, error)) return false;
    c.timestamp = {text, v, now + tsLife, true};
  }
  // root.json last: the copy of the newest root, for people and for new clients' first fetch.
  auto copy = engine::ReadFile(dir / "root.json");
  if ((!copy || *copy != loaded->bytes) &&
      !WriteInPlace(dir / "root.json", loaded->bytes, state, error))
    return false;
  FillState(root, c, state);
  return true;
}

bool ResignTimestamp(const fs::path& cdn, const TrustKeys& keys, TrustState* state,
                     std::string* error) {
  auto loaded = ExistingRoot(cdn, error);
  if (!loaded) return false;
  Chain c;
  if (!LoadChain(cdn, loaded->root, &c, error)) return false;
  if (c.timestamp.bytes.empty())
    return Fail(error, "no " + (cdn / "trust/timestamp.json").string() + " to re-sign");
  std::string text;
  const std::int64_t expires = engine::Clock::Now() + keys.timestampExpiresDays * kDayMs;
  if (auto st = trust::ResignTimestamp(c.timestamp.bytes, expires, keys.timestamp, &text); !st)
    return Fail(error, "timestamp: " + st.message());
  if (!WriteInPlace(cdn / "trust/timestamp.json", text, state, error)) return false;
  return ReadTrustState(cdn, state, error);
}

bool RotateRoot(const fs::path& cdn, const std::vector<std::string>& oldRoot,
                const std::vector<std::string>& newRoot, const TrustKeys& roles, TrustState* state,
                std::string* error) {
  auto loaded = ExistingRoot(cdn, error);
  if (!loaded) return false;
  const trust::Root& current = loaded->root;
  if (!CheckRole(current, "root", oldRoot, error)) return false;
  trust::RootSpec next;
  next.version = current.version + 1;
  next.expires = engine::Clock::Now() + kRootExpiresDays * kDayMs;
  next.consistentSnapshot = current.consistentSnapshot;
  next.root = {PublicPems(newRoot), 1};
  for (auto [role, spec] : {std::pair{"targets", &next.targets},
                            {"snapshot", &next.snapshot},
                            {"timestamp", &next.timestamp}}) {
    if (!KeysOf(roles, role).empty()) {
      *spec = {PublicPems(KeysOf(roles, role)), 1};
      continue;
    }
    auto kept = ListedRole(current, role);
    if (!kept) return Fail(error, std::string("the current root's ") + role + " keys do not read");
    *spec = *kept;
  }
  std::string text;
  if (auto st = trust::RotateRoot(loaded->bytes, next, oldRoot, newRoot, &text); !st)
    return Fail(error, st.message());
  const fs::path dir = cdn / "trust";
  if (!WriteNew(dir / (std::to_string(next.version) + ".root.json"), text, state, error) ||
      !WriteInPlace(dir / "root.json", text, state, error))
    return false;
  return ReadTrustState(cdn, state, error);
}

bool ReadTrustState(const fs::path& cdn, TrustState* state, std::string* error) {
  auto loaded = ExistingRoot(cdn, error);
  if (!loaded) return false;
  Chain c;
  if (!LoadChain(cdn, loaded->root, &c, error)) return false;
  FillState(loaded->root, c, state);
  return true;
}

std::vector<std::string> ExpiryWarnings(const TrustState& s) {
  std::vector<std::string> out;
  const std::int64_t now = engine::Clock::Now();
  for (auto [role, version, expires] : {std::tuple{"root", s.root, s.rootExpires},
                                        {"targets", s.targets, s.targetsExpires},
                                        {"snapshot", s.snapshot, s.snapshotExpires},
                                        {"timestamp", s.timestamp, s.timestampExpires}})
    if (version > 0 && expires <= now)
      out.push_back(std::string(role) + " version " + std::to_string(version) + " expired at " +
                    trust::FormatExpiry(expires) + ": devices refuse it until it is re-signed");
  if (s.root > 0 && s.rootExpires > now && s.rootExpires - now < 30 * kDayMs)
    out.push_back("the root expires at " + trust::FormatExpiry(s.rootExpires) +
                  ": renew it with `sprout trust rotate-root` (the same key as old and new will "
                  "do)");
  return out;
}

bool NewestRoot(const fs::path& cdn, std::string* bytes, std::string* error) {
  auto loaded = ExistingRoot(cdn, error);
  if (!loaded) return false;
  *bytes = std::move(loaded->bytes);
  return true;
}

}  // namespace sprout::tools
