// Holds the single-instance guard as a running Kelv would, until its
// standard input ends: the window's second-start path can then be tried
// under wine, which has no WebView2 runtime to run a first instance with.

#include <cstdio>
#include <string>

#include <windows.h>

#include "lib/config.hpp"
#include "platform/windows/wide.hpp"

int main() {
    const std::wstring name = L"Local\\" + kelv::platform::to_wide(kelv::app_identifier());
    const HANDLE guard = ::CreateMutexW(nullptr, TRUE, name.c_str());
    if (!guard || ::GetLastError() == ERROR_ALREADY_EXISTS) return 1;
    std::puts("held");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    ::CloseHandle(guard);
    return 0;
}
