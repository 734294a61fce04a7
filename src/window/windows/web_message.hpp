#pragma once
// What the window knows of a web message's sender.

#include <string>
#include <string_view>

namespace kelv::window {

// The address the program serves its packaged page at in WebView2, and that
// page's origin.
inline constexpr std::wstring_view kPackagedPageUri = L"https://app.kelv.invalid/index.html";
inline constexpr std::string_view kPackagedOrigin = "https://app.kelv.invalid";

// The page address the access rule decides a call on, from the address of
// the top-level document that sent the message (WebView2's Source, never the
// view's current address): that document's origin, or the packaged page's
// own address for the program's start page; empty, which the rule refuses,
// when the address has no origin.
std::string web_message_page(std::string_view source);

}  // namespace kelv::window
