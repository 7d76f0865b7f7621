/*
 * Computes MD5 digests by handing each step to the shared digest_internal functions, along with
 * the MD5 algorithm and its name for error messages; OfFile feeds a file's chunks through one such
 * object.
 */
#include "sprout/engine/io/md5.h"

#include <openssl/evp.h>

#include "sprout/engine/io/digest_internal.h"
#include "sprout/engine/io/files.h"

namespace sprout::engine {

namespace {
constexpr const char* kName = "MD5";
const EVP_MD* Algorithm() { return digest_internal::Md5Algorithm(); }
}  // namespace

Md5::Md5() : ctx_(digest_internal::New(Algorithm(), kName)) {}
Md5::~Md5() { digest_internal::Free(ctx_); }
void Md5::Restart() { digest_internal::Restart(ctx_, Algorithm(), kName); }
void Md5::Update(const void* data, std::size_t size) { digest_internal::Update(ctx_, data, size); }
std::string Md5::Final() { return digest_internal::Final(ctx_, Algorithm(), kName); }

std::string Md5::OfBytes(const void* data, std::size_t size) {
  return digest_internal::OfBytes(Algorithm(), kName, data, size);
}

std::optional<std::string> Md5::OfFile(const std::filesystem::path& path) {
  Md5 md5;
  // A failed read gives nullopt, and whatever was hashed up to then goes away with the local
  // object.
  if (!ReadFileChunks(path, {}, [&md5](const char* data, std::size_t n) { md5.Update(data, n); }))
    return std::nullopt;
  return md5.Final();
}

}  // namespace sprout::engine
