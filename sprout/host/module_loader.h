// The run-time module loader: supplementary metadata images and the game-logic module.
//
// The game-logic module is an ELF shared object handed over as bytes; it is written to an
// anonymous memory file and opened with dlopen. It is loaded only when it speaks this launcher's
// module contract (host/module_abi.h): its version must equal kSproutModuleAbiVersion, and then
// its entry point is called once, after dlopen has returned; an exception escaping it is caught
// here. A module refused after dlopen stays mapped but is never called again.
// Metadata images are small documents the module's generic code needs; an image is accepted
// (status 0) when it carries the magic "SPROUTMETA" on its first line, and rejected (status 1)
// otherwise.
//
// The loader itself trusts what it is given: callers verify signatures before handing bytes over.
// REQUIRES: main thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::host {

class ModuleLoader {
 public:
  // Registers a metadata image; mode 1 accepts a superset image. Returns 0 when accepted.
  static int LoadMetadataForAOTAssembly(std::string_view bytes, int mode);
  // Loads and starts a module from its bytes; returns its handle, or null with the reason in
  // `error` (one line: not an ELF object, dlopen's complaint, another ABI version, a missing
  // entry point, or what the entry point threw).
  static void* LoadModule(std::string_view bytes, const std::string& name,
                          std::string* error = nullptr);

  // What has been registered and loaded, in order (tests, the launcher's summary).
  struct Record {
    std::string name;  // first line of a metadata image, or the module name
    int status = 0;
  };
  static const std::vector<Record>& metadata();
  static const std::vector<std::string>& modules();
  // Forgets the records (modules stay loaded: a shared object cannot be unloaded safely while
  // the objects it created may live).
  static void ResetRecords();
};

}  // namespace sprout::host

SPROUT_API_END
