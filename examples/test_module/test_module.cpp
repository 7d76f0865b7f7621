// A minimal game-logic module for the loader's tests: its static initialiser announces itself
// through the engine log of the process that loads it.
#include "engine/log.h"

namespace {
const bool g_started = [] {
  engine::Log::Info("test module: started");
  return true;
}();
}  // namespace
