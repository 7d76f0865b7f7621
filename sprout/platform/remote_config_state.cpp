/*
 * Hands out the one RemoteConfigState, which WorldSingleton creates and holds.
 */
#include "sprout/platform/remote_config_state.h"

#include "sprout/common/world_singleton.h"

namespace sprout {

RemoteConfigState& RemoteConfigState::Shared() { return WorldSingleton<RemoteConfigState>(); }

}  // namespace sprout
