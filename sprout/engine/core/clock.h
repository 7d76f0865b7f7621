// Wall-clock time for the system: milliseconds since 1970 (UTC) from the system clock.
//
// Tests replace the source with SetForTest; World::Reset restores the system clock. Now() may be
// called from any thread.
#pragma once

#include <cstdint>
#include <functional>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class Clock {
 public:
  // Milliseconds since 1970-01-01 00:00:00 UTC.
  static std::int64_t Now();
  // Replaces the time source (an empty function restores the system clock).
  static void SetForTest(std::function<std::int64_t()> now);
};

}  // namespace sprout::engine

SPROUT_API_END
