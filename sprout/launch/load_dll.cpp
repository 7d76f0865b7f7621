#include "sprout/launch/load_dll.h"

#include <stdexcept>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/signature.h"
#include "sprout/host/module_loader.h"
#include "sprout/update/update_journal.h"

namespace sprout {

namespace {
std::string g_public_key;

std::string ReadWhole(const std::string& path) {
  auto bytes = engine::ReadFile(path);
  if (!bytes)
    throw std::runtime_error("FileNotFoundException: Could not find file \"" + path + "\"");
  return *bytes;
}

// True when `bytes` carry a valid signature in path + ".sig".
bool Verified(const std::string& path, const std::string& bytes) {
  if (g_public_key.empty()) {
    engine::Log::Error("LoadDll: no public key is set, not loading " + path);
    return false;
  }
  auto sig = engine::ReadFile(path + ".sig");
  if (!sig) {
    engine::Log::Error("LoadDll: missing signature " + path + ".sig, not loading " + path);
    return false;
  }
  std::string reason;
  if (!engine::signature::Verify(g_public_key, bytes, *sig, &reason)) {
    engine::Log::Error("LoadDll: bad signature for " + path + " (" + reason + "), not loading it");
    return false;
  }
  return true;
}
}  // namespace

void LoadDll::SetPublicKey(std::string pem) { g_public_key = std::move(pem); }
const std::string& LoadDll::PublicKey() { return g_public_key; }

void LoadDll::Start() {
  // Never read the module while an update's swap (or the start-up recovery) is changing files.
  if (update_journal::TreeBusy()) {
    StartCoroutine(StartWhenTreeIsReady());
    return;
  }
  StartGame();
}

engine::Task<> LoadDll::StartWhenTreeIsReady() {
  while (update_journal::TreeBusy()) co_await update_journal::WaitForTree();
  StartGame();
}

void LoadDll::StartGame() {
  LoadMetadataForAOTAssemblies();
  std::string path = engine::Application::persistentDataPath() + "/bytes/GameLogic.module.bytes";
  std::string bytes = ReadWhole(path);
  if (!Verified(path, bytes)) return;
  std::string error;
  if (!host::ModuleLoader::LoadModule(bytes, "GameLogic.module", &error))
    engine::Log::Error("LoadDll: " + error);
}

void LoadDll::LoadMetadataForAOTAssemblies() {
  for (const char* name : {"corelib.module", "syslib.module", "syscore.module"}) {
    std::string path = engine::Application::persistentDataPath() + "/bytes/" + name + ".bytes";
    std::string bytes = ReadWhole(path);
    if (!Verified(path, bytes)) continue;
    // The status is not looked at: a rejected image does not stop the loop.
    host::ModuleLoader::LoadMetadataForAOTAssembly(bytes, 1);
  }
}

}  // namespace sprout
