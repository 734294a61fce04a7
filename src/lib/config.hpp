#pragma once
// Kelv's fixed identity, compiled in: nothing here is read at run time.

#include <string>
#include <string_view>

namespace kelv {

struct PackageVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    std::string_view pre_release;  // empty when there is none
    std::string_view build;        // empty when there is none
};

inline constexpr std::string_view kProductName = "Kelv";
inline constexpr PackageVersion kPackageVersion{1, 0, 5, {}, {}};

// The label of the one window whose pages may call native code.
inline constexpr std::string_view kMainWindowLabel = "main";

// The packaged start page is served from this scheme.
inline constexpr std::string_view kPackagedScheme = "kelv";

// "1.0.5", "2.3.14-beta", "2.3.14-beta+7".
std::string version_text(const PackageVersion& version);
// The patch number: 5 for 1.0.5, 14 for 2.3.14-beta.
unsigned version_code(const PackageVersion& version);

// The service's web host, a build setting (KELV_SERVICE_HOST).
std::string_view service_host();
// Development builds only: the loopback port on which the service is also
// reached over plain http; 0 in release builds (https only).
unsigned service_dev_port();
// The vendor's update key (KELV_UPDATE_KEY): Base64 of a P-256 public key's
// DER; empty in development builds, whose updates are not signed.
std::string_view update_key();
// The origin of the service's pages: "https://<host>", or in a development
// build "http://<host>:<port>".
std::string service_origin();

// The packaged start page's host: "app." + the service's host. To WebKit a
// page there is of the service's own site, so the service's page, which the
// start page moves to, loads in the start page's web process; from any other
// host WebKit would start a second process for it and keep a third warm for
// a next site that never comes.
const std::string& packaged_host();
// The start page: "kelv://" + packaged_host() + "/index.html".
const std::string& start_page_address();

// Reverse-domain identifier of a host, ending in ".desktop", shaped to be a
// valid D-Bus well-known name: "kelv.example" gives "example.kelv.desktop".
std::string app_identifier_for(std::string_view host);
// app_identifier_for(service_host()), computed once.
const std::string& app_identifier();

}  // namespace kelv
