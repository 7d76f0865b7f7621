/*
 * Checks that Clock::Now() tracks the system clock, follows a function installed over it, and goes
 * back to the system clock after World::Reset().
 */
#include "sprout/engine/core/clock.h"

#include <gtest/gtest.h>

#include <chrono>

#include "sprout/engine/core/object.h"

namespace sprout::engine {
namespace {

std::int64_t SystemMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST(ClockTest, FollowsTheSystemClockUntilReplaced) {
  std::int64_t before = SystemMs();
  std::int64_t now = Clock::Now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, SystemMs());

  std::int64_t fake = 1700000000123;
  // Captures `fake` by reference, so adding 5000 below moves the clock without a second
  // SetForTest.
  Clock::SetForTest([&] { return fake; });
  EXPECT_EQ(Clock::Now(), 1700000000123);
  fake += 5000;
  EXPECT_EQ(Clock::Now(), 1700000005123);

  World::Reset();  // each test starts on the system clock
  EXPECT_GE(Clock::Now(), before);
  EXPECT_NE(Clock::Now(), fake);
}

}  // namespace
}  // namespace sprout::engine
