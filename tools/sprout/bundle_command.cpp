// sprout bundle: placeholder until the bundle builder lands.
#include <cstdio>

#include "tools/sprout/commands.h"

namespace sprout::tools {

int RunBundle(int, char**) {
  std::fprintf(stderr, "sprout bundle: not part of this build yet\n");
  return 2;
}

}  // namespace sprout::tools
