#include "sprout/engine/io/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace sprout::engine {

namespace {

// Fetched once: the provider lookup is too slow to repeat per digest.
EVP_MD* Algorithm() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || !Algorithm()) throw std::runtime_error("SHA-256 is not available from OpenSSL");
  Restart();
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::Restart() {
  if (EVP_DigestInit_ex(ctx_, Algorithm(), nullptr) != 1)
    throw std::runtime_error("EVP_DigestInit_ex(SHA256) failed");
}

void Sha256::Update(const void* data, std::size_t size) {
  if (size == 0) return;
  if (EVP_DigestUpdate(ctx_, data, size) != 1) throw std::runtime_error("EVP_DigestUpdate failed");
}

std::string Sha256::Final() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx_, digest, &n) != 1)
    throw std::runtime_error("EVP_DigestFinal_ex failed");
  Restart();
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest), n));
}

std::string Sha256::OfBytes(std::string_view bytes) {
  Sha256 h;
  h.Update(bytes);
  return h.Final();
}

std::string HexEncode(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = digits[b >> 4];
    out[2 * i + 1] = digits[b & 0xF];
  }
  return out;
}

std::optional<std::string> HexDecode(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace sprout::engine
