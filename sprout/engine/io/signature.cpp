/*
 * Makes, converts and uses Ed25519 keys through OpenSSL. PEM input passes through ReadKey and raw
 * input through RawPublicKey; both give an owning Key that is null when the input is unusable.
 * Verify and VerifyRaw differ in how they get that key and then share VerifyWith. Signing and
 * verifying create a context per call, so no state is shared between calls.
 */
#include "sprout/engine/io/signature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace sprout::engine::signature {

namespace {
// One deleter for four OpenSSL handle types: overload resolution picks the matching free function,
// and the early returns below need no cleanup code.
struct Free {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  void operator()(BIO* b) const { BIO_free(b); }
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;

// ERR_get_error takes the oldest entry of the thread's OpenSSL queue; zero means the queue is
// empty, and then the text is `what` alone.
void Fail(std::string* error, const std::string& what) {
  if (!error) return;
  unsigned long e = ERR_get_error();
  char buf[256] = {0};
  if (e) ERR_error_string_n(e, buf, sizeof buf);
  *error = e ? what + ": " + buf : what;
  ERR_clear_error();
}

Key ReadKey(std::string_view pem, bool isPrivate) {
  // The memory BIO reads the caller's bytes in place, so `pem` must stay alive until parsing is
  // over.
  std::unique_ptr<BIO, Free> bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
  if (!bio) return nullptr;
  EVP_PKEY* k = isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                          : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  Key key(k);
  // PEM parsing also accepts other key types, such as RSA; a well-formed key of another type is
  // freed here and reported as null.
  if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
  return key;
}

std::string WritePem(EVP_PKEY* k, bool isPrivate) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  // With no cipher given, the private key is written unencrypted.
  int ok = isPrivate ? PEM_write_bio_PrivateKey(bio.get(), k, nullptr, nullptr, 0, nullptr, nullptr)
                     : PEM_write_bio_PUBKEY(bio.get(), k);
  if (!ok) return {};
  char* data = nullptr;
  // `data` points into memory the BIO owns, so the bytes are copied out before `bio` is freed.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, size_t(n));
}
}  // namespace

std::optional<KeyPair> GenerateEd25519(std::string* error) {
  std::unique_ptr<EVP_PKEY_CTX, Free> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_keygen(ctx.get(), &raw) <= 0) {
    Fail(error, "key generation failed");
    return std::nullopt;
  }
  Key key(raw);
  return KeyPair{WritePem(key.get(), true), WritePem(key.get(), false)};
}

std::optional<std::string> Sign(std::string_view privatePem, std::string_view message,
                                std::string* error) {
  Key key = ReadKey(privatePem, true);
  if (!key) {
    Fail(error, "not an Ed25519 private key");
    return std::nullopt;
  }
  std::unique_ptr<EVP_MD_CTX, Free> ctx(EVP_MD_CTX_new());
  std::string sig(64, '\0');
  size_t len = sig.size();
  // Ed25519 does its own hashing, so the digest argument is null and the message goes through the
  // one-shot call. `len` enters as the buffer's capacity and leaves as the bytes written.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) <= 0 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) <= 0) {
    Fail(error, "signing failed");
    return std::nullopt;
  }
  sig.resize(len);
  return sig;
}

namespace {

Key RawPublicKey(std::string_view raw32) {
  if (raw32.size() != 32) return nullptr;
  return Key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(raw32.data()),
                                         raw32.size()));
}

bool VerifyWith(EVP_PKEY* key, std::string_view message, std::string_view sig, std::string* error) {
  if (!key) {
    Fail(error, "not an Ed25519 public key");
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, Free> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) <= 0) {
    Fail(error, "verification setup failed");
    return false;
  }
  int ok =
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // Zero means a mismatch and a negative value another error; comparing with 1 refuses both.
  if (ok != 1) {
    Fail(error, "signature does not match");
    return false;
  }
  return true;
}

}  // namespace

bool Verify(std::string_view publicPem, std::string_view message, std::string_view sig,
            std::string* error) {
  // The temporary Key lives until the end of the full expression, so the pointer stays valid
  // throughout VerifyWith, which also handles null.
  return VerifyWith(ReadKey(publicPem, false).get(), message, sig, error);
}

bool VerifyRaw(std::string_view raw32, std::string_view message, std::string_view sig,
               std::string* error) {
  return VerifyWith(RawPublicKey(raw32).get(), message, sig, error);
}

std::optional<std::string> PublicFromPrivate(std::string_view privatePem, std::string* error) {
  Key key = ReadKey(privatePem, true);
  if (!key) {
    Fail(error, "not an Ed25519 private key");
    return std::nullopt;
  }
  return WritePem(key.get(), false);
}

std::optional<std::string> RawPublicFromPem(std::string_view publicPem, std::string* error) {
  Key key = ReadKey(publicPem, false);
  std::string raw(32, '\0');
  size_t len = raw.size();
  if (!key ||
      EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &len) <=
          0 ||
      len != 32) {
    Fail(error, "not an Ed25519 public key");
    return std::nullopt;
  }
  return raw;
}

std::optional<std::string> PemFromRawPublic(std::string_view raw32, std::string* error) {
  // RawPublicKey would refuse this length too; testing it first gives the caller a more exact
  // message.
  if (raw32.size() != 32) {
    Fail(error, "an Ed25519 public key is 32 bytes");
    return std::nullopt;
  }
  Key key = RawPublicKey(raw32);
  if (!key) {
    Fail(error, "not an Ed25519 public key");
    return std::nullopt;
  }
  return WritePem(key.get(), false);
}

}  // namespace sprout::engine::signature
