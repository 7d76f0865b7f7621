#include "sprout/engine/io/signature.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(PublicFromPrivate(pair->privatePem), pair->publicPem);

  std::string tampered = msg;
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

}  // namespace
}  // namespace sprout::engine::signature
