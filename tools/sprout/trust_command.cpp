// sprout trust: the signed release metadata of a CDN tree, between publishes (tools/sprout/
// trust_repo.h has the layout and the rules).
#include <cstdio>
#include <cstring>
#include <string>

#include "sprout/engine/io/files.h"
#include "sprout/trust/metadata.h"
#include "tools/sprout/cli.h"
#include "tools/sprout/commands.h"
#include "tools/sprout/trust_repo.h"

namespace sprout::tools {

namespace {

const char* kHelp = R"(usage: sprout trust <subcommand> --cdn DIR [options]

Keeps the signed release metadata of a CDN tree (DIR/trust/, written by
`sprout publish --trust-key`): root.json and every root version N.root.json,
N.targets.json and N.snapshot.json (never rewritten: caches keep them), and
timestamp.json (rewritten in place, last). docs/security.md explains the roles,
where to keep their keys and how to rotate them.

subcommands (each has --help):
  resign-timestamp   a new timestamp for the same release: the cheap scheduled job
  rotate-root        a new root version signed by the old and the new root keys
  sign               sign the tree as it is (after adding or changing a target)
  show               versions, expiries and the number of targets

exit codes: 0 done, 1 the repository could not be read or written, 2 the command
line is wrong or a key is refused (nothing was written)
)";

const char* kResignHelp = R"(usage: sprout trust resign-timestamp --cdn DIR --timestamp-key FILE
                                   [--timestamp-expires DAYS]

Writes timestamp.json at version + 1, naming the same snapshot, expiring in DAYS
(default 7). Devices refuse an expired timestamp (it is what keeps an attacker
from freezing them on an old release), so run this from a scheduled job well
within the lifetime, e.g. daily with the default. It needs only the timestamp
key, which may live on the machine that runs the job. --trust-key works too.
)";

const char* kRotateHelp =
    R"(usage: sprout trust rotate-root --cdn DIR --old-root-key FILE --new-root-key FILE
                              [--targets-key FILE] [--snapshot-key FILE]
                              [--timestamp-key FILE]

Writes (N+1).root.json, listing the new root key(s) and signed by the old and
the new ones, then root.json. Devices follow the chain version by version from
the root they ship (package/trusted_root.json may stay as it is). Each of
--old-root-key and --new-root-key may repeat. A role key given replaces that
role's keys in the new root; run `sprout trust sign` with the new keys afterwards,
so targets, snapshot and timestamp are signed by keys the new root names. Roles
not given keep their keys. The new root expires in 365 days: renew a root before
it expires with the same key as --old-root-key and --new-root-key.
)";

const char* kSignHelp = R"(usage: sprout trust sign --cdn DIR (--trust-key FILE | role keys)
                       [--timestamp-expires DAYS]

Signs the tree at DIR as it is now, as `sprout publish` does after writing it:
targets lists every list, package and package description of every version
folder and every ads document config/<package>/<version>.json. Targets,
snapshot and timestamp each get version + 1 when their content changed, when
they no longer verify under the newest root or when less than half their
lifetime is left; else they stay. With no repository yet, a root (version 1)
is made from the keys' public halves. Role keys: --root-key, --targets-key,
--snapshot-key, --timestamp-key (each repeatable); --trust-key holds them all.
)";

const char* kShowHelp = R"(usage: sprout trust show --cdn DIR

Prints each role's version and expiry and the number of targets.
)";

int Usage(const char* sub, const std::string& error) {
  std::fprintf(stderr, "sprout trust %s: %s\n(see sprout trust %s --help)\n", sub, error.c_str(),
               sub);
  return 2;
}

void Print(const TrustState& s) {
  std::printf("root       version %lld, expires %s\n", (long long)s.root,
              trust::FormatExpiry(s.rootExpires).c_str());
  if (s.timestamp == 0) {
    std::printf("no targets, snapshot or timestamp yet\n");
    return;
  }
  std::printf("targets    version %lld, expires %s, %d targets\n", (long long)s.targets,
              trust::FormatExpiry(s.targetsExpires).c_str(), s.targetCount);
  std::printf("snapshot   version %lld, expires %s\n", (long long)s.snapshot,
              trust::FormatExpiry(s.snapshotExpires).c_str());
  std::printf("timestamp  version %lld, expires %s\n", (long long)s.timestamp,
              trust::FormatExpiry(s.timestampExpires).c_str());
}

}  // namespace

int RunTrust(int argc, char** argv) {
  const std::string sub = argc > 0 ? argv[0] : "";
  if (sub.empty() || sub == "--help" || sub == "-h" || sub == "help") {
    std::fputs(kHelp, sub.empty() ? stderr : stdout);
    return sub.empty() ? 2 : 0;
  }
  const char* help = sub == "resign-timestamp" ? kResignHelp
                     : sub == "rotate-root"    ? kRotateHelp
                     : sub == "sign"           ? kSignHelp
                     : sub == "show"           ? kShowHelp
                                               : nullptr;
  if (!help) {
    std::fprintf(stderr, "sprout trust: unknown subcommand '%s'\n\n%s", sub.c_str(), kHelp);
    return 2;
  }
  std::vector<std::string> options = kTrustKeyOptions;
  options.insert(options.end(), {"cdn", "old-root-key", "new-root-key"});
  cli::Args args;
  std::string error;
  if (!args.Parse(argc - 1, argv + 1, {"help"}, options, &error)) return Usage(sub.c_str(), error);
  if (args.Has("help")) {
    std::fputs(help, stdout);
    return 0;
  }
  auto cdn = args.Get("cdn");
  if (!cdn) return Usage(sub.c_str(), "--cdn is required");
  TrustKeys keys;
  if (!ParseTrustKeys(args, &keys, &error)) return Usage(sub.c_str(), error);
  TrustState state;
  bool ok = false;
  if (sub == "show") {
    ok = ReadTrustState(*cdn, &state, &error);
  } else if (sub == "resign-timestamp") {
    if (!CheckTrustKeys(*cdn, keys, {"timestamp"}, &error)) return Usage(sub.c_str(), error);
    ok = ResignTimestamp(*cdn, keys, &state, &error);
  } else if (sub == "sign") {
    if (!CheckTrustKeys(*cdn, keys, {"targets", "snapshot", "timestamp"}, &error))
      return Usage(sub.c_str(), error);
    ok = SignTree(*cdn, keys, &state, &error);
  } else {
    // The old keys are read like the others: a rotation may not begin with a key that is wrong.
    TrustKeys oldKeys, newKeys;
    for (auto [from, dst] :
         {std::pair{"old-root-key", &oldKeys.root}, {"new-root-key", &newKeys.root}})
      for (const std::string& file : args.GetAll(from)) {
        std::string why;
        auto pem = engine::ReadFile(file);
        if (!pem || !trust::KeyFromPrivatePem(*pem, &why))
          return Usage(sub.c_str(), std::string("--") + from + " " + file +
                                        (pem ? ": " + why : " cannot be read"));
        dst->push_back(*pem);
      }
    if (oldKeys.root.empty() || newKeys.root.empty())
      return Usage(sub.c_str(), "--old-root-key and --new-root-key are required");
    if (!CheckTrustKeys(*cdn, oldKeys, {"root"}, &error)) return Usage(sub.c_str(), error);
    TrustKeys roles = keys;
    roles.root.clear();
    ok = RotateRoot(*cdn, oldKeys.root, newKeys.root, roles, &state, &error);
  }
  if (!ok) {
    std::fprintf(stderr, "sprout trust %s: %s\n", sub.c_str(), error.c_str());
    return 1;
  }
  for (auto& f : state.written) std::printf("wrote %s/trust/%s\n", cdn->c_str(), f.c_str());
  Print(state);
  for (auto& w : ExpiryWarnings(state)) std::fprintf(stderr, "warning: %s\n", w.c_str());
  return 0;
}

}  // namespace sprout::tools
