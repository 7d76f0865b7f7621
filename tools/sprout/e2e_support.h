// Test support for the end-to-end tests that run the `sprout` program itself.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/files.h"

namespace sprout::tools::e2e {

// Runs `cmd` through the shell; returns what it printed (stdout and stderr) and its exit code.
inline std::string RunCommand(const std::string& cmd, int* rc) {
  std::string out;
  *rc = -1;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  int status = pclose(p);
  *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The main app's code bytes of a content tree: the three metadata images and the game-logic
// module. False when a file cannot be written.
inline bool WriteModuleBytes(const std::filesystem::path& content, const std::string& module) {
  for (const char* m : {"corelib", "syslib", "syscore"})
    if (!engine::WriteFileAtomic(content / "mainapp/bytes" / (std::string(m) + ".module.bytes"),
                                 std::string("SPROUTMETA ") + m + "\n"))
      return false;
  return bool(engine::WriteFileAtomic(content / "mainapp/bytes/GameLogic.module.bytes", module));
}

}  // namespace sprout::tools::e2e
