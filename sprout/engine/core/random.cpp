/*
 * Draws numbers from one process-wide Mersenne Twister, which is reached through S() and used
 * under its mutex. NextLocked seeds it from std::random_device when nothing has seeded it yet. A
 * World reset only clears the seeded flag, so the cost of reseeding falls on the next draw.
 */
#include "sprout/engine/core/random.h"

#include <mutex>
#include <random>

#include "sprout/engine/core/object.h"

namespace sprout::engine {

namespace {

struct State {
  std::mutex mu;
  std::mt19937 gen;
  bool seeded = false;
};

State& S() {
  static State* s = [] {
    static State storage;
    World::OnReset([] {
      std::lock_guard<std::mutex> lock(storage.mu);
      storage.seeded = false;
    });
    return &storage;
  }();
  return *s;
}

std::uint32_t NextLocked(State& s) {
  if (!s.seeded) {
    std::random_device rd;
    s.gen.seed(rd());
    s.seeded = true;
  }
  return std::uint32_t(s.gen());
}

}  // namespace

void Random::InitState(std::uint32_t seed) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.gen.seed(seed);
  s.seeded = true;
}

int Random::Range(int minInclusive, int maxExclusive) {
  if (maxExclusive <= minInclusive) return minInclusive;
  // Widened first because the difference can exceed int: INT32_MIN to INT32_MAX gives 4294967295.
  const std::uint64_t span = std::uint64_t(std::int64_t(maxExclusive) - std::int64_t(minInclusive));
  // Rejection keeps every value equally likely: draws in the incomplete last block of the 2^32
  // range would favour the low values.
  const std::uint64_t limit = (std::uint64_t(1) << 32) / span * span;
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  std::uint64_t x;
  // With a span of 3 the limit is 4294967295, so just that one draw is thrown away and repeated.
  do x = NextLocked(s);
  while (x >= limit);
  return int(std::int64_t(minInclusive) + std::int64_t(x % span));
}

float Random::value() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return float(double(NextLocked(s)) / 4294967295.0);
}

float Random::Range(float minInclusive, float maxInclusive) {
  if (maxInclusive < minInclusive) std::swap(minInclusive, maxInclusive);
  // value() takes the lock itself, so it must not be held here: std::mutex is not recursive.
  return minInclusive + (maxInclusive - minInclusive) * value();
}

}  // namespace sprout::engine
