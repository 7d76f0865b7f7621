/*
 * Checks that a seed repeats its sequence, that integer ranges are half-open and roughly uniform,
 * and that empty, very wide and swapped bounds give results inside the promised range.
 */
#include "sprout/engine/core/random.h"

#include <gtest/gtest.h>

#include <vector>

namespace sprout::engine {
namespace {

TEST(RandomTest, ASeedRepeatsItsSequence) {
  auto draw = [] {
    std::vector<int> v;
    for (int i = 0; i < 50; ++i) v.push_back(Random::Range(0, 1000));
    return v;
  };
  Random::InitState(1234);
  auto a = draw();
  Random::InitState(1234);
  EXPECT_EQ(draw(), a);
  Random::InitState(1235);
  EXPECT_NE(draw(), a);
}

TEST(RandomTest, RangeStaysInsideAndReachesEveryValue) {
  Random::InitState(7);
  int seen[3] = {0, 0, 0};
  for (int i = 0; i < 3000; ++i) {
    int r = Random::Range(-1, 2);
    ASSERT_GE(r, -1);
    ASSERT_LT(r, 2);
    ++seen[r + 1];
  }
  // A fair draw gives about 1000 of each value, so 850 leaves wide room, and the fixed seed makes
  // the counts the same on each run.
  for (int n : seen) EXPECT_GT(n, 850) << "far from uniform";
}

TEST(RandomTest, EmptyAndExtremeRanges) {
  EXPECT_EQ(Random::Range(5, 5), 5);
  EXPECT_EQ(Random::Range(5, 2), 5);
  for (int i = 0; i < 100; ++i) {
    int r = Random::Range(INT32_MIN, INT32_MAX);
    EXPECT_LT(r, INT32_MAX);
  }
  for (int i = 0; i < 100; ++i) {
    float f = Random::Range(2.0f, 1.0f);
    EXPECT_GE(f, 1.0f);
    EXPECT_LE(f, 2.0f);
  }
}

}  // namespace
}  // namespace sprout::engine
