// What the MD5 and SHA-256 digests (engine/io/md5.cpp, sha256.cpp) share on top of OpenSSL's EVP
// interface: one context per object, hex output, a clear exception when OpenSSL fails. Not
// installed.
#pragma once

#include <cstddef>
#include <string>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

struct evp_md_st;      // OpenSSL's EVP_MD
struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace sprout::engine::digest_internal {

// The algorithms, fetched once: EVP_MD_fetch looks them up in the provider tables, which is too
// slow to repeat per digest. Shared read-only between threads; null when OpenSSL lacks one.
const ::evp_md_st* Md5Algorithm();
const ::evp_md_st* Sha256Algorithm();

// A context started on `md` (`name` is for the exception when OpenSSL says no).
::evp_md_ctx_st* New(const ::evp_md_st* md, const char* name);
void Free(::evp_md_ctx_st* ctx);
void Restart(::evp_md_ctx_st* ctx, const ::evp_md_st* md, const char* name);
void Update(::evp_md_ctx_st* ctx, const void* data, std::size_t size);
// The hex digest of everything given since the last start; the context starts over.
std::string Final(::evp_md_ctx_st* ctx, const ::evp_md_st* md, const char* name);
std::string OfBytes(const ::evp_md_st* md, const char* name, const void* data, std::size_t size);

}  // namespace sprout::engine::digest_internal

SPROUT_API_END
