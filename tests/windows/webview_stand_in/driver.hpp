// The stand-in runtime's link to a test: a TCP connection to the port in
// KELV_WEBVIEW_DRIVER (on loopback, inside the test's namespace), one JSON
// object per line each way. Commands from the test run on the thread that
// created the environment, through its message loop, like the runtime's own
// events; events to the test may be sent from any thread.
#pragma once

#include <functional>

#include <windows.h>

#include <nlohmann/json.hpp>

namespace stand_in {

// Makes the calling thread the runtime's thread: the one its objects accept
// calls on, and the one posted work runs on. Connects to the driver if one
// is named; commands from it go to on_command.
void runtime_start(std::function<void(const nlohmann::json&)> on_command);

bool driver_attached();
void driver_send(const nlohmann::json& event);

// Runs work later on the runtime's thread, from its message loop.
void post_to_runtime(std::function<void()> work);

// Whether the caller is on the runtime's thread; if not, the call is logged
// to the driver as a violation of the threading rule.
bool on_runtime_thread(const char* member);

}  // namespace stand_in
