#include "platform/cores.hpp"

#include <windows.h>

#include <bit>
#include <thread>

namespace kelv::platform {

unsigned cores_available() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // The mask covers the process's processor group, as its threads do.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
    const unsigned all = std::thread::hardware_concurrency();
    return all > 0 ? all : 1;
}

}  // namespace kelv::platform
