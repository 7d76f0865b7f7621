/*
 * Computes SHA-256 digests and converts bytes to and from hex. The digest_internal functions wrap
 * OpenSSL's EVP calls for the algorithm passed in, and Md5 uses them as well: New makes a context
 * ready for Update, Final returns the hex digest and restarts the context, and Free ends it. A
 * failed OpenSSL call is thrown as std::runtime_error.
 */
#include "sprout/engine/io/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "sprout/engine/io/digest_internal.h"

namespace sprout::engine {

namespace {

constexpr const char* kName = "SHA256";
const EVP_MD* Algorithm() { return digest_internal::Sha256Algorithm(); }

// Gives 0 to 15 for a hex digit in either case and -1 for any other character, which HexDecode
// takes as a refusal.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace digest_internal {

// Fetched on the first call and kept for the life of the process. A failed fetch is kept as null,
// which New and OfBytes turn into an exception.
const EVP_MD* Md5Algorithm() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md;
}

const EVP_MD* Sha256Algorithm() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

EVP_MD_CTX* New(const EVP_MD* md, const char* name) {
  EVP_MD_CTX* ctx = md ? EVP_MD_CTX_new() : nullptr;
  if (!ctx) throw std::runtime_error(std::string(name) + " is not available from OpenSSL");
  Restart(ctx, md, name);
  return ctx;
}

void Free(EVP_MD_CTX* ctx) { EVP_MD_CTX_free(ctx); }

void Restart(EVP_MD_CTX* ctx, const EVP_MD* md, const char* name) {
  if (EVP_DigestInit_ex(ctx, md, nullptr) != 1)
    throw std::runtime_error(std::string("EVP_DigestInit_ex(") + name + ") failed");
}

void Update(EVP_MD_CTX* ctx, const void* data, std::size_t size) {
  // An empty piece changes nothing, and returning here keeps its possibly null pointer from
  // OpenSSL.
  if (size == 0) return;
  if (EVP_DigestUpdate(ctx, data, size) != 1) throw std::runtime_error("EVP_DigestUpdate failed");
}

std::string Final(EVP_MD_CTX* ctx, const EVP_MD* md, const char* name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &n) != 1)
    throw std::runtime_error("EVP_DigestFinal_ex failed");
  // A finished context takes no more data until it is initialised again, so this is what lets one
  // object hash several inputs.
  Restart(ctx, md, name);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest), n));
}

std::string OfBytes(const EVP_MD* md, const char* name, const void* data, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!md || EVP_Digest(data, size, digest, &n, md, nullptr) != 1)
    throw std::runtime_error(std::string("EVP_Digest(") + name + ") failed");
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest), n));
}

}  // namespace digest_internal

Sha256::Sha256() : ctx_(digest_internal::New(Algorithm(), kName)) {}
Sha256::~Sha256() { digest_internal::Free(ctx_); }
void Sha256::Update(const void* data, std::size_t size) {
  digest_internal::Update(ctx_, data, size);
}
std::string Sha256::Final() { return digest_internal::Final(ctx_, Algorithm(), kName); }

std::string Sha256::OfBytes(std::string_view bytes) {
  return digest_internal::OfBytes(Algorithm(), kName, bytes.data(), bytes.size());
}

std::string HexEncode(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Made unsigned first, since a negative char would give a negative index. 0xAF splits into 10
    // and 15, written "af".
    auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = digits[b >> 4];
    out[2 * i + 1] = digits[b & 0xF];
  }
  return out;
}

std::optional<std::string> HexDecode(std::string_view hex) {
  // An odd length cannot be whole bytes. Empty input passes and gives an empty string.
  if (hex.size() % 2) return std::nullopt;
  std::string out(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "4a" this is 4 * 16 + 10 = 74, the letter J.
    out[i] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace sprout::engine
