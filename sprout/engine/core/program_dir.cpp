#include "sprout/engine/core/program_dir.h"

#include <system_error>

namespace sprout::engine {

namespace fs = std::filesystem;

namespace {

// "bin/../lib" is resolved lexically: the program folder comes from /proc/self/exe with its links
// already resolved, and the answer reads "/opt/x/lib/sprout/...".
std::optional<fs::path> FirstExisting(std::initializer_list<fs::path> candidates, bool fileOnly) {
  for (const fs::path& c : candidates) {
    const fs::path p = c.lexically_normal();
    std::error_code ec;
    const bool found = fileOnly ? fs::is_regular_file(p, ec) : fs::exists(p, ec);
    if (found && !ec) return p;
  }
  return std::nullopt;
}

}  // namespace

fs::path ProgramDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty() || !exe.is_absolute()) return {};
  return exe.parent_path();
}

std::optional<fs::path> FindProgramModule(std::string_view fileName, const fs::path& dir) {
  if (dir.empty() || fileName.empty()) return std::nullopt;
  return FirstExisting({dir / fileName, dir / ".." / "lib" / "sprout" / fileName}, true);
}

std::optional<fs::path> FindProgramData(std::string_view name, const fs::path& dir) {
  if (dir.empty() || name.empty()) return std::nullopt;
  return FirstExisting({dir / name, dir / ".." / "share" / "sprout" / name}, false);
}

}  // namespace sprout::engine
