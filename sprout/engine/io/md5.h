// MD5 digests (RFC 1321) as 32 lower-case hex digits, through OpenSSL's EVP interface.
//
// The static helpers are thread-safe. An Md5 object is used by one thread at a time; Final()
// returns the digest of everything given to Update since construction (or the previous Final)
// and starts over, so one object may hash several inputs in turn.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX, kept out of this header

namespace sprout::engine {

class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void Update(const void* data, std::size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  std::string Final();

  static std::string OfBytes(const void* data, std::size_t size);
  static std::string OfBytes(std::string_view bytes) { return OfBytes(bytes.data(), bytes.size()); }
  // Reads the file in chunks; nullopt when it is missing, not a regular file or unreadable.
  static std::optional<std::string> OfFile(const std::filesystem::path& path);

 private:
  void Restart();
  ::evp_md_ctx_st* ctx_ = nullptr;
};

}  // namespace sprout::engine

SPROUT_API_END
