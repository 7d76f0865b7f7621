#include "sprout/update/util.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "sprout/engine/core/clock.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/media/resources.h"

namespace sprout {

namespace {

// Why a file could not be hashed, in the words a file API would use.
std::string ReadFailure(const std::string& file) {
  std::error_code ec;
  auto st = std::filesystem::status(file, ec);
  if (ec) return ec.message() + ": " + file;
  if (!std::filesystem::exists(st)) return "No such file or directory: " + file;
  if (std::filesystem::is_directory(st)) return "Is a directory: " + file;
  return "Cannot read file: " + file;
}

}  // namespace

std::string Util::md5file(const std::string& file) {
  std::optional<std::string> digest;
  try {
    digest = engine::Md5::OfFile(file);
  } catch (const std::exception& e) {
    engine::Log::Error(std::string("md5file() fail, error:") + e.what());
    return "";
  }
  if (!digest) {
    engine::Log::Error("md5file() fail, error:" + ReadFailure(file));
    return "";
  }
  return *digest;
}

std::string Util::GetTimeString() {
  // Whole milliseconds already: no rounding left to do.
  std::int64_t ms = engine::Clock::Now();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, ms);
  return std::string(buf, res.ptr);
}

void Util::ClearMemory() {
  // Memory here is freed as soon as its last owner lets go, so there is no collector to run.
  // What outlives its users is what the engine caches for the next load: let that go.
  engine::Resources::UnloadUnusedAssets();
}

}  // namespace sprout
