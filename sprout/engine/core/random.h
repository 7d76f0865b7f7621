// The engine's random source: one seedable generator for choices the game makes at random (which
// of several equal promotions to show, a jitter).
//
//   int pick = engine::Random::Range(0, count);   // 0 .. count-1, uniform
//
// Seeded from the operating system's entropy at first use and after each World reset, so runs
// differ; InitState(seed) makes the sequence that follows repeatable (tests, a recorded demo).
// The sequence for a seed is the same on every platform and standard library: the generator is
// a 32-bit Mersenne Twister and the range reduction is this file's own.
// Thread-safe (one lock); main-thread code is the usual caller.
#pragma once

#include <cstdint>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class Random {
 public:
  // Restarts the sequence from `seed`.
  static void InitState(std::uint32_t seed);
  // A whole number in [minInclusive, maxExclusive), every value equally likely. An empty range
  // (max <= min) gives minInclusive.
  static int Range(int minInclusive, int maxExclusive);
  // A float in [minInclusive, maxInclusive]; swapped bounds are put in order.
  static float Range(float minInclusive, float maxInclusive);
  // A float in [0, 1].
  static float value();
};

}  // namespace sprout::engine

SPROUT_API_END
