// Where the running program is, and the files it ships with.
//
// A program finds its modules and sample data relative to its own folder, so one build runs the
// same from the build tree, from an install prefix or from a copied folder. The order tried:
//   modules (FindProgramModule):  <dir>/<file>, then <dir>/../lib/sprout/<file>
//   data    (FindProgramData):    <dir>/<name>, then <dir>/../share/sprout/<name>
// where <dir> is ProgramDir(). The first lies next to the program (the build tree copies the
// modules and the sample data there), the second is the install layout (bin/, lib/sprout/,
// share/sprout/). Callers keep their own overrides (flags, environment) in front of these.
//
// All functions are thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/status.h"

SPROUT_API_BEGIN

namespace sprout::engine {

// The folder of the running program's file (from /proc/self/exe, links resolved); empty when the
// system cannot tell.
std::filesystem::path ProgramDir();

// The first existing regular file among the module places above; nullopt when none has it (or
// `programDir` is empty). `fileName` is a plain file name.
std::optional<std::filesystem::path> FindProgramModule(
    std::string_view fileName, const std::filesystem::path& programDir = ProgramDir());

// The first existing entry (file or folder) among the data places above; nullopt when none has it.
std::optional<std::filesystem::path> FindProgramData(
    std::string_view name, const std::filesystem::path& programDir = ProgramDir());

// Loads a module of the program (the path in the environment variable `env` when set, else the
// module places above, else the bare name for dlopen's own search: LD_LIBRARY_PATH, the run
// path) and finds its extern "C" entry `symbol`. The module stays loaded for the rest of the
// process (SDL's threads and atexit hooks live in such modules). `what` names it in errors
// ("the window module").
Status LoadProgramModuleEntry(std::string_view fileName, const char* env, const char* symbol,
                              const std::string& what, void** entry);

// The object that such a module's entry `T* symbol()` makes (the window or audio backend).
template <class T>
Status LoadProgramModuleObject(std::string_view fileName, const char* env, const char* symbol,
                               const std::string& what, std::unique_ptr<T>* out) {
  void* entry = nullptr;
  if (Status st = LoadProgramModuleEntry(fileName, env, symbol, what, &entry); !st) return st;
  out->reset(reinterpret_cast<T* (*)()>(entry)());
  return *out ? Status::Ok() : Status::Error(Status::Kind::IoError, what + " made nothing");
}

}  // namespace sprout::engine

SPROUT_API_END
