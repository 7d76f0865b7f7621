// sprout launch: runs the launch scene headless.
#include <cstdio>
#include <cstring>

#include "tools/sprout/commands.h"

namespace sprout::tools {

int RunLaunch(int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0) {
      std::puts("usage: sprout launch [options]\n\nThe launch scene is not part of this build yet.");
      return 0;
    }
  std::fprintf(stderr, "sprout launch: the launch scene is not part of this build yet\n");
  return 2;
}

}  // namespace sprout::tools
