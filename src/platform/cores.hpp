#pragma once
// How many processors this process may run on.

namespace kelv::platform {

// The processors the process's affinity allows (a taskset or a container's
// share, not the whole machine); at least 1.
unsigned cores_available();

}  // namespace kelv::platform
