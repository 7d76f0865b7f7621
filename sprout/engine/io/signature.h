// Ed25519 detached signatures (OpenSSL 3). Keys are PEM text: PKCS#8 private keys and
// SubjectPublicKeyInfo public keys, as `openssl genpkey -algorithm ed25519` writes them.
// All functions are thread-safe and never throw; failures return false / nullopt with a reason.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine::signature {

struct KeyPair {
  std::string privatePem;
  std::string publicPem;
};

std::optional<KeyPair> GenerateEd25519(std::string* error = nullptr);
// The 64-byte signature of `message`, or nullopt when the key is not an Ed25519 private key.
std::optional<std::string> Sign(std::string_view privatePem, std::string_view message,
                                std::string* error = nullptr);
// True only when `sig` is a valid signature of `message` under the Ed25519 public key.
bool Verify(std::string_view publicPem, std::string_view message, std::string_view sig,
            std::string* error = nullptr);
// The same with the raw 32-byte public key (no PEM decoding: the cheap form for key listings).
bool VerifyRaw(std::string_view raw32, std::string_view message, std::string_view sig,
               std::string* error = nullptr);
// The public key of a private key, as PEM.
std::optional<std::string> PublicFromPrivate(std::string_view privatePem,
                                             std::string* error = nullptr);
// The raw 32-byte Ed25519 public key inside a PEM public key, and back (the form key listings
// in signed metadata carry, as hex).
std::optional<std::string> RawPublicFromPem(std::string_view publicPem,
                                            std::string* error = nullptr);
std::optional<std::string> PemFromRawPublic(std::string_view raw32, std::string* error = nullptr);

}  // namespace sprout::engine::signature

SPROUT_API_END
