// The contract between the launcher and a game-logic module.
//
// A module may arrive from the CDN and meet a launcher installed long before or after it, so it
// says which contract it was built for and starts only when the launcher calls it:
//
//   extern "C" const uint32_t sprout_module_abi_version;   // the version it was built against
//   extern "C" int sprout_module_main(const SproutModuleContext*) noexcept;   // 0: started
//
// The launcher opens the module, refuses it unless its version is the launcher's own, and then
// calls the entry point once, on the main thread, after dlopen has returned. Static initialisers
// of a module must do no work: they run inside dlopen, before any check, where an exception can
// only end the process. A module declares both symbols with SPROUT_MODULE(Start), where Start is
// `void Start(const SproutModuleContext&)`; an exception leaving Start is reported to the
// launcher, which logs it and treats the module as not loaded.
//
// Raise kSproutModuleAbiVersion whenever a module built against the previous headers could
// misbehave with this launcher (a changed layout, a removed operation).
#pragma once

#include <cstdint>
#include <exception>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

inline constexpr std::uint32_t kSproutModuleAbiVersion = 1;

extern "C" {

// What the launcher hands the entry point; valid for the duration of the call only.
struct SproutModuleContext {
  std::uint32_t abiVersion;  // the launcher's, equal to the module's
  const char* moduleName;    // as the launcher names it in its log
  // Reports why the module could not start (the entry point then returns non-zero).
  void (*fail)(const SproutModuleContext* context, const char* why);
  void* launcher;  // the launcher's own, for `fail`
};

using SproutModuleMain = int (*)(const SproutModuleContext* context) noexcept;

}  // extern "C"

#define SPROUT_MODULE_ABI_VERSION_SYMBOL "sprout_module_abi_version"
#define SPROUT_MODULE_MAIN_SYMBOL "sprout_module_main"

// Declares the module's version and its entry point, which calls `start` and turns an exception
// leaving it into a reported failure. Use once, at namespace scope, in one file of the module.
#define SPROUT_MODULE(start) SPROUT_MODULE_FOR_ABI(kSproutModuleAbiVersion, start)

// The same for a given version: only tests build a module for another launcher.
#define SPROUT_MODULE_FOR_ABI(version, start)                                                    \
  extern "C" SPROUT_EXPORT const std::uint32_t sprout_module_abi_version = (version);            \
  extern "C" SPROUT_EXPORT int sprout_module_main(const SproutModuleContext* context) noexcept { \
    try {                                                                                        \
      start(*context);                                                                           \
      return 0;                                                                                  \
    } catch (const std::exception& e) {                                                          \
      context->fail(context, e.what());                                                          \
    } catch (...) {                                                                              \
      context->fail(context, "an exception that is not a std::exception");                       \
    }                                                                                            \
    return 1;                                                                                    \
  }

SPROUT_API_END
