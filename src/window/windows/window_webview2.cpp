// The desktop shell on Windows: one instance per user session (a named mutex
// in the session's namespace), a Win32 window "Kelv" with one WebView2
// controller filling it, and the packaged start page served from the program
// itself. WebView2Loader.dll is loaded from the program's own folder at run
// time, so a machine without it (or without the WebView2 runtime) gets the
// start-up failure, not a loader dialog.

#include "window/window.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <windows.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include "WebView2.h"

#include "lib/config.hpp"
#include "lib/text.hpp"
#include "platform/app_paths.hpp"
#include "platform/console.hpp"
#include "platform/os_error.hpp"
#include "shell/app_window.hpp"
#include "window/windows/fullscreen_geometry.hpp"
#include "window/windows/update_system.hpp"
#include "window/windows/web_message.hpp"
#include "platform/windows/wide.hpp"
#include "shell/bridge.hpp"
#include "shell/commands.hpp"
#include "shell/message_queue.hpp"
#include "shell/preferences.hpp"

namespace kelv {
extern const unsigned char kStartPageBrotli[];
extern const std::size_t kStartPageBrotli_size;
extern const unsigned char kBridgeRelayWebView2[];
extern const std::size_t kBridgeRelayWebView2_size;
}  // namespace kelv

namespace kelv {

struct AppWindow {
    HWND window = nullptr;
    Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller;
    Microsoft::WRL::ComPtr<ICoreWebView2> view;
    bool fullscreen = false;
    // Where the window was before fullscreen, to go back there.
    WINDOWPLACEMENT placement{};
    LONG_PTR style = 0;
};

}  // namespace kelv

namespace kelv::window {
namespace {

using Microsoft::WRL::ComPtr;

constexpr int kStartupFailure = 101;
constexpr UINT kShowYourself = WM_APP + 1;  // from a second start
constexpr UINT kAnswerReady = WM_APP + 2;   // lParam: a PendingAnswer
constexpr UINT kMessagesReady = WM_APP + 3;  // Shell::messages has some
constexpr int kWindowIcon = 32512;
const std::wstring kStartPageUri(kPackagedPageUri);

std::wstring window_class() { return platform::to_wide("Kelv." + app_identifier()); }

// A COM callback object around a function, for WebView2's handler
// interfaces (which all have one Invoke).
template <class Interface, const IID& kIid, class... Args>
class Callback final : public Interface {
public:
    explicit Callback(std::function<HRESULT(Args...)> body) : body_(std::move(body)) {}
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIid)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return body_(args...); }

private:
    std::atomic<ULONG> references_{1};
    std::function<HRESULT(Args...)> body_;
};

using EnvironmentCreated = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                    IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                    ICoreWebView2Environment*>;
using ControllerCreated = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                   IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                   ICoreWebView2Controller*>;
using ResourceRequested = Callback<ICoreWebView2WebResourceRequestedEventHandler,
                                   IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2WebResourceRequestedEventArgs*>;
using MessageReceived = Callback<ICoreWebView2WebMessageReceivedEventHandler,
                                 IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                 ICoreWebView2WebMessageReceivedEventArgs*>;
using ContentLoading = Callback<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler,
                                ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>;
using DownloadStarting = Callback<ICoreWebView2DownloadStartingEventHandler,
                                  IID_ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                                  ICoreWebView2DownloadStartingEventArgs*>;
using NewWindowRequested = Callback<ICoreWebView2NewWindowRequestedEventHandler,
                                    IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                    ICoreWebView2NewWindowRequestedEventArgs*>;

// A new callback object, held by the pointer that is returned (its count
// starts at one); the web view takes its own reference when it keeps one.
template <class Handler, class Body>
ComPtr<Handler> handler(Body body) {
    ComPtr<Handler> object;
    object.Attach(new Handler(std::move(body)));
    return object;
}

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

struct Shell {
    Runtime runtime;
    AppWindow main;
    ComPtr<ICoreWebView2Environment> environment;
    int exit_status = 0;
    // Counts the documents the view has started to show: an answer goes to
    // the document that called, or nowhere.
    unsigned long document = 0;
    // Messages of the calls that have more than one, and their answers, each
    // for its document (its number as text); taken on the window thread.
    MessageQueue messages;
    std::uint64_t message_calls = 0;  // window thread
};

// What a document's calls leave running is named after it.
std::string caller_of(unsigned long document) { return "document " + std::to_string(document); }

struct PendingAnswer {
    unsigned long document;
    std::string text;
};

Shell* the_shell = nullptr;  // the window procedure's way to it

// The only thing the program ever writes: to standard error, which a
// windowed program's user does not see; no dialog.
int fail(const std::string& reason) {
    platform::console_start();
    platform::console_write(platform::ConsoleStream::error, "ошибка запуска Kelv: " + reason + "\n");
    return kStartupFailure;
}

// The system's words for a COM result, and the result as Windows writes it.
std::string hresult_text(HRESULT result) {
    std::string text = platform::os_error_text(static_cast<int>(result));
    text.erase(text.rfind(" (os error "));
    char code[24];
    std::snprintf(code, sizeof code, " (0x%08lX)", static_cast<unsigned long>(result));
    return text + code;
}

void fit_view(AppWindow& window) {
    if (!window.controller) return;
    RECT bounds;
    ::GetClientRect(window.window, &bounds);
    window.controller->put_Bounds(bounds);
}

void show_yourself(HWND window) {
    // Each step may fail; none is reported.
    if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
    ::ShowWindow(window, SW_SHOW);
    ::SetForegroundWindow(window);
    ::SetFocus(window);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_SIZE:
            if (the_shell) fit_view(the_shell->main);
            return 0;
        case kShowYourself:
            show_yourself(window);
            return 0;
        case kAnswerReady: {
            std::unique_ptr<PendingAnswer> answer(reinterpret_cast<PendingAnswer*>(lparam));
            if (the_shell && the_shell->main.view && answer->document == the_shell->document)
                the_shell->main.view->PostWebMessageAsString(platform::to_wide(answer->text).c_str());
            return 0;
        }
        case kMessagesReady:
            while (the_shell) {
                auto next = the_shell->messages.take();
                if (!next) break;
                if (the_shell->main.view && next->to == std::to_string(the_shell->document))
                    the_shell->main.view->PostWebMessageAsString(platform::to_wide(next->text).c_str());
            }
            return 0;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

// The packaged page, as the program holds it: Brotli, which the web view
// decodes itself.
HRESULT serve_start_page(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<IStream> body;
    body.Attach(::SHCreateMemStream(kStartPageBrotli, static_cast<UINT>(kStartPageBrotli_size)));
    if (!body) return E_OUTOFMEMORY;
    ComPtr<ICoreWebView2WebResourceResponse> response;
    const HRESULT result = environment->CreateWebResourceResponse(
        body.Get(), 200, L"OK", L"Content-Type: text/html; charset=utf-8\r\nContent-Encoding: br",
        response.GetAddressOf());
    if (FAILED(result)) return result;
    return args->put_Response(response.Get());
}

std::wstring text_of(LPWSTR text) {
    std::wstring copy = text ? text : L"";
    ::CoTaskMemFree(text);
    return copy;
}

// One call from the page. The access rule decides on the document that sent
// it; the answer goes back to that document only.
HRESULT on_message(Shell& shell, ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR source = nullptr;
    LPWSTR message = nullptr;
    if (FAILED(args->get_Source(&source))) return S_OK;
    const std::string sender = platform::to_utf8(text_of(source));
    if (FAILED(args->TryGetWebMessageAsString(&message))) return S_OK;  // not a text: not a call
    const std::string page = web_message_page(sender);
    auto call = bridge_call_parse(platform::to_utf8(text_of(message)), page);
    if (!call) return S_OK;
    const HWND window = shell.main.window;
    CommandCall command{call->name, std::move(call->args), {}, &shell.main};
    command.caller = caller_of(shell.document);
    command.id = call->id;
    if (command_sends_messages(command.name)) {
        // Its messages and then its answer, in order, by one road.
        const auto queue = [&shell, window](std::optional<std::uint64_t> number, Delivery delivery) {
            const bool was_empty = number ? shell.messages.add_message(*number, std::move(delivery))
                                          : shell.messages.add_answer(std::move(delivery));
            if (was_empty) ::PostMessageW(window, kMessagesReady, 0, 0);
        };
        const std::string document = std::to_string(shell.document);
        command.reply = Reply([queue, document, id = call->id](CommandResult result) {
            queue(std::nullopt, Delivery{document, bridge_answer(id, result)});
        });
        command.messages = [queue, document, id = call->id, number = ++shell.message_calls](nlohmann::json value) {
            queue(number, Delivery{document, bridge_message(id, value)});
        };
    } else {
        command.reply = Reply([window, document = shell.document, id = call->id](CommandResult result) {
            auto* answer = new PendingAnswer{document, bridge_answer(id, result)};
            if (!::PostMessageW(window, kAnswerReady, 0, reinterpret_cast<LPARAM>(answer))) delete answer;
        });
    }
    page_call(shell.runtime, kMainWindowLabel, page, std::move(command));
    return S_OK;
}

void add_script(ICoreWebView2* view, const std::string& script) {
    view->AddScriptToExecuteOnDocumentCreated(platform::to_wide(script).c_str(), nullptr);
}

void start_view(Shell& shell, ICoreWebView2Controller* controller) {
    AppWindow& main = shell.main;
    main.controller = controller;
    controller->get_CoreWebView2(main.view.ReleaseAndGetAddressOf());
    fit_view(main);
    EventRegistrationToken token;

    main.view->AddWebResourceRequestedFilter(kStartPageUri.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    main.view->add_WebResourceRequested(
        handler<ResourceRequested>([&shell](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return serve_start_page(shell.environment.Get(), args);
        }).Get(),
        &token);

    // The scripts decide for themselves whether their document is the
    // service's top-level one.
    add_script(main.view.Get(), bridge_page_script(kPackageVersion));
    std::string relay(reinterpret_cast<const char*>(kBridgeRelayWebView2), kBridgeRelayWebView2_size);
    replace_all(relay, "__ORIGIN__", json_text(service_origin()));
    add_script(main.view.Get(), relay);

    main.view->add_ContentLoading(handler<ContentLoading>([&shell](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                                      // The document before is gone, and with
                                      // it what its calls left running.
                                      caller_ended(shell.runtime, caller_of(shell.document));
                                      ++shell.document;
                                      return S_OK;
                                  }).Get(),
                                  &token);
    main.view->add_WebMessageReceived(
        handler<MessageReceived>([&shell](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            return on_message(shell, args);
        }).Get(),
        &token);

    // No second window: what a page opens goes to the default program, for
    // the schemes open_url takes.
    main.view->add_NewWindowRequested(
        handler<NewWindowRequested>([](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            LPWSTR uri = nullptr;
            if (SUCCEEDED(args->get_Uri(&uri))) (void)open_url(platform::to_utf8(text_of(uri)));
            args->put_Handled(TRUE);
            return S_OK;
        }).Get(),
        &token);

    // No page or frame writes files: every download is cancelled. (The
    // SDK's interfaces carry no __uuidof for mingw, so no ComPtr::As.)
    ComPtr<ICoreWebView2_4> with_downloads;
    if (SUCCEEDED(main.view->QueryInterface(IID_ICoreWebView2_4,
                                            reinterpret_cast<void**>(with_downloads.GetAddressOf()))))
        with_downloads->add_DownloadStarting(
            handler<DownloadStarting>([](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                args->put_Cancel(TRUE);
                args->put_Handled(TRUE);
                return S_OK;
            }).Get(),
            &token);

    main.view->Navigate(kStartPageUri.c_str());
}

// Stops the event loop with the start-up failure.
HRESULT stop_starting(Shell& shell, const std::string& reason) {
    shell.exit_status = fail(reason);
    if (shell.main.window)
        ::DestroyWindow(shell.main.window);  // its end ends the loop
    else
        ::PostQuitMessage(0);
    return S_OK;
}

// Called once the environment exists (it needs no window, so a machine
// without the runtime never sees one): the window, the controller in it,
// then the window on screen, maximized (or fullscreen as saved).
HRESULT on_environment(Shell& shell, HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || !environment) return stop_starting(shell, hresult_text(result));
    shell.environment = environment;
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    shell.main.window = ::CreateWindowExW(0, window_class().c_str(), L"Kelv", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    if (!shell.main.window) return stop_starting(shell, platform::os_error_text(static_cast<int>(::GetLastError())));
    const auto created = handler<ControllerCreated>([&shell](HRESULT result, ICoreWebView2Controller* controller) {
        if (FAILED(result) || !controller) return stop_starting(shell, hresult_text(result));
        ::ShowWindow(shell.main.window, SW_SHOWMAXIMIZED);
        if (saved_fullscreen()) window_request_fullscreen(shell.main, true);
        start_view(shell, controller);
        start_self_update(shell.main.window);
        return S_OK;
    });
    const HRESULT started = environment->CreateCoreWebView2Controller(shell.main.window, created.Get());
    if (FAILED(started)) return stop_starting(shell, hresult_text(started));
    return S_OK;
}

// The running instance's window, told to show itself; it may let us hand it
// the foreground.
void hand_over() {
    const HWND running = ::FindWindowW(window_class().c_str(), nullptr);
    if (!running) return;
    DWORD process = 0;
    ::GetWindowThreadProcessId(running, &process);
    ::AllowSetForegroundWindow(process);
    ::PostMessageW(running, kShowYourself, 0, 0);
}

}  // namespace
}  // namespace kelv::window

namespace kelv {

bool window_is_fullscreen(AppWindow& window) { return window.fullscreen; }

void window_request_fullscreen(AppWindow& window, bool on) {
    if (on == window.fullscreen || !window.window) return;
    if (on) {
        window.placement.length = sizeof window.placement;
        ::GetWindowPlacement(window.window, &window.placement);
        window.style = ::GetWindowLongPtrW(window.window, GWL_STYLE);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        ::GetMonitorInfoW(::MonitorFromWindow(window.window, MONITOR_DEFAULTTONEAREST), &monitor);
        const window::FullscreenBounds bounds = window::fullscreen_bounds(
            {monitor.rcMonitor.left, monitor.rcMonitor.top, monitor.rcMonitor.right, monitor.rcMonitor.bottom});
        ::SetWindowLongPtrW(window.window, GWL_STYLE, window::fullscreen_style(window.style));
        ::SetWindowPos(window.window, HWND_TOP, bounds.x, bounds.y, bounds.width, bounds.height,
                       SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    } else {
        ::SetWindowLongPtrW(window.window, GWL_STYLE, window.style);
        ::SetWindowPlacement(window.window, &window.placement);
        ::SetWindowPos(window.window, nullptr, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    }
    window.fullscreen = on;
}

void window_when_fullscreen(AppWindow&, bool, std::move_only_function<void()> done) {
    // The change above is synchronous: the window is already as asked.
    done();
}

}  // namespace kelv

namespace kelv::window {

int window_run(const char*) {
    // One instance per user session: the guard lives in the session's own
    // namespace and is held until the process ends.
    const std::wstring guard_name = L"Local\\" + platform::to_wide(app_identifier());
    const HANDLE guard = ::CreateMutexW(nullptr, TRUE, guard_name.c_str());
    if (!guard) return fail(platform::os_error_text(static_cast<int>(::GetLastError())));
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        hand_over();
        return 0;
    }

    // The loader beside the program, never one found elsewhere on the path.
    const auto program = platform::program_path();
    if (!program) return fail(program.error());
    const std::wstring loader_path = (program->parent_path() / L"WebView2Loader.dll").wstring();
    const HMODULE loader = ::LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!loader) return fail("WebView2Loader.dll: " + platform::os_error_text(static_cast<int>(::GetLastError())));
    const auto create_environment = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create_environment) return fail("WebView2Loader.dll: " + platform::os_error_text(static_cast<int>(::GetLastError())));

    if (const HRESULT result = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(result))
        return fail(hresult_text(result));

    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const std::wstring class_name = window_class();
    WNDCLASSEXW window_kind{};
    window_kind.cbSize = sizeof window_kind;
    window_kind.lpfnWndProc = window_procedure;
    window_kind.hInstance = instance;
    window_kind.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    const int icon_size = ::GetSystemMetrics(SM_CXICON) ? ::GetSystemMetrics(SM_CXICON) : 32;
    window_kind.hIcon = static_cast<HICON>(
        ::LoadImageW(instance, MAKEINTRESOURCEW(kWindowIcon), IMAGE_ICON, icon_size, icon_size, LR_DEFAULTCOLOR));
    window_kind.lpszClassName = class_name.c_str();
    if (!::RegisterClassExW(&window_kind)) return fail(platform::os_error_text(static_cast<int>(::GetLastError())));

    Shell shell;
    the_shell = &shell;

    // The web view's own files go with the application's data.
    std::wstring user_data;
    if (const auto folder = platform::app_data_dir()) user_data = (*folder / L"WebView2").wstring();
    const auto created = handler<EnvironmentCreated>([&shell](HRESULT result, ICoreWebView2Environment* environment) {
        return on_environment(shell, result, environment);
    });
    const HRESULT started =
        create_environment(nullptr, user_data.empty() ? nullptr : user_data.c_str(), nullptr, created.Get());
    if (FAILED(started)) return fail(hresult_text(started));

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    // Released here: the process ends below without running destructors.
    shell.main.view.Reset();
    shell.main.controller.Reset();
    shell.environment.Reset();
    the_shell = nullptr;
    // Commands may still be inside a printer's time-outs; the window is
    // closed, so end now instead of waiting for them.
    std::fflush(nullptr);
    std::_Exit(shell.exit_status);
}

}  // namespace kelv::window
