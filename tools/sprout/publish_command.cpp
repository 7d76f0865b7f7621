// sprout publish: builds what the CDN and the application package hold from a content tree.
//
// The content tree has one folder per app; each folder holds the files of that app laid out as
// they lie in the data directory once installed:
//   content/mainapp/mainapp/...      the app's resources      -> mainapp.zip
//   content/mainapp/mainappraw/...   its raw resources        -> mainappraw.zip
//   content/mainapp/bytes/...        code bytes (module)      -> bytes.zip (sub-apps:
//   <app>bytes.zip)
// Output (all deterministic):
//   out/cdn/<platform>/<branch>/<version>/<app>.txt            file list "path|md5" per line
//   out/cdn/<platform>/<branch>/<version>/<path>               every file, for incremental updates
//   out/cdn/<platform>/<branch>/<version>/<zip>, <zip>.txt     packages and "md5|size" descriptions
//   out/cdn/<platform>/<branch>/<version>/bytes/GameLogic.module.bytes.abi
//                                        the module ABI version this publisher was built with
//   out/package/                                               built-in package set and config.json
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sprout/engine/io/files.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/io/signature.h"
#include "sprout/engine/io/zip.h"
#include "sprout/host/module_abi.h"
#include "tools/sprout/cli.h"
#include "tools/sprout/commands.h"
#include "tools/sprout/publish.h"

namespace fs = std::filesystem;

namespace sprout::tools {

namespace {

// A publish that would change a published package or description (the data's fault, not the
// command line's): sysexits' EX_DATAERR.
constexpr int kExitRefused = 65;

// Raw help text, kept as a template: RunPublish swaps the %ABI% marker for the number in
// kSproutModuleAbiVersion before printing, so the marker has to stay in the text, and only its
// first occurrence is replaced. The defaults quoted here are plain words, not derived from
// PublishOptions or kDefaultUpdateTimeOut, so a changed default must be changed here too.
const char* kHelp = R"(usage: sprout publish --content DIR --out DIR [options]

Builds the CDN folders and the built-in package set from a content tree with one
folder per app. Each app folder holds the app's files as they lie in the data
directory: <app>/... (resources, packed into <app>.zip), <app>raw/... (raw
resources, <app>raw.zip) and bytes/... (code bytes: bytes.zip for mainapp,
<app>bytes.zip for a sub-app).

Next to a game-logic module (bytes/GameLogic.module.bytes) each CDN folder gets
GameLogic.module.bytes.abi: one line, the module ABI version this publisher was
built with (%ABI%). It is not in the file list: devices never fetch it. A
launcher loads only a module built for its own version (docs/embedding.md).

A published version folder is served to devices through CDN caches, so a publish
never changes the bytes of a package (<app>.zip, <app>raw.zip, ...) or of its
description (<zip>.txt) already in it: devices fetch those at the same URL whatever
their bytes, and a cache holding the old bytes would serve them against the new
description. Such a publish is refused, naming the file, and writes nothing; publish
the change into a new version folder instead. A list (<app>.txt) and the files it
names may change: devices fetch a file as <path>?ran=<md5>, a new URL for new bytes,
and the list with a query that changes on every fetch. Files whose bytes are
unchanged are not rewritten, so publishing the same content again changes nothing.

File names may hold any UTF-8 text (spaces, '#', '?', '%', non-ASCII, ...); the
device asks for them escaped. Refused, with the name: '|', control characters,
white space at the end, bytes that are not UTF-8, and a name X_ next to X.

options:
  --content DIR        content tree (one folder per app; "mainapp" is the main app)
  --out DIR            output: DIR/cdn/<platform>/<branch>/<version>/ and DIR/package/
  --version N          version folder of every app (default 1): the CDN folder
                       <platform>/<branch>/N/ the files go to, and for mainapp the
                       wrapVersion of the generated config.json, i.e. the folder the
                       package's launcher reads its updates from
  --app-version A=N    version folder of app A (repeatable)
  --apps A,B           publish only these apps (default: every folder)
  --built-in A,B       sub-apps built into the package (their list and zip go to package/)
  --platform P         android, ios or all (default android)
  --branch B           production, test or all (default production)
  --res-version N      resVersion of the generated config.json (default 1)
  --update-mode        config.json: UpdateMode true
  --debug-mode         config.json: DebugMode true
  --test-local-url     config.json: testLocalUrl true
  --time-out S         config.json: timeOut, the seconds the launch page may spend on
                       unpacking and updating before it hands over (default 0, or 30
                       with --update-mode: with 0 no update check would run)
  --event-level N      config.json: eventLevel (default 0)
  --config FILE        use this config.json instead of generating one
  --sign-key FILE      Ed25519 private key (PEM): sign every bytes/*.bytes file; the
                       signature goes next to it as <file>.sig, in the lists and zips
  --trust-key FILE     Ed25519 private key (PEM) holding every role of the signed
                       release metadata: after the tree is written, cdn/trust/ is
                       written or refreshed (root, targets, snapshot, timestamp) and
                       the root is copied to package/trusted_root.json, which turns
                       verification on in the app (docs/security.md)
  --root-key, --targets-key, --snapshot-key, --timestamp-key FILE
                       one role's key instead (each repeatable); a key must be one
                       the repository's root names for its role, or the publish is
                       refused (exit 2) before anything is written
  --timestamp-expires DAYS
                       the timestamp's lifetime (default 7); re-sign it before then
                       with `sprout trust resign-timestamp`
  --no-package         write only the CDN folders
  --replace            change published packages and descriptions anyway, listing
                       each one replaced: only for a CDN that is purged of those URLs
                       afterwards, or a folder that was never served
  --quiet              no progress output

exit codes:
  0   published (or everything was already published with the same bytes)
  1   the content could not be read or the output could not be written
  2   the command line is wrong, or a trust key is refused (nothing was written)
  65  refused: a package or description already published would change (see
      --replace); nothing was written

example (the sample content; README.md's round trip also adds and signs the module):
  sprout publish --content examples/content/v1 --out /tmp/sprout-try/v1-out --version 2 \
      --built-in puzzle --update-mode --time-out 30
)";

}  // namespace

// Runs in stages, each of which can end the command: split the arguments, answer --help, turn them
// into PublishOptions, publish, then report. Failures go to stderr with their exit code. Results
// go to stdout, and expiry warnings go to stderr without changing the exit code.
int RunPublish(int argc, char** argv) {
  cli::Args args;
  std::string error;
  // The first list holds the switches that are only tested for presence, the second the options
  // that carry a value. ParsePublishOptions later looks names up in the same args, so a new option
  // needs an entry here, its reading there and a line in kHelp.
  if (!args.Parse(
          argc, argv,
          {"help", "update-mode", "debug-mode", "test-local-url", "no-package", "quiet", "replace"},
          {"content", "out", "version", "app-version", "apps", "built-in", "platform", "branch",
           "res-version", "time-out", "event-level", "config", "sign-key", "trust-key", "root-key",
           "targets-key", "snapshot-key", "timestamp-key", "timestamp-expires"},
          &error)) {
    std::fprintf(stderr, "sprout publish: %s\n(see sprout publish --help)\n", error.c_str());
    return 2;
  }
  // Has to come before ParsePublishOptions, which fails when --content or --out is missing; this
  // way `sprout publish --help` works on its own.
  if (args.Has("help")) {
    std::string help = kHelp;
    // 5 is the length of "%ABI%". If the marker were gone from kHelp, find would return npos and
    // replace would throw std::out_of_range.
    help.replace(help.find("%ABI%"), 5, std::to_string(kSproutModuleAbiVersion));
    // Written with fputs rather than used as a printf format: the text itself contains a '%' in
    // its list of file name characters, which printf would take for a conversion.
    std::fputs(help.c_str(), stdout);
    return 0;
  }
  PublishOptions o;
  // Reads the --sign-key file as well as checking values, so an unreadable signing key ends with 2
  // here, while an unreadable --config file is only noticed inside Publish and ends with 1.
  if (!ParsePublishOptions(args, &o, &error)) {
    std::fprintf(stderr, "sprout publish: %s\n(see sprout publish --help)\n", error.c_str());
    return 2;
  }
  // Publish fills this in as it goes: the counts grow while the writes are still being planned.
  // After a failure they may therefore be partial, and only the two refusal flags are read.
  PublishReport report;
  if (!Publish(o, &report, &error)) {
    std::fprintf(stderr, "sprout publish: %s\n", error.c_str());
    // At most one flag is set, since the key check returns before the comparison with published
    // packages begins. A package that would change without --replace gives 65, a refused trust key
    // gives 2, and other failures give 1. The two refusals come before the first write; a 1 can
    // also come from a write that failed after earlier files were already in place.
    return report.refused ? kExitRefused : report.keyRefused ? 2 : 1;
  }
  // Said even with --quiet: each line is a URL some CDN cache may still hold the old bytes of.
  for (auto& path : report.replaced)
    std::printf("replaced (purge it from CDN caches): %s\n", path.c_str());
  // report.trust is filled by the signing step, which Publish runs under this same condition. Like
  // the replaced lines, the warnings ignore --quiet.
  if (o.trust.any())
    for (auto& w : ExpiryWarnings(report.trust))
      std::fprintf(stderr, "sprout publish: warning: %s\n", w.c_str());
  // Silent when --config is given, because the defaulted value only goes into a generated
  // config.json. An explicit `--update-mode --time-out 0` leaves timeOutDefaulted false, so
  // nothing is printed for it either.
  if (!o.quiet && o.timeOutDefaulted && !o.configFile)
    std::printf("--update-mode without --time-out: config.json gets timeOut %d\n", o.timeOut);
  if (!o.quiet) {
    // Counts are per app, not per copy written or changed. One app with 10 files published with
    // --platform all and --branch all goes to four folders but still counts 10 files, and
    // identical files left untouched count too. Generated signatures are included; file lists and
    // the .abi record are not.
    std::printf("published %d app(s), %d file(s), %d package(s) into %s\n", report.apps,
                report.files, report.zips, o.out.string().c_str());
    // The casts make the arguments match %lld exactly, as a variadic call does not convert them.
    if (o.trust.any())
      std::printf(
          "signed: root %lld, targets %lld (%d targets), snapshot %lld, timestamp %lld in "
          "%s\n",
          (long long)report.trust.root, (long long)report.trust.targets, report.trust.targetCount,
          (long long)report.trust.snapshot, (long long)report.trust.timestamp,
          (o.out / "cdn" / "trust").string().c_str());
  }
  // Also reached when everything on disk already had the same bytes and nothing was rewritten.
  return 0;
}

}  // namespace sprout::tools
