/*
 * Turns the build's settings and the package version into the addresses and names the program
 * uses. The service host is the root of most of it: the page origin, the packaged start page's
 * host and the application identifier are derived from it, so changing it changes all three.
 */
#include "lib/config.hpp"

#include <vector>

#if !defined(KELV_SERVICE_HOST) || !defined(KELV_DEV_SERVICE_PORT) || !defined(KELV_UPDATE_KEY)
#error "KELV_SERVICE_HOST, KELV_DEV_SERVICE_PORT and KELV_UPDATE_KEY must be set by the build"
#endif

namespace kelv {

std::string version_text(const PackageVersion& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    if (!version.pre_release.empty()) {
        text += '-';
        text += version.pre_release;
    }
    if (!version.build.empty()) {
        text += '+';
        text += version.build;
    }
    return text;
}

unsigned version_code(const PackageVersion& version) { return version.patch; }

std::string_view service_host() { return KELV_SERVICE_HOST; }

unsigned service_dev_port() { return KELV_DEV_SERVICE_PORT; }

std::string_view update_key() { return KELV_UPDATE_KEY; }

std::string service_origin() {
    if (service_dev_port() == 0) return "https://" + std::string(service_host());
    return "http://" + std::string(service_host()) + ":" + std::to_string(service_dev_port());
}

const std::string& packaged_host() {
    // Built on the first call, which C++ makes thread-safe, and kept until exit, so the returned
    // reference stays valid.
    static const std::string host = "app." + std::string(service_host());
    return host;
}

const std::string& start_page_address() {
    static const std::string address = std::string(kPackagedScheme) + "://" + packaged_host() + "/index.html";
    return address;
}

std::string app_identifier_for(std::string_view host) {
    std::vector<std::string_view> labels;
    while (!host.empty()) {
        const auto dot = host.find('.');
        labels.push_back(host.substr(0, dot));
        // With no dot left the last label has been taken whole, and an empty host ends the loop.
        host = dot == std::string_view::npos ? std::string_view{} : host.substr(dot + 1);
    }
    std::string id;
    // Labels are joined last to first: "my-tv.4k.example" becomes "example._4k.my_tv.desktop".
    for (auto label = labels.rbegin(); label != labels.rend(); ++label) {
        // Skips the empty label a leading or doubled dot leaves, which would put two dots together
        // and has no first character to test.
        if (label->empty()) continue;
        // D-Bus name elements may not start with a digit, and the D-Bus
        // convention for reversed domains turns '-' into '_'.
        if ((*label)[0] >= '0' && (*label)[0] <= '9') id += '_';
        for (const char c : *label) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            id += plain ? c : '_';
        }
        id += '.';
    }
    return id + "desktop";
}

const std::string& app_identifier() {
    static const std::string id = app_identifier_for(service_host());
    return id;
}

}  // namespace kelv
