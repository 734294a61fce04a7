// A stand-in for the WebView2 runtime, for tests under wine (which has none):
// WebView2Loader.dll's entry point, and the interfaces and members Kelv's
// window calls, on the SDK's own declarations. It enforces the rules the
// runtime documents and a program can break:
// - calls are taken on the thread that created the environment only; others
//   get RPC_E_WRONG_THREAD and are logged to the driver as violations;
// - completion handlers and events come later, from the message loop, never
//   inside the call that caused them;
// - an event token removes its handler;
// - a web message's source is the document that posted it, and a message
//   posted to a document that was left before it arrived goes nowhere.
// Without a driver it is a runtime without a network: it serves the packaged
// page through WebResourceRequested, shows it, and waits.
//
// The objects are C-style COM objects (the SDK's CINTERFACE declarations), so
// each interface's table starts with every member answering E_NOTIMPL and
// only the members the stand-in implements are filled in, type-checked.
#define CINTERFACE
#define COBJMACROS

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include "WebView2.h"

#include "driver.hpp"

namespace stand_in {
namespace {

// ---- text ----

std::string utf8(std::wstring_view text) {
    // The conversion call treats a length of 0 as an error, so empty text is answered before it.
    if (text.empty()) return {};
    // The first call has no buffer and returns the number of bytes needed; the second one fills
    // the string.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                           nullptr);
    // The length was passed explicitly rather than as -1, so size counts no terminator and the
    // string gets no stray null at its end.
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring wide(std::string_view text) {
    // As in utf8, a length of 0 would make the conversion fail.
    if (text.empty()) return {};
    // Counts UTF-16 units, not characters: a character outside the basic plane takes two.
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// A string handed to the caller, who frees it with CoTaskMemFree.
HRESULT give(std::wstring_view text, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!*out) return E_OUTOFMEMORY;
    // A string_view need not end in a null, so the text is copied by length and the terminator
    // written separately: "abc" copies 6 bytes into an allocation of 8.
    std::memcpy(*out, text.data(), text.size() * sizeof(wchar_t));
    (*out)[text.size()] = L'\0';
    return S_OK;
}

// Two lower-case digits per byte, high half first, so 0x1f becomes "1f". A response body may be
// compressed or otherwise not text, and a JSON string could not carry it as it is.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, because a negative char for bytes from 0x80 up would index outside the digits.
    for (unsigned char byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// WebView2's filters: '*' stands for any run of characters.
bool matches(std::wstring_view pattern, std::wstring_view text) {
    // An exhausted pattern matches only exhausted text, so a pattern without a star has to cover
    // the whole address and not just its beginning.
    if (pattern.empty()) return text.empty();
    if (pattern.front() == L'*') {
        // Tries each length the star could take, from none to the whole rest. For "a*c" and "abbc"
        // the star is compared with "bbc": skipping 0 or 1 fails, skipping 2 leaves "c", which
        // matches.
        for (std::size_t skip = 0; skip <= text.size(); ++skip)
            if (matches(pattern.substr(1), text.substr(skip))) return true;
        return false;
    }
    // Characters are compared exactly, so case counts.
    return !text.empty() && pattern.front() == text.front() && matches(pattern.substr(1), text.substr(1));
}

// ---- COM plumbing ----

HRESULT STDMETHODCALLTYPE not_implemented() {
    (void)on_runtime_thread("a member the stand-in does not implement");
    // The result of the thread check is not needed, since the answer is the same either way; the
    // call is made so that a wrong thread still shows up at the driver.
    return E_NOTIMPL;
}

// An interface's table with every member answering E_NOTIMPL. On x64 the
// caller cleans up after any call, so a function without parameters can
// stand for a member with any.
template <class Table>
Table not_implemented_table() {
    // A C-style COM table is a row of function pointers, so it can be filled slot by slot without
    // naming its members.
    Table table;
    const auto stub = &not_implemented;
    // Guards the loop below: with a size that is not a whole number of pointers, the last copy
    // would run past the table.
    static_assert(sizeof(Table) % sizeof stub == 0);
    for (std::size_t offset = 0; offset < sizeof table; offset += sizeof stub)
        std::memcpy(reinterpret_cast<char*>(&table) + offset, &stub, sizeof stub);
    return table;
}

// Every object: the interface (its table pointer first) and a count.
template <class Interface>
struct Object : Interface {
    // Starts at 1: whoever creates the object owns that first reference and has to release it or
    // hand it on.
    std::atomic<ULONG> references{1};
};

// Self is named by the caller, because the interface pointer alone does not tell which object type
// it belongs to; Interface is deduced.
template <class Self, class Interface>
ULONG STDMETHODCALLTYPE add_ref(Interface* self) {
    return ++static_cast<Self*>(self)->references;
}

// Deletes through the concrete type, so Self's own destructor runs without being virtual. A
// virtual destructor would bring in a hidden pointer that could displace lpVtbl from the front of
// the object, where COM callers look for it.
template <class Self, class Interface>
ULONG STDMETHODCALLTYPE release(Interface* self) {
    auto* object = static_cast<Self*>(self);
    // The new count is kept in a local, because the object may be gone by the time it is returned.
    const ULONG left = --object->references;
    if (left == 0) delete object;
    return left;
}

// Whichever accepted interface is asked for, the answer is the same pointer, as an object here has
// a single table. Self::answers decides which identifiers that table can serve besides IUnknown.
template <class Self, class Interface>
HRESULT STDMETHODCALLTYPE query_interface(Interface* self, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || Self::answers(iid)) {
        *out = self;
        // The caller gets a reference of its own and has to release it.
        add_ref<Self>(self);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// Has to run after not_implemented_table, which would otherwise overwrite these three slots.
// Assigning to a typed slot is what selects the right Interface for each template.
template <class Self, class Table>
void fill_unknown(Table& table) {
    table.QueryInterface = query_interface<Self>;
    table.AddRef = add_ref<Self>;
    table.Release = release<Self>;
}

template <class Interface>
void add_ref_of(Interface* object) {
    if (object) object->lpVtbl->AddRef(object);
}

// Takes the pointer by reference and clears it, so a second release through the same variable does
// nothing.
template <class Interface>
void release_of(Interface*& object) {
    if (object) object->lpVtbl->Release(object);
    object = nullptr;
}

// Shared by the events of every kind, so a token from one event never matches a handler of
// another. Counting starts at 1, and 0 is never given out. It needs no lock: the table members
// that add handlers check the thread first.
std::int64_t last_token = 0;

// The handlers of one event, by token.
template <class Handler>
struct Handlers {
    // The map is ordered by token and tokens only grow, so handlers run in the order they were
    // added.
    std::map<std::int64_t, Handler*> by_token;

    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (!handler || !token) return E_POINTER;
        // The reference taken here belongs to the map entry and is given back in remove. Adding
        // the same handler twice makes two entries, with a token and a reference each.
        add_ref_of(handler);
        token->value = ++last_token;
        by_token[token->value] = handler;
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        // An unknown or already removed token is no error: nothing changes and the answer is still
        // S_OK.
        const auto found = by_token.find(token.value);
        if (found != by_token.end()) {
            release_of(found->second);
            by_token.erase(found);
        }
        return S_OK;
    }
    // A handler may remove itself or others while it runs.
    template <class Sender, class Args>
    void fire(Sender* sender, Args* args) {
        // Works on a snapshot with its own references, so a handler that removes itself is not
        // destroyed while running and the loop does not walk a changing map. One removed by an
        // earlier handler in the same round still gets this event; one added during it waits for
        // the next.
        std::vector<Handler*> now;
        for (auto& [token, handler] : by_token) {
            add_ref_of(handler);
            now.push_back(handler);
        }
        for (Handler* handler : now) {
            handler->lpVtbl->Invoke(handler, sender, args);
            release_of(handler);
        }
    }
};

// ---- resources ----

struct Response : Object<ICoreWebView2WebResourceResponse> {
    // An owned reference, or null for a response without a body.
    IStream* content = nullptr;
    int status = 0;
    std::wstring reason;
    std::wstring headers;
    ~Response() { release_of(content); }

    static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2WebResourceResponse); }
    static const ICoreWebView2WebResourceResponseVtbl* table();

    // Reads the whole stream into memory for the driver's report. A response without a stream
    // gives an empty string.
    std::string body() const {
        std::string bytes;
        if (!content) return bytes;
        LARGE_INTEGER start{};
        // Goes back to the start first, as the stream's position may be anywhere after it was
        // written or read before.
        content->lpVtbl->Seek(content, start, STREAM_SEEK_SET, nullptr);
        char piece[16384];
        ULONG got = 0;
        // A short read can still count as success at the end of a stream, so it is the byte count
        // of 0 that ends the loop, as does a failure.
        while (SUCCEEDED(content->lpVtbl->Read(content, piece, sizeof piece, &got)) && got > 0)
            bytes.append(piece, got);
        return bytes;
    }
};

// Built on the first call and then shared by each response. The lambdas capture nothing, so they
// convert to the plain function pointers the slots hold; state comes in through self.
const ICoreWebView2WebResourceResponseVtbl* Response::table() {
    static const auto table = [] {
        auto t = not_implemented_table<ICoreWebView2WebResourceResponseVtbl>();
        fill_unknown<Response>(t);
        t.get_Content = [](ICoreWebView2WebResourceResponse* self, IStream** content) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2WebResourceResponse::get_Content")) return RPC_E_WRONG_THREAD;
            if (!content) return E_POINTER;
            *content = static_cast<Response*>(self)->content;
            // The caller receives a reference to release. Without a body the pointer is null and
            // the call still succeeds.
            add_ref_of(*content);
            return S_OK;
        };
        t.get_StatusCode = [](ICoreWebView2WebResourceResponse* self, int* status) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2WebResourceResponse::get_StatusCode")) return RPC_E_WRONG_THREAD;
            if (!status) return E_POINTER;
            *status = static_cast<Response*>(self)->status;
            return S_OK;
        };
        t.get_ReasonPhrase = [](ICoreWebView2WebResourceResponse* self, LPWSTR* reason) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2WebResourceResponse::get_ReasonPhrase")) return RPC_E_WRONG_THREAD;
            // Hands out a fresh copy, so what the caller does with it cannot change the response.
            return give(static_cast<Response*>(self)->reason, reason);
        };
        return t;
    }();
    return &table;
}

struct Request : Object<ICoreWebView2WebResourceRequest> {
    // Set by request_resource after creation, before the handlers can see the request.
    std::wstring uri;
    static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2WebResourceRequest); }
    static const ICoreWebView2WebResourceRequestVtbl* table();
};

const ICoreWebView2WebResourceRequestVtbl* Request::table() {
    static const auto table = [] {
        auto t = not_implemented_table<ICoreWebView2WebResourceRequestVtbl>();
        fill_unknown<Request>(t);
        t.get_Uri = [](ICoreWebView2WebResourceRequest* self, LPWSTR* uri) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2WebResourceRequest::get_Uri")) return RPC_E_WRONG_THREAD;
            return give(static_cast<Request*>(self)->uri, uri);
        };
        // Requests carry no method of their own here, so each one reports GET.
        t.get_Method = [](ICoreWebView2WebResourceRequest*, LPWSTR* method) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2WebResourceRequest::get_Method")) return RPC_E_WRONG_THREAD;
            return give(L"GET", method);
        };
        return t;
    }();
    return &table;
}

// Carries one resource request to the program's handlers and their answer back. It owns both the
// request and the response, so releasing it frees them unless someone else kept a reference.
struct ResourceRequestedArgs : Object<ICoreWebView2WebResourceRequestedEventArgs> {
    Request* request = nullptr;
    // Stays null until a handler calls put_Response; request_resource then reports that there was
    // no answer.
    ICoreWebView2WebResourceResponse* response = nullptr;
    ~ResourceRequestedArgs() {
        release_of(request);
        release_of(response);
    }
    static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2WebResourceRequestedEventArgs); }
    static const ICoreWebView2WebResourceRequestedEventArgsVtbl* table();
};

const ICoreWebView2WebResourceRequestedEventArgsVtbl* ResourceRequestedArgs::table() {
    static const auto table = [] {
        auto t = not_implemented_table<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
        fill_unknown<ResourceRequestedArgs>(t);
        t.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                           ICoreWebView2WebResourceRequest** request) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2WebResourceRequestedEventArgs::get_Request"))
                return RPC_E_WRONG_THREAD;
            if (!request) return E_POINTER;
            *request = static_cast<ResourceRequestedArgs*>(self)->request;
            add_ref_of(*request);
            return S_OK;
        };
        t.get_Response = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                            ICoreWebView2WebResourceResponse** response) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2WebResourceRequestedEventArgs::get_Response"))
                return RPC_E_WRONG_THREAD;
            if (!response) return E_POINTER;
            *response = static_cast<ResourceRequestedArgs*>(self)->response;
            // Before a response is put this gives null and S_OK, so a caller has to check the
            // pointer and not just the result.
            add_ref_of(*response);
            return S_OK;
        };
        t.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                            ICoreWebView2WebResourceResponse* response) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2WebResourceRequestedEventArgs::put_Response"))
                return RPC_E_WRONG_THREAD;
            auto* args = static_cast<ResourceRequestedArgs*>(self);
            // The new response is referenced before the old one is released: if both are the same
            // object, the other order could drop its last reference. Null is allowed and clears
            // the answer.
            add_ref_of(response);
            release_of(args->response);
            args->response = response;
            return S_OK;
        };
        // Reports the document kind for every request, also for those the driver makes with its
        // "request" command.
        t.get_ResourceContext = [](ICoreWebView2WebResourceRequestedEventArgs*,
                                   COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2WebResourceRequestedEventArgs::get_ResourceContext"))
                return RPC_E_WRONG_THREAD;
            if (!context) return E_POINTER;
            *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
            return S_OK;
        };
        return t;
    }();
    return &table;
}

// ---- the other event arguments ----

struct ContentLoadingArgs : Object<ICoreWebView2ContentLoadingEventArgs> {
    // Set by navigate: true when nothing answered the address and no driver is attached.
    bool error_page = false;
    // The view's navigation count at the time of loading, so the first navigation is 1.
    UINT64 navigation = 0;
    static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2ContentLoadingEventArgs); }
    static const ICoreWebView2ContentLoadingEventArgsVtbl* table();
};

const ICoreWebView2ContentLoadingEventArgsVtbl* ContentLoadingArgs::table() {
    static const auto table = [] {
        auto t = not_implemented_table<ICoreWebView2ContentLoadingEventArgsVtbl>();
        fill_unknown<ContentLoadingArgs>(t);
        t.get_IsErrorPage = [](ICoreWebView2ContentLoadingEventArgs* self, BOOL* error_page) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2ContentLoadingEventArgs::get_IsErrorPage")) return RPC_E_WRONG_THREAD;
            if (!error_page) return E_POINTER;
            *error_page = static_cast<ContentLoadingArgs*>(self)->error_page;
            return S_OK;
        };
        t.get_NavigationId = [](ICoreWebView2ContentLoadingEventArgs* self, UINT64* navigation) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2ContentLoadingEventArgs::get_NavigationId")) return RPC_E_WRONG_THREAD;
            if (!navigation) return E_POINTER;
            *navigation = static_cast<ContentLoadingArgs*>(self)->navigation;
            return S_OK;
        };
        return t;
    }();
    return &table;
}

struct MessageArgs : Object<ICoreWebView2WebMessageReceivedEventArgs> {
    // A copy of the address taken when the message is posted, so it still names the posting
    // document if a handler causes a navigation.
    std::wstring source;
    nlohmann::json message;  // a string, or any other JSON value
    static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2WebMessageReceivedEventArgs); }
    static const ICoreWebView2WebMessageReceivedEventArgsVtbl* table();
};

const ICoreWebView2WebMessageReceivedEventArgsVtbl* MessageArgs::table() {
    static const auto table = [] {
        auto t = not_implemented_table<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
        fill_unknown<MessageArgs>(t);
        t.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* source) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2WebMessageReceivedEventArgs::get_Source")) return RPC_E_WRONG_THREAD;
            return give(static_cast<MessageArgs*>(self)->source, source);
        };
        t.get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* json) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson"))
                return RPC_E_WRONG_THREAD;
            // The result is JSON text even for a plain string: the message hi comes back with its
            // double quotes.
            return give(wide(static_cast<MessageArgs*>(self)->message.dump()), json);
        };
        t.TryGetWebMessageAsString = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* text) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString"))
                return RPC_E_WRONG_THREAD;
            const auto& message = static_cast<MessageArgs*>(self)->message;
            // This failure is how the program tells a string message from other JSON. The output
            // is cleared as well, so the caller is not left with a stale pointer.
            if (!message.is_string()) {
                if (text) *text = nullptr;
                return E_INVALIDARG;
            }
            return give(wide(message.get<std::string>()), text);
        };
        return t;
    }();
    return &table;
}

struct NewWindowArgs : Object<ICoreWebView2NewWindowRequestedEventArgs> {
    std::wstring uri;
    // Starts as FALSE and is changed by the program's handler; run_command reads it after firing,
    // to tell the driver what was decided.
    BOOL handled = FALSE;
    static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2NewWindowRequestedEventArgs); }
    static const ICoreWebView2NewWindowRequestedEventArgsVtbl* table();
};

const ICoreWebView2NewWindowRequestedEventArgsVtbl* NewWindowArgs::table() {
    static const auto table = [] {
        auto t = not_implemented_table<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
        fill_unknown<NewWindowArgs>(t);
        t.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* uri) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2NewWindowRequestedEventArgs::get_Uri")) return RPC_E_WRONG_THREAD;
            return give(static_cast<NewWindowArgs*>(self)->uri, uri);
        };
        t.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2NewWindowRequestedEventArgs::put_Handled")) return RPC_E_WRONG_THREAD;
            static_cast<NewWindowArgs*>(self)->handled = handled;
            return S_OK;
        };
        t.get_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* self, BOOL* handled) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2NewWindowRequestedEventArgs::get_Handled")) return RPC_E_WRONG_THREAD;
            if (!handled) return E_POINTER;
            *handled = static_cast<NewWindowArgs*>(self)->handled;
            return S_OK;
        };
        // Each new window counts as opened by the user, so a program that treats the two cases
        // differently always takes the user's path here.
        t.get_IsUserInitiated = [](ICoreWebView2NewWindowRequestedEventArgs*, BOOL* user) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2NewWindowRequestedEventArgs::get_IsUserInitiated"))
                return RPC_E_WRONG_THREAD;
            if (!user) return E_POINTER;
            *user = TRUE;
            return S_OK;
        };
        return t;
    }();
    return &table;
}

struct DownloadArgs : Object<ICoreWebView2DownloadStartingEventArgs> {
    // Both flags start as FALSE, so a TRUE in the driver's report can only come from a handler.
    BOOL cancel = FALSE;
    BOOL handled = FALSE;
    // The path proposed by the driver's command. There is no put_ResultFilePath in the table
    // below, so a program that tries to change it gets E_NOTIMPL.
    std::wstring path;
    static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2DownloadStartingEventArgs); }
    static const ICoreWebView2DownloadStartingEventArgsVtbl* table();
};

const ICoreWebView2DownloadStartingEventArgsVtbl* DownloadArgs::table() {
    static const auto table = [] {
        auto t = not_implemented_table<ICoreWebView2DownloadStartingEventArgsVtbl>();
        fill_unknown<DownloadArgs>(t);
        t.put_Cancel = [](ICoreWebView2DownloadStartingEventArgs* self, BOOL cancel) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2DownloadStartingEventArgs::put_Cancel")) return RPC_E_WRONG_THREAD;
            static_cast<DownloadArgs*>(self)->cancel = cancel;
            return S_OK;
        };
        t.get_Cancel = [](ICoreWebView2DownloadStartingEventArgs* self, BOOL* cancel) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2DownloadStartingEventArgs::get_Cancel")) return RPC_E_WRONG_THREAD;
            if (!cancel) return E_POINTER;
            *cancel = static_cast<DownloadArgs*>(self)->cancel;
            return S_OK;
        };
        t.put_Handled = [](ICoreWebView2DownloadStartingEventArgs* self, BOOL handled) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2DownloadStartingEventArgs::put_Handled")) return RPC_E_WRONG_THREAD;
            static_cast<DownloadArgs*>(self)->handled = handled;
            return S_OK;
        };
        t.get_Handled = [](ICoreWebView2DownloadStartingEventArgs* self, BOOL* handled) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2DownloadStartingEventArgs::get_Handled")) return RPC_E_WRONG_THREAD;
            if (!handled) return E_POINTER;
            *handled = static_cast<DownloadArgs*>(self)->handled;
            return S_OK;
        };
        t.get_ResultFilePath = [](ICoreWebView2DownloadStartingEventArgs* self, LPWSTR* path) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2DownloadStartingEventArgs::get_ResultFilePath"))
                return RPC_E_WRONG_THREAD;
            return give(static_cast<DownloadArgs*>(self)->path, path);
        };
        return t;
    }();
    return &table;
}

// Creates an object with its table set and one reference, which belongs to the caller. Objects
// must be made this way: a plain new leaves lpVtbl unset, and the first call through it would
// fail.
template <class Args>
Args* make() {
    auto* object = new Args;
    // The SDK declares the table pointer without const. The cast only satisfies that type, as
    // nothing writes to a table once it is built.
    object->lpVtbl = const_cast<decltype(object->lpVtbl)>(Args::table());
    return object;
}

// ---- the view: documents, scripts, messages ----

struct Environment;

struct View : Object<ICoreWebView2_4> {
    HWND window = nullptr;  // the stand-in's own child window: the page
    std::wstring source;
    // Goes up by one with each commit and so identifies a document. PostWebMessageAsString
    // remembers it to find out whether the addressee is still there on arrival.
    unsigned long document = 0;
    UINT64 navigation = 0;
    // Patterns in the order they were added, duplicates included. An address is offered to the
    // handlers if at least one of them matches.
    std::vector<std::wstring> filters;
    // This event is fired by request_resource and the next one by navigate; the remaining three
    // are fired from run_command.
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_requested;
    Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> message_received;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested;
    Handlers<ICoreWebView2DownloadStartingEventHandler> download_starting;

    static bool answers(REFIID iid) {
        // One table holds ICoreWebView2 and its versions up to the fourth.
        return IsEqualIID(iid, IID_ICoreWebView2) || IsEqualIID(iid, IID_ICoreWebView2_2) ||
               IsEqualIID(iid, IID_ICoreWebView2_3) || IsEqualIID(iid, IID_ICoreWebView2_4);
    }
    static const ICoreWebView2_4Vtbl* table();
    // In the C-style declarations the interface versions are unrelated structs, hence the
    // reinterpret_cast. It works because the table of the fourth version begins with the members
    // of the first, in the same order.
    ICoreWebView2* as_sender() { return reinterpret_cast<ICoreWebView2*>(static_cast<ICoreWebView2_4*>(this)); }
};

// The view that the driver's commands and the painting act on. It is set when a controller is
// created, so a later controller's view takes the place of an earlier one.
View* the_view = nullptr;

// A resource, as the program's handlers answer it; nullptr when no filter
// takes the address (the network would, and there is none).
nlohmann::json request_resource(View& view, const std::wstring& uri) {
    bool filtered = false;
    for (const auto& filter : view.filters) filtered = filtered || matches(filter, uri);
    // Without a matching filter the handlers are not called at all, so a program that forgets its
    // filter sees no request.
    if (!filtered) return nullptr;
    auto* args = make<ResourceRequestedArgs>();
    args->request = make<Request>();
    args->request->uri = uri;
    // Handlers run inside this call, so the response can be read from args directly afterwards.
    view.resource_requested.fire(view.as_sender(), static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
    // Stays null if a filter matched but no handler gave a response; to the caller that looks the
    // same as no filter.
    nlohmann::json answer = nullptr;
    if (args->response) {
        const auto* response = static_cast<Response*>(args->response);
        answer = {{"status", response->status},
                  {"reason", utf8(response->reason)},
                  {"headers", utf8(response->headers)},
                  {"body_hex", hex(response->body())}};
    }
    // Frees the request and the response with it, so the answer has to be complete by now.
    release_of(args);
    return answer;
}

// A navigation, as the runtime runs it: the document's request (through the
// program's filters), then the new document commits and its content loads.
void navigate(View& view, const std::wstring& uri) {
    // Asked before the view changes: a handler that reads the source during the request still gets
    // the address of the document being left.
    const auto response = request_resource(view, uri);
    // With a driver attached an unanswered address is no error, as the test plays the network.
    // Without one there is nobody to serve it. An answer from the program counts as a page
    // whatever its status.
    const bool error_page = response.is_null() && !driver_attached();
    view.source = uri;
    // From here on, messages posted to the earlier document and still waiting in the queue count
    // as undeliverable.
    ++view.document;
    ++view.navigation;
    // Sent before the ContentLoading handlers run, so whatever they cause reaches the driver after
    // the document it concerns.
    driver_send({{"event", "document"},
                 {"document", view.document},
                 {"source", utf8(uri)},
                 {"response", response},
                 {"error_page", error_page}});
    auto* args = make<ContentLoadingArgs>();
    args->error_page = error_page;
    args->navigation = view.navigation;
    view.content_loading.fire(view.as_sender(), static_cast<ICoreWebView2ContentLoadingEventArgs*>(args));
    release_of(args);
    // The page window draws the view's source, so it has to be repainted to show the new address.
    if (view.window) ::InvalidateRect(view.window, nullptr, TRUE);
}

const ICoreWebView2_4Vtbl* View::table() {
    static const auto table = [] {
        auto t = not_implemented_table<ICoreWebView2_4Vtbl>();
        fill_unknown<View>(t);
        t.get_Source = [](ICoreWebView2_4* self, LPWSTR* uri) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2::get_Source")) return RPC_E_WRONG_THREAD;
            return give(static_cast<View*>(self)->source, uri);
        };
        t.Navigate = [](ICoreWebView2_4* self, LPCWSTR uri) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2::Navigate")) return RPC_E_WRONG_THREAD;
            if (!uri) return E_INVALIDARG;
            auto* view = static_cast<View*>(self);
            // Keeps the view alive until the posted work has run, even if the program releases it
            // in between; the work gives the reference back at its end.
            add_ref<View>(self);
            // The address is copied into the work, because the caller's string need only last for
            // the call itself.
            post_to_runtime([view, uri = std::wstring(uri)] {
                driver_send({{"event", "navigate"}, {"uri", utf8(uri)}});
                // Until this runs, get_Source still answers with the old address, although
                // Navigate has returned S_OK.
                navigate(*view, uri);
                release<View>(static_cast<ICoreWebView2_4*>(view));
            });
            return S_OK;
        };
        // The resource context is not kept, so a filter applies to requests of any kind.
        t.AddWebResourceRequestedFilter = [](ICoreWebView2_4* self, LPCWSTR uri,
                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2::AddWebResourceRequestedFilter")) return RPC_E_WRONG_THREAD;
            if (!uri) return E_INVALIDARG;
            static_cast<View*>(self)->filters.emplace_back(uri);
            return S_OK;
        };
        t.RemoveWebResourceRequestedFilter = [](ICoreWebView2_4* self, LPCWSTR uri,
                                                COREWEBVIEW2_WEB_RESOURCE_CONTEXT) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2::RemoveWebResourceRequestedFilter")) return RPC_E_WRONG_THREAD;
            if (!uri) return E_INVALIDARG;
            // Erases each equal entry, so a filter added twice is gone after one call. A pattern
            // that was never added is no error.
            std::erase(static_cast<View*>(self)->filters, std::wstring(uri));
            return S_OK;
        };
        // This and the pairs below follow one scheme: check the thread, then leave references and
        // tokens to the event's Handlers. A new event needs its Handlers member, its pair here and
        // something that fires it.
        t.add_WebResourceRequested = [](ICoreWebView2_4* self, ICoreWebView2WebResourceRequestedEventHandler* handler,
                                        EventRegistrationToken* token) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2::add_WebResourceRequested")) return RPC_E_WRONG_THREAD;
            return static_cast<View*>(self)->resource_requested.add(handler, token);
        };
        t.remove_WebResourceRequested = [](ICoreWebView2_4* self, EventRegistrationToken token) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2::remove_WebResourceRequested")) return RPC_E_WRONG_THREAD;
            return static_cast<View*>(self)->resource_requested.remove(token);
        };
        t.add_ContentLoading = [](ICoreWebView2_4* self, ICoreWebView2ContentLoadingEventHandler* handler,
                                  EventRegistrationToken* token) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2::add_ContentLoading")) return RPC_E_WRONG_THREAD;
            return static_cast<View*>(self)->content_loading.add(handler, token);
        };
        t.remove_ContentLoading = [](ICoreWebView2_4* self, EventRegistrationToken token) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2::remove_ContentLoading")) return RPC_E_WRONG_THREAD;
            return static_cast<View*>(self)->content_loading.remove(token);
        };
        t.add_WebMessageReceived = [](ICoreWebView2_4* self, ICoreWebView2WebMessageReceivedEventHandler* handler,
                                      EventRegistrationToken* token) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2::add_WebMessageReceived")) return RPC_E_WRONG_THREAD;
            return static_cast<View*>(self)->message_received.add(handler, token);
        };
        t.remove_WebMessageReceived = [](ICoreWebView2_4* self, EventRegistrationToken token) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2::remove_WebMessageReceived")) return RPC_E_WRONG_THREAD;
            return static_cast<View*>(self)->message_received.remove(token);
        };
        t.add_NewWindowRequested = [](ICoreWebView2_4* self, ICoreWebView2NewWindowRequestedEventHandler* handler,
                                      EventRegistrationToken* token) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2::add_NewWindowRequested")) return RPC_E_WRONG_THREAD;
            return static_cast<View*>(self)->new_window_requested.add(handler, token);
        };
        t.remove_NewWindowRequested = [](ICoreWebView2_4* self, EventRegistrationToken token) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2::remove_NewWindowRequested")) return RPC_E_WRONG_THREAD;
            return static_cast<View*>(self)->new_window_requested.remove(token);
        };
        // This pair belongs to the fourth version of the interface, which is why the view's table
        // is of that version.
        t.add_DownloadStarting = [](ICoreWebView2_4* self, ICoreWebView2DownloadStartingEventHandler* handler,
                                    EventRegistrationToken* token) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2_4::add_DownloadStarting")) return RPC_E_WRONG_THREAD;
            return static_cast<View*>(self)->download_starting.add(handler, token);
        };
        t.remove_DownloadStarting = [](ICoreWebView2_4* self, EventRegistrationToken token) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2_4::remove_DownloadStarting")) return RPC_E_WRONG_THREAD;
            return static_cast<View*>(self)->download_starting.remove(token);
        };
        t.AddScriptToExecuteOnDocumentCreated =
            [](ICoreWebView2_4*, LPCWSTR script,
               ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2::AddScriptToExecuteOnDocumentCreated")) return RPC_E_WRONG_THREAD;
            if (!script) return E_INVALIDARG;
            // Numbers the scripts of the whole process, so the first gets the id "1" and the next
            // "2", whichever view they were added to.
            static int scripts = 0;
            const std::wstring id = std::to_wstring(++scripts);
            // The script is not run here: its text goes to the driver at once, before the program
            // hears of the id, and it is for the test to make use of it.
            driver_send({{"event", "script"}, {"id", utf8(id)}, {"text", utf8(script)}});
            // The completion handler is optional. If there is one, it is held by a reference until
            // the posted work has called it.
            if (handler) {
                add_ref_of(handler);
                // The lambda is mutable because release_of clears the captured pointer.
                post_to_runtime([handler, id]() mutable {
                    handler->lpVtbl->Invoke(handler, S_OK, id.c_str());
                    release_of(handler);
                });
            }
            return S_OK;
        };
        t.PostWebMessageAsString = [](ICoreWebView2_4* self, LPCWSTR text) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2::PostWebMessageAsString")) return RPC_E_WRONG_THREAD;
            if (!text) return E_INVALIDARG;
            auto* view = static_cast<View*>(self);
            // Balanced by the release at the end of the posted work.
            add_ref<View>(self);
            // It reaches the document that was current when it was posted,
            // or nothing if that document is gone by the time it arrives.
            post_to_runtime([view, document = view->document, text = utf8(text)] {
                // A message posted in document 3 and overtaken by a commit finds document 4 here:
                // it is reported as not delivered, with an empty source. Reporting the loss lets a
                // test tell it from a message that was never posted.
                const bool delivered = document == view->document;
                driver_send({{"event", "posted"},
                             {"document", document},
                             {"delivered", delivered},
                             {"source", delivered ? utf8(view->source) : std::string()},
                             {"message", text}});
                release<View>(static_cast<ICoreWebView2_4*>(view));
            });
            return S_OK;
        };
        return t;
    }();
    return &table;
}

// ---- the page window, the controller, the environment ----

LRESULT CALLBACK page_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Before there is a view, painting falls through to the default procedure, which also
    // validates the window.
    if (message == WM_PAINT && the_view) {
        PAINTSTRUCT paint;
        // BeginPaint marks the area as painted; without it Windows would keep sending WM_PAINT.
        const HDC context = ::BeginPaint(window, &paint);
        RECT area;
        ::GetClientRect(window, &area);
        const std::wstring text = L"WebView2 stand-in\n" + the_view->source;
        ::DrawTextW(context, text.c_str(), -1, &area, DT_CENTER | DT_VCENTER | DT_WORDBREAK);
        ::EndPaint(window, &paint);
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

HWND make_page_window(HWND parent) {
    // A static, so the class is registered once however many page windows are made; registering
    // the same name again would fail.
    static const ATOM kind = [] {
        WNDCLASSW page{};
        page.lpfnWndProc = page_procedure;
        page.hInstance = ::GetModuleHandleW(nullptr);
        page.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
        page.lpszClassName = L"KelvWebViewStandInPage";
        return ::RegisterClassW(&page);
    }();
    (void)kind;
    // Created with no size: the page stays invisible until the program calls put_Bounds on the
    // controller.
    return ::CreateWindowExW(0, L"KelvWebViewStandInPage", L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
}

// Ties a view to the program's window: it places, shows and hides the view's page window. It owns
// one reference to the view and gives it back when destroyed.
struct Controller : Object<ICoreWebView2Controller> {
    View* view = nullptr;
    // Kept as the program gave them, as edges rather than a size, and returned unchanged by
    // get_Bounds.
    RECT bounds{};
    BOOL visible = TRUE;
    ~Controller() {
        if (view) release<View>(static_cast<ICoreWebView2_4*>(view));
    }
    static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2Controller); }
    static const ICoreWebView2ControllerVtbl* table();
};

const ICoreWebView2ControllerVtbl* Controller::table() {
    static const auto table = [] {
        auto t = not_implemented_table<ICoreWebView2ControllerVtbl>();
        fill_unknown<Controller>(t);
        t.get_CoreWebView2 = [](ICoreWebView2Controller* self, ICoreWebView2** view) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2Controller::get_CoreWebView2")) return RPC_E_WRONG_THREAD;
            if (!view) return E_POINTER;
            auto* controller = static_cast<Controller*>(self);
            *view = controller->view ? controller->view->as_sender() : nullptr;
            // The reference is for the caller, in addition to the one the controller keeps, so the
            // view can outlive its controller.
            if (controller->view) add_ref<View>(static_cast<ICoreWebView2_4*>(controller->view));
            return S_OK;
        };
        t.put_Bounds = [](ICoreWebView2Controller* self, RECT bounds) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2Controller::put_Bounds")) return RPC_E_WRONG_THREAD;
            auto* controller = static_cast<Controller*>(self);
            controller->bounds = bounds;
            // SetWindowPos wants a size, so the edges are subtracted: left 10, top 20, right 810,
            // bottom 620 puts an 800 by 600 window at 10, 20. Stacking order and activation are
            // left alone.
            if (controller->view && controller->view->window)
                ::SetWindowPos(controller->view->window, nullptr, bounds.left, bounds.top, bounds.right - bounds.left,
                               bounds.bottom - bounds.top, SWP_NOZORDER | SWP_NOACTIVATE);
            // Reported even when there is no page window to move, so a test sees what the program
            // asked for.
            driver_send({{"event", "bounds"},
                         {"left", bounds.left},
                         {"top", bounds.top},
                         {"right", bounds.right},
                         {"bottom", bounds.bottom}});
            return S_OK;
        };
        t.get_Bounds = [](ICoreWebView2Controller* self, RECT* bounds) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2Controller::get_Bounds")) return RPC_E_WRONG_THREAD;
            if (!bounds) return E_POINTER;
            *bounds = static_cast<Controller*>(self)->bounds;
            return S_OK;
        };
        t.put_IsVisible = [](ICoreWebView2Controller* self, BOOL visible) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2Controller::put_IsVisible")) return RPC_E_WRONG_THREAD;
            auto* controller = static_cast<Controller*>(self);
            controller->visible = visible;
            // The flag above is kept in any case; only showing or hiding needs a window.
            if (controller->view && controller->view->window)
                ::ShowWindow(controller->view->window, visible ? SW_SHOW : SW_HIDE);
            return S_OK;
        };
        t.get_IsVisible = [](ICoreWebView2Controller* self, BOOL* visible) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2Controller::get_IsVisible")) return RPC_E_WRONG_THREAD;
            if (!visible) return E_POINTER;
            *visible = static_cast<Controller*>(self)->visible;
            return S_OK;
        };
        // Tells the driver that the program closed its view and changes nothing else; the objects
        // themselves end when their references are released.
        t.Close = [](ICoreWebView2Controller*) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2Controller::Close")) return RPC_E_WRONG_THREAD;
            driver_send({{"event", "closed"}});
            return S_OK;
        };
        return t;
    }();
    return &table;
}

// Holds no state of its own; it is the program's source of controllers and of responses to
// resource requests.
struct Environment : Object<ICoreWebView2Environment> {
    static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2Environment); }
    static const ICoreWebView2EnvironmentVtbl* table();
};

const ICoreWebView2EnvironmentVtbl* Environment::table() {
    static const auto table = [] {
        auto t = not_implemented_table<ICoreWebView2EnvironmentVtbl>();
        fill_unknown<Environment>(t);
        t.CreateCoreWebView2Controller =
            [](ICoreWebView2Environment*, HWND parent,
               ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2Environment::CreateCoreWebView2Controller")) return RPC_E_WRONG_THREAD;
            // The handler is required, because the controller is delivered through it and in no
            // other way.
            if (!handler || !::IsWindow(parent)) return E_INVALIDARG;
            add_ref_of(handler);
            // Runs from the message loop, so the program has returned from its call before the
            // handler is invoked.
            post_to_runtime([parent, handler]() mutable {
                auto* view = make<View>();
                view->window = make_page_window(parent);
                // Set before the handler runs. Until then the driver's commands that need a view
                // are answered with "no view yet".
                the_view = view;
                auto* controller = make<Controller>();
                controller->view = view;  // the controller holds the view's first reference
                // The handler has to take its own reference to the controller if it wants to keep
                // it.
                handler->lpVtbl->Invoke(handler, S_OK, controller);
                release_of(handler);
                // Drops the reference from make. If the handler took none, this destroys the
                // controller, which then releases its reference to the view.
                release<Controller>(static_cast<ICoreWebView2Controller*>(controller));
            });
            return S_OK;
        };
        t.CreateWebResourceResponse = [](ICoreWebView2Environment*, IStream* content, int status, LPCWSTR reason,
                                         LPCWSTR headers, ICoreWebView2WebResourceResponse** out) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2Environment::CreateWebResourceResponse")) return RPC_E_WRONG_THREAD;
            if (!out) return E_POINTER;
            auto* response = make<Response>();
            response->content = content;
            // The response shares the caller's stream instead of copying it, so it needs a
            // reference of its own. A null stream is allowed and means no body.
            add_ref_of(content);
            response->status = status;
            // Building a wstring from a null pointer is undefined, so null counts as empty here
            // and for the headers.
            response->reason = reason ? reason : L"";
            response->headers = headers ? headers : L"";
            *out = response;
            // The reference from make goes to the caller, which is why none is added.
            return S_OK;
        };
        // The version is a fixed word without numbers, so a program must not expect to parse it as
        // one.
        t.get_BrowserVersionString = [](ICoreWebView2Environment*, LPWSTR* version) -> HRESULT {
            if (!on_runtime_thread("ICoreWebView2Environment::get_BrowserVersionString")) return RPC_E_WRONG_THREAD;
            return give(L"stand-in", version);
        };
        return t;
    }();
    return &table;
}

// ---- the driver's commands ----

void run_command(const nlohmann::json& command) {
    // Commands arrive here through post_to_runtime, so this runs on the runtime's thread and may
    // fire handlers directly. A missing "do" gives an empty string, which ends up as an unknown
    // command.
    const std::string what = command.value("do", "");
    // Answered before the check for a view, so a test can find out whether the message loop is
    // running at a time when nothing has been created yet. The id is sent back to pair the answer
    // with its question.
    if (what == "ping") {
        driver_send({{"event", "pong"}, {"id", command.value("id", 0)}});
        return;
    }
    View* view = the_view;
    if (!view) {
        driver_send({{"event", "error"}, {"text", "no view yet"}, {"command", command}});
        return;
    }
    if (what == "commit") {
        // Calls navigate directly, as if the page itself had moved on: the driver gets a
        // "document" event but no "navigate" event, which marks navigations the program asked for.
        navigate(*view, wide(command.value("source", "")));
    } else if (what == "request") {
        const std::string uri = command.value("uri", "");
        // Tries out the program's filters and handlers for an address without changing the current
        // document. The response is null if nothing answered.
        driver_send({{"event", "resource"}, {"uri", uri}, {"response", request_resource(*view, wide(uri))}});
    } else if (what == "post") {
        auto* args = make<MessageArgs>();
        // The sender is the current document and cannot be chosen in the command; to post from
        // another address a test commits that address first.
        args->source = view->source;
        // May be any JSON value. A command without a message posts a JSON null, which the program
        // cannot read as a string.
        args->message = command.value("message", nlohmann::json());
        view->message_received.fire(view->as_sender(), static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
        release_of(args);
    } else if (what == "new_window") {
        auto* args = make<NewWindowArgs>();
        args->uri = wide(command.value("uri", ""));
        view->new_window_requested.fire(view->as_sender(),
                                        static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
        // Sent after the handlers have run, so it carries their decision. With no handler
        // registered, handled stays false.
        driver_send({{"event", "new_window"}, {"uri", utf8(args->uri)}, {"handled", args->handled != FALSE}});
        release_of(args);
    } else if (what == "download") {
        auto* args = make<DownloadArgs>();
        args->path = wide(command.value("path", ""));
        view->download_starting.fire(view->as_sender(), static_cast<ICoreWebView2DownloadStartingEventArgs*>(args));
        // The address is taken from the command and not from args, which do not hold it; the
        // program itself gets to see only the path.
        driver_send({{"event", "download"},
                     {"uri", command.value("uri", "")},
                     {"cancel", args->cancel != FALSE},
                     {"handled", args->handled != FALSE}});
        release_of(args);
    } else {
        // Sends the whole command back, so a misspelt name shows up in the test rather than being
        // passed over.
        driver_send({{"event", "error"}, {"text", "unknown command"}, {"command", command}});
    }
}

}  // namespace
}  // namespace stand_in

// The loader's entry point, as the SDK declares it.
extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    using namespace stand_in;
    // The environment is delivered through the handler, so without one the call fails before
    // anything is started.
    if (!handler) return E_POINTER;
    // Has to come first: it makes the caller's thread the runtime's, and sets up the window and
    // the connection that the next steps use.
    runtime_start(run_command);
    // A null folder is reported as an empty string.
    driver_send({{"event", "environment"}, {"user_data", utf8(user_data ? user_data : L"")}});
    // The program may release its handler as soon as this call returns, so a reference is held
    // until the posted work has invoked it.
    handler->lpVtbl->AddRef(handler);
    post_to_runtime([handler]() mutable {
        auto* environment = make<Environment>();
        handler->lpVtbl->Invoke(handler, S_OK, environment);
        release_of(handler);
        // Gives up the reference from make; the environment lives on only if the handler took one.
        release<Environment>(static_cast<ICoreWebView2Environment*>(environment));
    });
    // Means that the request was accepted: the environment itself arrives once the calling thread
    // runs its message loop.
    return S_OK;
}
