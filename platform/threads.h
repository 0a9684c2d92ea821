// How many threads a parallel loop uses.
#pragma once

namespace platform {

// Threads to use when `requested` are asked for: 0 (or less) means the
// default, which is the number of CPUs this process may run on (its affinity
// mask, as a batch system's CPU binding sets it), unless setDefaultWorkerCount
// lowered it; at least one.
int workerCount(int requested = 0);

// Sets the default of workerCount (n > 0), e.g. to the CPUs a batch system
// granted the task; 0 restores the CPUs of the affinity mask.
void setDefaultWorkerCount(int n);

}  // namespace platform
