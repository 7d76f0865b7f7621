/*
 * Runs the signature functions end to end. Generated pairs cover agreement between the functions
 * and the refusals, while a published vector ties the raw and PEM key forms to known bytes.
 */
#include "sprout/engine/io/signature.h"

#include <gtest/gtest.h>

#include "sprout/engine/io/sha256.h"

namespace sprout::engine::signature {
namespace {

TEST(SignatureTest, SignedBytesVerifyAndAnyChangeFails) {
  auto pair = GenerateEd25519();
  ASSERT_TRUE(pair);
  auto other = GenerateEd25519();
  ASSERT_TRUE(other);
  std::string msg = "module bytes";
  auto sig = Sign(pair->privatePem, msg);
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->size(), 64u);
  EXPECT_TRUE(Verify(pair->publicPem, msg, *sig));
  // The public half is derived from the private key and encoded the same way both times, so the
  // PEM texts can be compared directly.
  EXPECT_EQ(PublicFromPrivate(pair->privatePem), pair->publicPem);

  std::string tampered = msg;
  // Flipping one bit keeps the length, so the refusal has to come from the signature check and not
  // from a size test.
  tampered[0] ^= 1;
  std::string badSig = *sig;
  badSig[10] ^= 1;
  std::string error;
  EXPECT_FALSE(Verify(pair->publicPem, tampered, *sig, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(Verify(pair->publicPem, msg, badSig));
  EXPECT_FALSE(Verify(other->publicPem, msg, *sig));
  EXPECT_FALSE(Verify(pair->publicPem, msg, ""));
  EXPECT_FALSE(Verify("not a key", msg, *sig));
  EXPECT_FALSE(Sign(pair->publicPem, msg));  // a public key cannot sign
}

// The first Ed25519 vector of RFC 8032: a raw key from a listing verifies its signature.
TEST(SignatureTest, RawPublicKeyRoundTripsAndVerifiesAKnownVector) {
  auto raw = HexDecode("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  auto sig = HexDecode(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
      "b46bd25bf5f0595bbe24655141438e7a100b");
  ASSERT_TRUE(raw && sig);
  auto pem = PemFromRawPublic(*raw);
  ASSERT_TRUE(pem);
  EXPECT_TRUE(Verify(*pem, "", *sig));
  EXPECT_TRUE(VerifyRaw(*raw, "", *sig));
  EXPECT_FALSE(VerifyRaw(*raw, "x", *sig));
  // Without its first byte the key has 31 bytes; RawPublicKey returns null and VerifyWith reports
  // failure.
  EXPECT_FALSE(VerifyRaw(raw->substr(1), "", *sig));
  EXPECT_EQ(RawPublicFromPem(*pem), raw);

  auto pair = GenerateEd25519();
  ASSERT_TRUE(pair);
  auto mine = RawPublicFromPem(pair->publicPem);
  ASSERT_TRUE(mine);
  EXPECT_EQ(PemFromRawPublic(*mine), pair->publicPem);
  EXPECT_FALSE(PemFromRawPublic(raw->substr(1)));
  // A private key's PEM block has another label than the public reader looks for, so no key is
  // found.
  EXPECT_FALSE(RawPublicFromPem(pair->privatePem));
}

}  // namespace
}  // namespace sprout::engine::signature
