/*
 * Turns the arguments of `sprout bundle` into one call of AssetBundleBuilder::BuildFolder and its
 * outcome into an exit code. Arguments are parsed first, then source and output are settled from
 * options and positionals, and only then does the build run. Usage errors return 2, a failed build
 * returns 1, and help or success returns 0.
 */
#include "tools/sprout/bundle_command.h"

#include <cstdio>
#include <string>

#include "sprout/authoring/asset_bundle_builder.h"
#include "tools/sprout/cli.h"

namespace sprout::tools {

namespace {

const char kHelp[] = R"(usage: sprout bundle --source DIR --out DIR [--manifest NAME] [--quiet]
       sprout bundle SOURCE OUT [...]

Builds the asset bundles (.assetpk) of the folder SOURCE into OUT, plus OUT's manifest
bundle, named after OUT (or NAME), which lists every bundle's dependencies. Bundle URLs
are looked up lower-cased, so bundle names are lower-cased; OUT's name should be too.

Without SOURCE/bundles.json every sub-folder of SOURCE becomes one bundle named after
it. With it, "groups" (bundle -> files and folders of SOURCE) are the bundles and
"dependencies" (bundle -> bundles of the same folder) are declared:

  {"groups": {"mainapp_music": ["sfx"], "mainapp_bgm": ["music/bgm.ogg"]},
   "dependencies": {"mainapp_bgm": ["comm"]}}

Images (.png .jpg .jpeg) and audio (.wav .ogg) must decode; other files are text assets.
Output is deterministic and written atomically; nothing is written when the build fails.

example (the content tree of sprout publish holds <app>/<app>/ as in the data directory):
  sprout bundle examples/content/art/mainapp /tmp/sprout-try/content/mainapp/mainapp
  sprout publish --content /tmp/sprout-try/content --out /tmp/sprout-try/pub
)";

}  // namespace

int RunBundle(int argc, char** argv) {
  cli::Args args;
  std::string error;
  if (!args.Parse(argc, argv, {"help", "quiet"}, {"source", "out", "manifest"}, &error)) {
    std::fprintf(stderr, "sprout bundle: %s\n(see sprout bundle --help)\n", error.c_str());
    return 2;
  }
  // Checked before the folders are, so `--help` works alone; an unknown option beside it has
  // already failed in Parse.
  if (args.Has("help")) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  std::string source = args.Get("source", ""), out = args.Get("out", "");
  auto& pos = args.positional();
  // After this check, an empty source implies at least one positional, which makes the
  // unconditional pos[next++] below safe to index.
  if (pos.size() > 2 || (source.empty() && pos.empty()) ||
      (!source.empty() && !out.empty() && !pos.empty())) {
    std::fprintf(stderr,
                 "sprout bundle: give a source and an output folder\n(see sprout bundle --help)\n");
    return 2;
  }
  // Positionals fill only what the options left open, source first. `--source A B` gives out = B,
  // and `--out B A` gives source = A. `A B --out C` uses only A, so next is 1 of 2 and the
  // leftover is refused.
  std::size_t next = 0;
  if (source.empty()) source = pos[next++];
  if (out.empty() && next < pos.size()) out = pos[next++];
  if (source.empty() || out.empty() || next != pos.size()) {
    std::fprintf(stderr,
                 "sprout bundle: give a source and an output folder\n(see sprout bundle --help)\n");
    return 2;
  }
  bool quiet = args.Has("quiet");
  authoring::AssetBundleBuilder::Options options;
  options.manifestName = args.Get("manifest", "");
  // Warnings are recognised by their prefix and go to stderr even with --quiet, which silences
  // only the ordinary lines on stdout.
  options.log = [quiet](const std::string& line) {
    bool warning = line.rfind("warning:", 0) == 0;
    if (warning)
      std::fprintf(stderr, "sprout bundle: %s\n", line.c_str());
    else if (!quiet)
      std::printf("%s\n", line.c_str());
  };
  authoring::AssetBundleBuilder::Result result;
  if (!authoring::AssetBundleBuilder::BuildFolder(source, out, options, &result, &error)) {
    std::fprintf(stderr, "sprout bundle: %s\n", error.c_str());
    return 1;
  }
  if (!quiet)
    std::printf("built %zu bundle(s) and the manifest %s in %s\n", result.bundles.size(),
                result.manifest.c_str(), out.c_str());
  return 0;
}

}  // namespace sprout::tools
