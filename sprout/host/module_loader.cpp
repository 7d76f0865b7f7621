#include "sprout/host/module_loader.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "sprout/engine/core/object.h"
#include "sprout/host/module_abi.h"

namespace sprout::host {

namespace {
std::vector<ModuleLoader::Record> g_metadata;
std::vector<std::string> g_modules;
const bool g_reset_registered = [] {
  engine::World::OnReset([] { ModuleLoader::ResetRecords(); });
  return true;
}();

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

// The launcher's side of SproutModuleContext::launcher: what the module reported.
struct StartReport {
  std::string failure;
};

void ReportFailure(const SproutModuleContext* context, const char* why) {
  // Called from inside the module's own catch block: nothing may escape from here.
  try {
    auto* report = static_cast<StartReport*>(context->launcher);
    report->failure = why ? why : "no reason given";
  } catch (...) {
  }
}

// Checks the module's contract and calls its entry point. True when it started.
bool StartModule(void* handle, const std::string& name, std::string* why) {
  const void* version = dlsym(handle, SPROUT_MODULE_ABI_VERSION_SYMBOL);
  if (!version) {
    *why = name +
           " exports no module ABI version (" SPROUT_MODULE_ABI_VERSION_SYMBOL
           "); this launcher speaks " +
           std::to_string(kSproutModuleAbiVersion);
    return false;
  }
  const std::uint32_t theirs = *static_cast<const std::uint32_t*>(version);
  if (theirs != kSproutModuleAbiVersion) {
    *why = name + ": module ABI version " + std::to_string(theirs) + ", this launcher speaks " +
           std::to_string(kSproutModuleAbiVersion);
    return false;
  }
  void* main = dlsym(handle, SPROUT_MODULE_MAIN_SYMBOL);
  if (!main) {
    *why = name + " exports no module entry point (" SPROUT_MODULE_MAIN_SYMBOL ")";
    return false;
  }
  // Called through a type without noexcept: a module built otherwise may still throw, and only
  // then does the catch below see the exception instead of the process ending.
  using Entry = int (*)(const SproutModuleContext*);
  auto entry = reinterpret_cast<Entry>(main);
  StartReport report;
  const SproutModuleContext context{kSproutModuleAbiVersion, name.c_str(), &ReportFailure, &report};
  int rc = 0;
  try {
    rc = entry(&context);
  } catch (const std::exception& e) {
    *why = name + ": module entry point threw: " + e.what();
    return false;
  } catch (...) {
    *why = name + ": module entry point threw an exception that is not a std::exception";
    return false;
  }
  if (rc == 0) return true;
  *why = name + ": module entry point " +
         (report.failure.empty() ? "failed (returned " + std::to_string(rc) + ")"
                                 : "threw: " + report.failure);
  return false;
}
}  // namespace

int ModuleLoader::LoadMetadataForAOTAssembly(std::string_view bytes, int mode) {
  std::string_view first = bytes.substr(0, bytes.find('\n'));
  int status = first.rfind("SPROUTMETA", 0) == 0 && (mode == 0 || mode == 1) ? 0 : 1;
  g_metadata.push_back({std::string(first.substr(0, 200)), status});
  return status;
}

void* ModuleLoader::LoadModule(std::string_view bytes, const std::string& name,
                               std::string* error) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(),
                                      "\x7f"
                                      "ELF",
                                      4) != 0) {
    if (error) *error = name + " is not an ELF shared object";
    return nullptr;
  }
  int fd = memfd_create(name.c_str(), MFD_CLOEXEC);
  if (fd < 0) {
    if (error) *error = std::string("memfd_create failed: ") + std::strerror(errno);
    return nullptr;
  }
  void* handle = nullptr;
  if (!WriteAll(fd, bytes)) {
    if (error) *error = std::string("cannot write the module: ") + std::strerror(errno);
  } else {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && error) *error = std::string("dlopen failed: ") + dlerror();
  }
  // dlopen knows an object by the path it was opened under: were the descriptor closed, the next
  // module would get the same number, the same path and this object back. So a loaded module
  // keeps its descriptor, as it keeps its mapping, for the rest of the process.
  if (!handle) ::close(fd);
  std::string why;
  if (handle && !StartModule(handle, name, &why)) {
    // Not closed: its static initialisers have run and may have left something behind that
    // points into it.
    if (error) *error = why;
    handle = nullptr;
  }
  if (handle) g_modules.push_back(name);
  return handle;
}

const std::vector<ModuleLoader::Record>& ModuleLoader::metadata() { return g_metadata; }
const std::vector<std::string>& ModuleLoader::modules() { return g_modules; }
void ModuleLoader::ResetRecords() {
  g_metadata.clear();
  g_modules.clear();
}

}  // namespace sprout::host
