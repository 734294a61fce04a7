/*
 * Turns a sender's address into the page to judge, swapping the packaged origin for the start
 * page's address.
 */
#include "window/windows/web_message.hpp"

#include "lib/config.hpp"
#include "shell/access.hpp"

namespace kelv::window {

std::string web_message_page(std::string_view source) {
    const auto origin = page_origin(source);
    if (!origin) return {};
    if (*origin == kPackagedOrigin) return start_page_address();
    return *origin;
}

}  // namespace kelv::window
