// EventWithInt: an event with one 32-bit integer argument that scene wiring can fill (the
// more-games button raises one with the index of the icon clicked). It adds nothing to the
// engine's one-argument event.
#pragma once

#include <cstdint>

#include "sprout/engine/core/event.h"
#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout {

class EventWithInt : public engine::Event<std::int32_t> {};

}  // namespace sprout

SPROUT_API_END
