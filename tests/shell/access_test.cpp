/*
 * Checks who may call a command: the rule takes a command name, a window label and a page address,
 * and the tests vary one of them while the other two stay acceptable. Addresses are written with a
 * placeholder that is filled in just before the check, so the same rows hold for whichever service
 * host is configured. The two helpers that judge a service page and reduce an address to its
 * origin are tested directly with fixed hosts.
 */
#include "shell/access.hpp"

#include <gtest/gtest.h>

#include "lib/config.hpp"
#include "shell/command_names.hpp"

namespace kelv::access_test {
namespace {

// Page addresses, with "{h}" standing for the service's host.
struct PageCase {
    std::string_view address;
    bool allowed;
};

// Scheme and host match without regard to case, and port 443, written out or left blank after the
// colon, equals no port. Many refused rows put the right host where a prefix or substring test
// would accept it: before an @, in a path, query or fragment, or inside a longer name. The
// packaged scheme needs the "app." host, and https must not have it.
const PageCase kPages[] = {
    {"https://{h}/", true},
    {"https://{h}", true},
    {"https://{h}/app/remote?win=1#top", true},
    {"https://{h}?x=1", true},
    {"https://{h}#frag", true},
    {"https://{h}:443/", true},
    {"HTTPS://{h}/", true},
    {"kelv://app.{h}/index.html", true},
    {"kelv://app.{h}/", true},
    {"KELV://APP.{h}/index.html", true},

    {"http://{h}/", false},
    {"wss://{h}/", false},
    {"https://{h}:8443/", false},
    {"https://{h}:444/", false},
    {"https://{h}:/", true},
    {"https://www.{h}/", false},
    {"https://evil.{h}/", false},
    {"https://{h}.evil.example/", false},
    {"https://{h}x/", false},
    {"https://x{h}/", false},
    {"https://{h}./", false},
    {"https://{h}@evil.example/", false},
    {"https://user@{h}/", false},
    {"https://user:pw@{h}/", false},
    {"https://evil.example/{h}/", false},
    {"https://evil.example/?https://{h}/", false},
    {"https://evil.example#https://{h}/", false},
    {"https:{h}/", false},
    {"https:/{h}/", false},
    {"https:\\\\{h}/", false},
    {"https://{h}\\@evil.example/", false},
    {" https://{h}/", false},
    {"https://%6Belv.example/", false},
    {"https://[::1]/", false},
    {"file:///index.html", false},
    {"data:text/html,https://{h}/", false},
    {"about:blank", false},
    {"kelv://evil/index.html", false},
    {"kelv://app/index.html", false},
    {"kelv://{h}/index.html", false},
    {"kelv://evil.app.{h}/index.html", false},
    {"kelv://app.{h}:80/index.html", false},
    {"kelv://user@app.{h}/index.html", false},
    {"https://app.{h}/", false},
    {"", false},
    {"{h}", false},
};

// Fills in every placeholder; an address without one comes back unchanged. The search restarts
// from the beginning after each replacement, so the loop ends only because the host itself does
// not contain "{h}".
std::string with_host(std::string_view pattern) {
    std::string out(pattern);
    for (auto at = out.find("{h}"); at != std::string::npos; at = out.find("{h}"))
        out.replace(at, 3, service_host());
    return out;
}

TEST(AccessRule, PagesOfTheServiceAndPackagedPagesOnly) {
    for (const auto& page : kPages) {
        const std::string address = with_host(page.address);
        // Running the whole command table against each page shows that the verdict depends on the
        // page and not on which listed command is called.
        for (const auto command : command_names()) {
            const auto result = access_check(command, "main", address);
            EXPECT_EQ(result.has_value(), page.allowed) << address << " " << command;
            // A page allowed by mistake is already reported above; the guard keeps the test from
            // reading an error that is not there.
            if (!result) {
                EXPECT_EQ(result.error(), "Command " + std::string(command) + " not allowed by ACL");
            }
        }
    }
}

// Host and port are passed in rather than taken from the configuration, so the development rule
// can be tested in any build. Port 0 stands for no development port. With a port set, plain http
// must match it exactly, and https without a port still passes.
TEST(AccessRule, PlainHttpOnlyOnADevelopmentBuildsPort) {
    EXPECT_TRUE(is_service_page("http://kelv.example:8765/?win=1", "kelv.example", 8765));
    EXPECT_FALSE(is_service_page("http://kelv.example:8766/", "kelv.example", 8765));
    EXPECT_FALSE(is_service_page("http://kelv.example/", "kelv.example", 8765));
    EXPECT_FALSE(is_service_page("http://www.kelv.example:8765/", "kelv.example", 8765));
    EXPECT_FALSE(is_service_page("http://kelv.example:8765/", "kelv.example", 0));  // release: https only
    EXPECT_TRUE(is_service_page("https://kelv.example/", "kelv.example", 8765));
}

// Scheme and host come out in lower case, and a port is dropped only when it is the default of its
// own scheme: 443 goes from https but stays on http. Ports compare as numbers, so 0443 counts as
// 443. An address with user info gives no origin at all.
TEST(PageOrigin, AsTheDocumentsLocationGivesIt) {
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"https://kelv.example/?win=1", "https://kelv.example"},
        {"https://kelv.example:443/", "https://kelv.example"},
        {"https://kelv.example:0443/", "https://kelv.example"},
        {"https://kelv.example:8443/a", "https://kelv.example:8443"},
        {"HTTP://Kelv.Example:8765/", "http://kelv.example:8765"},
        {"http://kelv.example:80/", "http://kelv.example"},
        {"http://kelv.example:443/", "http://kelv.example:443"},
        {"kelv://app/index.html", "kelv://app"},
        {"https://kelv.example", "https://kelv.example"},
        {"https://user@kelv.example/", std::nullopt},
        {"about:blank", std::nullopt},
        {"data:text/html,x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [address, origin] : cases) {
        const auto got = page_origin(address);
        EXPECT_EQ(got.has_value(), origin.has_value()) << address;
        // A mismatch in presence is reported above, so neither optional is dereferenced while it
        // holds nothing.
        if (got && origin) {
            EXPECT_EQ(*got, *origin) << address;
        }
    }
}

TEST(AccessRule, OnlyWindowMain) {
    // The label must match exactly: a capital, an extra character or a leading space is enough to
    // be refused.
    for (const std::string_view label : {"", "Main", "main2", "settings", " main"}) {
        const auto result = access_check("net_print", label, with_host("https://{h}/"));
        ASSERT_FALSE(result.has_value()) << label;
        EXPECT_EQ(result.error(), "Command net_print not allowed by ACL");
    }
}

TEST(AccessRule, OnlyTheCommandTablesNames) {
    // These are near misses of real names: other case, a trailing space, a hyphen for the
    // underscore, or just the tail of net_print.
    for (const std::string_view name : {"LG_FIND", "lg_find ", "lg-find", "allow-lg-find", "plugin:opener|open_url",
                                        "", "shell_open", "print"}) {
        // Both kinds of page are allowed ones, so a refusal can only come from the name.
        for (const auto page : {"kelv://app.{h}/index.html", "https://{h}/"}) {
            const auto result = access_check(name, "main", with_host(page));
            ASSERT_FALSE(result.has_value()) << name;
            EXPECT_EQ(result.error(), "Command " + std::string(name) + " not allowed by ACL");
        }
    }
}

}  // namespace
}  // namespace kelv::access_test
