/*
 * Turns module bytes held in memory into a loaded shared library and keeps records of what was
 * offered. LoadModule copies the bytes into an anonymous memory file, because dlopen wants a path,
 * and records the name only after the library has opened. LoadMetadataForAOTAssembly looks at the
 * first line alone and records its verdict. Both append to file-level vectors that the accessors
 * return by reference; a world reset empties them but unloads nothing.
 */
#include "host/module_loader.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/object.h"

namespace host {

namespace {
std::vector<ModuleLoader::Record> g_metadata;
std::vector<std::string> g_modules;
const bool g_reset_registered = [] {
  engine::World::OnReset([] { ModuleLoader::ResetRecords(); });
  return true;
}();

// A write may take fewer bytes than asked, so the view shrinks by what was taken and the loop goes
// on. Empty input succeeds without a write.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}
}  // namespace

int ModuleLoader::LoadMetadataForAOTAssembly(std::string_view bytes, int mode) {
  std::string_view first = bytes.substr(0, bytes.find('\n'));
  int status = first.rfind("SPROUTMETA", 0) == 0 && (mode == 0 || mode == 1) ? 0 : 1;
  // A refused header is recorded too, with status 1, cut to 200 characters.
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
    // This path names the open descriptor, so the descriptor must stay open until dlopen returns.
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && error) *error = std::string("dlopen failed: ") + dlerror();
  }
  ::close(fd);  // the mapping keeps the memory file alive
  if (handle) g_modules.push_back(name);
  return handle;
}

const std::vector<ModuleLoader::Record>& ModuleLoader::metadata() { return g_metadata; }
const std::vector<std::string>& ModuleLoader::modules() { return g_modules; }
void ModuleLoader::ResetRecords() {
  g_metadata.clear();
  g_modules.clear();
}

}  // namespace host
