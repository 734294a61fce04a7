/*
 * Decides whether a command may run, from its name, the label of the calling window and the
 * address of the page. parse_authority splits an address into scheme, host and optional port, or
 * refuses it; the page rules and page_origin judge only those parts, so an address it refuses
 * matches none of them. access_check joins the page rules with the command table and the window
 * label.
 */
#include "shell/access.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include "lib/config.hpp"
#include "shell/command_names.hpp"

namespace kelv {
namespace {

constexpr std::string_view kHttpsDefaultPort = "443";
constexpr std::string_view kHttpDefaultPort = "80";

// The parts of an absolute hierarchical address that the rule looks at. The
// web view hands over canonical addresses; anything unusual (white space,
// back slashes, percent signs in the host, user info) is refused rather than
// second-guessed.
struct Authority {
    std::string scheme;  // lower case
    std::string host;    // lower case
    // A view into the address given to parse_authority, so that text must outlive this struct;
    // scheme and host are copies.
    std::optional<std::string_view> port;  // present when the authority has a ':'
};

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::optional<Authority> parse_authority(std::string_view address) {
    for (const unsigned char c : address)
        if (c <= 0x20 || c == 0x7F || c == '\\') return std::nullopt;

    const auto colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view scheme = address.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
    for (const unsigned char c : scheme)
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;

    std::string_view rest = address.substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    // Cut at the first of / ? or #, so an @ in the path or query does not refuse the address; with
    // none of them the rest is taken whole.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return std::nullopt;

    // The last colon splits off the port. In a:1:2 the host becomes a:1, which the character check
    // below refuses, as it does hosts in square brackets.
    const auto port_colon = authority.rfind(':');
    const std::string_view host = authority.substr(0, port_colon);
    std::optional<std::string_view> port;
    if (port_colon != std::string_view::npos) port = authority.substr(port_colon + 1);
    if (host.empty()) return std::nullopt;
    for (const unsigned char c : host)
        if (!std::isalnum(c) && c != '.' && c != '-') return std::nullopt;
    for (const unsigned char c : port.value_or(""))
        if (!std::isdigit(c)) return std::nullopt;
    return Authority{lower(scheme), lower(host), port};
}

// "443", "0443" and an empty port all mean the https default, as the URL
// standard reads them.
bool is_default_https_port(std::optional<std::string_view> given) {
    // The loop below stops at one digit, so 000 shrinks to 0 and is not taken for an empty port,
    // which counts as the default.
    std::string_view port = given.value_or("");
    while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
    return port.empty() || port == kHttpsDefaultPort;
}

}  // namespace

std::string command_not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

bool is_service_page(std::string_view page_address, std::string_view service_host, unsigned dev_port) {
    const auto parts = parse_authority(page_address);
    // The parsed host is lower case and service_host is compared as given, so it must be lower
    // case too. Subdomains do not match.
    if (!parts || parts->host != service_host) return false;
    if (parts->scheme == "https") return is_default_https_port(parts->port);
    // A dev_port of 0 turns plain http off. The port is compared as text, so leading zeros do not
    // match here.
    return dev_port != 0 && parts->scheme == "http" && parts->port && *parts->port == std::to_string(dev_port);
}

std::optional<std::string> page_origin(std::string_view address) {
    const auto parts = parse_authority(address);
    if (!parts) return std::nullopt;
    std::string origin = parts->scheme + "://" + parts->host;
    std::string_view port = parts->port.value_or("");
    while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
    const bool default_port = port.empty() || (parts->scheme == "https" && port == kHttpsDefaultPort) ||
                              (parts->scheme == "http" && port == kHttpDefaultPort);
    // An http address with port 08080 keeps :8080, and one with port 0080 loses its port.
    if (!default_port) {
        origin += ':';
        origin += port;
    }
    return origin;
}

bool is_packaged_page(std::string_view page_address) {
    const auto parts = parse_authority(page_address);
    // A bare colon after the host counts as a port here, even with no digits.
    return parts && parts->scheme == kPackagedScheme && parts->host == packaged_host() && !parts->port;
}

std::expected<void, std::string> access_check(std::string_view command, std::string_view window_label,
                                              std::string_view page_address) {
    const bool known = std::ranges::find(command_names(), command) != command_names().end();
    const bool allowed = known && window_label == kMainWindowLabel &&
                         (is_packaged_page(page_address) || is_service_page(page_address, service_host(), service_dev_port()));
    if (!allowed) return std::unexpected(command_not_allowed_text(command));
    return {};
}

}  // namespace kelv
