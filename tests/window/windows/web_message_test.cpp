#include "window/windows/web_message.hpp"

#include <gtest/gtest.h>

#include "lib/config.hpp"
#include "shell/access.hpp"

namespace kelv::window {
namespace {

// Calls from the service's page and from the packaged start page go through
// (as in the window on Linux and in kelv-cli); from any other document, a
// look-alike host or an address without a plain origin, nothing does.
TEST(WebMessageSender, TheSendingDocumentDecides) {
    const std::string service = service_origin();
    const struct {
        std::string source;
        std::string page;
        bool allowed;
    } cases[] = {
        {service + "/remote?tv=1#x", service, true},
        {"https://app.kelv.invalid/index.html", start_page_address(), true},
        {"https://evil.example/", "https://evil.example", false},
        {"https://a." + service.substr(service.find("//") + 2) + "/", "https://a." + service.substr(service.find("//") + 2), false},
        {"https://user@" + service.substr(service.find("//") + 2) + "/", "", false},
        {"about:blank", "", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(web_message_page(c.source), c.page) << c.source;
        EXPECT_EQ(access_check("net_print", kMainWindowLabel, web_message_page(c.source)).has_value(), c.allowed)
            << c.source;
    }
}

}  // namespace
}  // namespace kelv::window
