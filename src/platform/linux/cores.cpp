/*
 * Counts the CPUs this process may run on, never giving 0.
 */
#include "platform/cores.hpp"

#include <sched.h>

#include <thread>

namespace kelv::platform {

unsigned cores_available() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Pinned to 2 of 16 CPUs, the process gets 2.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        if (const int count = CPU_COUNT(&allowed); count > 0) return static_cast<unsigned>(count);
    const unsigned all = std::thread::hardware_concurrency();
    return all > 0 ? all : 1;
}

}  // namespace kelv::platform
