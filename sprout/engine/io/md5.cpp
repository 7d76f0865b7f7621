#include "sprout/engine/io/md5.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "sprout/engine/io/files.h"
#include "sprout/engine/io/sha256.h"

namespace sprout::engine {

namespace {

// Fetched once: EVP_MD_fetch looks the algorithm up in the provider tables, which is too slow
// to repeat per digest. The fetched object is shared read-only between threads.
EVP_MD* Algorithm() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md;
}

std::string Hex(const unsigned char* d, unsigned int n) {
  return HexEncode(std::string_view(reinterpret_cast<const char*>(d), n));
}

}  // namespace

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || !Algorithm()) throw std::runtime_error("MD5 is not available from OpenSSL");
  Restart();
}

Md5::~Md5() { EVP_MD_CTX_free(ctx_); }

void Md5::Restart() {
  if (EVP_DigestInit_ex(ctx_, Algorithm(), nullptr) != 1)
    throw std::runtime_error("EVP_DigestInit_ex(MD5) failed");
}

void Md5::Update(const void* data, std::size_t size) {
  if (size == 0) return;
  if (EVP_DigestUpdate(ctx_, data, size) != 1) throw std::runtime_error("EVP_DigestUpdate failed");
}

std::string Md5::Final() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx_, digest, &n) != 1)
    throw std::runtime_error("EVP_DigestFinal_ex failed");
  Restart();
  return Hex(digest, n);
}

std::string Md5::OfBytes(const void* data, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!Algorithm() || EVP_Digest(data, size, digest, &n, Algorithm(), nullptr) != 1)
    throw std::runtime_error("EVP_Digest(MD5) failed");
  return Hex(digest, n);
}

std::optional<std::string> Md5::OfFile(const std::filesystem::path& path) {
  Md5 md5;
  if (!ReadFileChunks(path, {}, [&md5](const char* data, std::size_t n) { md5.Update(data, n); }))
    return std::nullopt;
  return md5.Final();
}

}  // namespace sprout::engine
