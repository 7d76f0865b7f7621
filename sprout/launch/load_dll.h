// Loads the game-logic module at the end of the launch: the three metadata images in order,
// then the module, all from the data directory's bytes folder.
//
// The module is code that arrives by download, so nothing is handed to the module loader unless
// its detached Ed25519 signature (<file>.sig, written by `sprout publish --sign-key`) verifies
// against the public key of the launcher's settings. A missing or bad signature is logged as an
// error and that file is not loaded; with no key set, nothing is loaded.
#pragma once

#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/task.h"

SPROUT_API_BEGIN

namespace sprout {

class LoadDll : public engine::Component {
 public:
  // First frame after the object becomes active; waits while an update's swap is running.
  void Start() override;

  // Registers the metadata images, then loads the module. A missing file throws (the engine
  // logs it as an unhandled exception) and ends the loader where it is.
  void StartGame();
  static void LoadMetadataForAOTAssemblies();

  static void SetPublicKey(std::string pem);
  static const std::string& PublicKey();

 private:
  engine::Task<> StartWhenTreeIsReady();
};

}  // namespace sprout

SPROUT_API_END
