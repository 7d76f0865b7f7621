/*
 * Locates files relative to the running executable and loads shared modules from there. Both
 * finders build a two-entry candidate list and let FirstExisting pick the first hit, while
 * filesystem errors come back as an empty path or nullopt. LoadProgramModuleEntry puts an
 * environment override in front of the module search and turns dlopen and dlsym failures into a
 * Status.
 */
#include "sprout/engine/core/program_dir.h"

#include <dlfcn.h>

#include <cstdlib>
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
    // A probe that errors, as in a folder without search permission, counts as a miss, so the next
    // candidate still gets its turn.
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

Status LoadProgramModuleEntry(std::string_view fileName, const char* env, const char* symbol,
                              const std::string& what, void** entry) {
  *entry = nullptr;
  const char* set = env ? std::getenv(env) : nullptr;
  std::string path(fileName);
  // An empty variable counts as unset. An override is not checked for existence, so a wrong one
  // fails in dlopen instead of falling back to the shipped module.
  if (set && *set)
    path = set;
  else if (auto found = FindProgramModule(fileName))
    path = found->string();
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    // dlerror clears its message when read, so it is called once and the pointer kept.
    const char* why = dlerror();
    return Status::Error(Status::Kind::NotFound,
                         "cannot load " + what + " " + path + ": " + (why ? why : "unknown error"));
  }
  *entry = dlsym(module, symbol);
  if (!*entry)
    return Status::Error(Status::Kind::Corrupt, what + " " + path + " has no entry point");
  return Status::Ok();
}

}  // namespace sprout::engine
