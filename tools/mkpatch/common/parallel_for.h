// The builder's one way to use the machine's cores.
#pragma once

#include <cstddef>
#include <functional>

// Runs work(k) for k = 0 .. count - 1 on up to as many threads as the machine has cores,
// each k exactly once, in no particular order. Without `tick` the calling thread works
// too; with it, the calling thread only calls tick() about every 100 ms until the work is
// done, so progress is reported from the caller's thread alone. The first exception thrown
// by a work item stops the items not yet started and is rethrown here once every thread
// has stopped.
void ParallelFor(size_t count, const std::function<void(size_t)>& work, const std::function<void()>& tick = {});
