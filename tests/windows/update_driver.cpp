// Runs the self-update as kelv.exe does, with the real Windows system (the
// program search, hidden children, cmd.exe), except that the first delay is
// only recorded and the exit request ends this process. It holds the
// single-instance guard meanwhile, as a running Kelv does, so the installer
// has to wait for it. Each step it sees goes to update_log.txt beside it; the
// hand-over starts it again afterwards, and that run logs too.

#include <windows.h>

#include <chrono>
#include <fstream>
#include <string>

#include "lib/config.hpp"
#include "platform/app_paths.hpp"
#include "window/windows/update_system.hpp"
#include "platform/windows/wide.hpp"
#include "update/update.hpp"

namespace {

void log(const std::string& line) {
    const auto program = kelv::platform::program_path();
    if (!program) return;
    std::ofstream(program->parent_path() / "update_log.txt", std::ios::app) << line << "\n";
}

const char* end_name(kelv::UpdateEnd end) {
    switch (end) {
        case kelv::UpdateEnd::no_manifest: return "no_manifest";
        case kelv::UpdateEnd::not_newer: return "not_newer";
        case kelv::UpdateEnd::not_signed: return "not_signed";
        case kelv::UpdateEnd::tried_recently: return "tried_recently";
        case kelv::UpdateEnd::download_failed: return "download_failed";
        case kelv::UpdateEnd::wrong_size: return "wrong_size";
        case kelv::UpdateEnd::wrong_digest: return "wrong_digest";
        case kelv::UpdateEnd::no_program_path: return "no_program_path";
        case kelv::UpdateEnd::no_hand_over: return "no_hand_over";
        case kelv::UpdateEnd::handed_over: return "handed_over";
    }
    return "?";
}

}  // namespace

int main() {
    const std::wstring guard_name = L"Local\\" + kelv::platform::to_wide(kelv::app_identifier());
    const HANDLE guard = ::CreateMutexW(nullptr, TRUE, guard_name.c_str());
    // The run before this one (an earlier case's) may still be ending on a
    // busy machine, its guard not yet released: it is waited for, as the
    // installer waits, rather than taken for another instance.
    const auto waited = [guard] {
        const DWORD outcome = ::WaitForSingleObject(guard, 30000);
        return outcome == WAIT_OBJECT_0 || outcome == WAIT_ABANDONED;
    };
    const bool free = guard && (::GetLastError() != ERROR_ALREADY_EXISTS || waited());
    if (!free) {
        log("guard taken");
        return 1;
    }
    ::SetEnvironmentVariableW(L"NoDefaultCurrentDirectoryInExePath", L"1");
    kelv::UpdateSystem system = kelv::window::windows_update_system(nullptr);
    system.sleep = [](std::chrono::milliseconds pause) {
        log("sleep " + std::to_string(pause.count()));
        if (pause < kelv::kUpdateFirstDelay) ::Sleep(static_cast<DWORD>(pause.count()));
    };
    system.request_exit = [] {
        log("exit requested");
        ::ExitProcess(0);
    };
    const kelv::UpdateEnd end = kelv::update_run(system, kelv::version_text(kelv::kPackageVersion), kelv::service_host(),
                                                kelv::update_key());
    log(std::string("end ") + end_name(end));
    return 0;
}
