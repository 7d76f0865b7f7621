// sprout: the launcher and content tools of a game delivered in pieces.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/sprout/commands.h"

namespace {

// `run` gets the arguments after the command's name, and what it returns becomes the exit status.
struct Command {
  const char* name;
  int (*run)(int, char**);
  const char* summary;
};

// Both the usage text and the dispatch in main walk this table, so a new command needs only a row
// here.
const Command kCommands[] = {
    {"demo", sprout::tools::RunDemo,
     "build a sample package and CDN, serve it and run the launch three times (the last an ad "
     "session)"},
    {"launch", sprout::tools::RunLaunch,
     "run the launch scene headless against a package and a CDN"},
    {"publish", sprout::tools::RunPublish,
     "build CDN content and the built-in package set from a content tree"},
    {"serve", sprout::tools::RunServe, "serve a CDN folder on 127.0.0.1 for development"},
    {"bundle", sprout::tools::RunBundle, "build the asset bundles of a content folder"},
    {"trust", sprout::tools::RunTrust,
     "keep a CDN tree's signed release metadata: re-sign, rotate the root, show"},
    {"ui", sprout::tools::RunUi,
     "replay a pointer script on a sample UI scene and write a transcript"},
};

// Goes to stdout when help was asked for and to stderr after a mistake, which keeps errors out of
// piped output.
void Usage(FILE* out) {
  std::fprintf(out,
               "usage: sprout <command> [options]\n"
               "       sprout --help | --version\n\n"
               "commands:\n");
  // Names are padded to 9 columns; a longer one would push its summary out of line.
  for (const Command& c : kCommands) std::fprintf(out, "  %-9s %s\n", c.name, c.summary);
  std::fprintf(out, "\nRun 'sprout <command> --help' for the options of a command.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage(stderr);
    return 2;
  }
  std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    Usage(stdout);
    return 0;
  }
  if (first == "--version") {
    std::printf("sprout %s\n", SPROUT_VERSION);
    return 0;
  }
  // For `sprout serve DIR` argc is 3, so the command gets a count of 1 with DIR at index 0, not a
  // program name. Without further arguments the count is 0.
  for (const Command& c : kCommands)
    if (first == c.name) return c.run(argc - 2, argv + 2);
  std::fprintf(stderr, "sprout: unknown command '%s'\n\n", first.c_str());
  Usage(stderr);
  return 2;
}
