// A minimal game-logic module for the loader's tests: its entry point announces itself through
// the engine log of the process that loads it. The same source builds the modules the loader must
// refuse, one per definition:
//   SPROUT_TEST_MODULE_ABI=N         built for contract version N
//   SPROUT_TEST_MODULE_NO_ABI        built before the contract: no symbols, it only logs
//   SPROUT_TEST_MODULE_START_THROWS  declared with the macro, its start function throws
//   SPROUT_TEST_MODULE_THROWS        an entry point declared without noexcept that throws, as a
//                                    module built without the macro may
#include <stdexcept>
#include <string>

#include "sprout/engine/core/log.h"
#include "sprout/host/module_abi.h"

#if defined(SPROUT_TEST_MODULE_THROWS)
extern "C" __attribute__((visibility("default"))) const std::uint32_t sprout_module_abi_version =
    kSproutModuleAbiVersion;
extern "C" __attribute__((visibility("default"))) int sprout_module_main(
    const SproutModuleContext*) {
  throw std::runtime_error("test module: refusing to start");
}
#elif defined(SPROUT_TEST_MODULE_NO_ABI)
namespace {
const bool g_started = [] {
  sprout::engine::Log::Info("test module: started from a static initialiser");
  return true;
}();
}  // namespace
#else
namespace {
void Start(const SproutModuleContext& context) {
#if defined(SPROUT_TEST_MODULE_START_THROWS)
  throw std::runtime_error("test module: no level to start");
#endif
  sprout::engine::Log::Info(std::string("test module: started as ") + context.moduleName);
}
}  // namespace

#if defined(SPROUT_TEST_MODULE_ABI)
SPROUT_MODULE_FOR_ABI(SPROUT_TEST_MODULE_ABI, Start)
#else
SPROUT_MODULE(Start)
#endif
#endif
