// SHA-256 digests as 64 lower-case hex digits, through OpenSSL's EVP interface, and the hex
// form that digests, keys and signatures travel in.
//
// The static helpers are thread-safe. A Sha256 object is used by one thread at a time; Final()
// returns the digest of everything given since construction (or the previous Final) and starts
// over.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX, kept out of this header

namespace sprout::engine {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, std::size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  std::string Final();

  static std::string OfBytes(std::string_view bytes);

 private:
  ::evp_md_ctx_st* ctx_ = nullptr;
};

// Lower-case hex of `bytes`.
std::string HexEncode(std::string_view bytes);
// The bytes of an even-length hex text (either case); nullopt on any other character.
std::optional<std::string> HexDecode(std::string_view hex);

}  // namespace sprout::engine

SPROUT_API_END
