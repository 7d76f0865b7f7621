/*
 * Hands out the one RemoteConfigState that WorldSingleton keeps.
 */
#include "platform/remote_config_state.h"

#include "common/world_singleton.h"

namespace sprout {

RemoteConfigState& RemoteConfigState::Shared() { return WorldSingleton<RemoteConfigState>(); }

}  // namespace sprout
