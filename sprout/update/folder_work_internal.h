// Work on many files split by folder across the pool's workers, for the swap: each folder's
// files are handled by one worker in order, folders run side by side (renames in different
// folders do not contend for a folder's lock).
//
// The calling thread takes part and, alone, can finish everything: the helpers are jobs on a
// bounded lane of the shared pool and wait for nothing, so a caller that is itself a pool job
// (the swap on its lane, or an embedder with one thread) never waits for a job queued behind it.
// It waits only for helpers already running, and helpers that start later find nothing to do.
//
// Threads: blocking; any thread that is not the frame loop's.
#pragma once

#include <cstddef>
#include <functional>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/status.h"

SPROUT_API_BEGIN

namespace sprout::update_journal {

// Runs work(g) for every g in [0, groups), each once, on up to the lane's width of threads
// (`serial`: on the calling thread alone, in order). The first failure stops the groups not yet
// started and is returned (the others that ran keep their effect); an exception escaping work()
// does the same and is rethrown here once no helper runs any more.
engine::Status ForEachGroup(std::size_t groups,
                            const std::function<engine::Status(std::size_t)>& work, bool serial);

}  // namespace sprout::update_journal

SPROUT_API_END
