#include "lib/config.hpp"

#include <regex>

#include <gtest/gtest.h>

namespace kelv::config_test {
namespace {

TEST(Version, TextAndCodeFollowThePackageVersion) {
    struct Case {
        PackageVersion version;
        std::string_view text;
        unsigned code;
    };
    const Case cases[] = {
        // The program's own version is the build's (the packages and the
        // Windows resources carry that one).
        {kPackageVersion, KELV_VERSION_SETTING, KELV_VERSION_PATCH_SETTING},
        {{2, 3, 14, "beta", ""}, "2.3.14-beta", 14},
        {{2, 3, 14, "beta.2", "build.7"}, "2.3.14-beta.2+build.7", 14},
        {{10, 20, 0, "", "abc"}, "10.20.0+abc", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(version_text(c.version), c.text);
        EXPECT_EQ(version_code(c.version), c.code);
    }
}

TEST(AppIdentifier, IsTheReversedServiceHostAndAValidBusName) {
    EXPECT_EQ(service_host(), KELV_SERVICE_HOST_SETTING);
    EXPECT_EQ(app_identifier(), app_identifier_for(service_host()));
    EXPECT_EQ(app_identifier(), KELV_APP_ID_SETTING);  // the build's own derivation, for installed files

    EXPECT_EQ(app_identifier_for("kelv.example"), "example.kelv.desktop");
    EXPECT_EQ(app_identifier_for("remote.kelv.example"), "example.kelv.remote.desktop");
    EXPECT_EQ(app_identifier_for("my-tv.example"), "example.my_tv.desktop");
    EXPECT_EQ(app_identifier_for("1tv.example"), "example._1tv.desktop");

    // The D-Bus rule for well-known names, which GApplication enforces.
    const std::regex bus_name(R"(^[A-Za-z_-][A-Za-z0-9_-]*(\.[A-Za-z_-][A-Za-z0-9_-]*)+$)");
    for (const char* host : {"kelv.example", "my-tv.example", "1tv.2.example", "a.b.c.d.example"}) {
        const std::string id = app_identifier_for(host);
        EXPECT_TRUE(std::regex_match(id, bus_name)) << id;
        EXPECT_LE(id.size(), 255u);
        EXPECT_TRUE(id.ends_with(".desktop"));
    }
}

}  // namespace
}  // namespace kelv::config_test
