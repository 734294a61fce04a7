// Any text as a device address: an accepted address is private, and its
// canonical form is exactly the trimmed input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lan/lan_address.hpp"
#include "lib/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view host(reinterpret_cast<const char*>(data), size);
    const auto tv = kelv::lan_ipv4(host, kelv::DeviceKind::television);
    const auto printer = kelv::lan_ipv4(host, kelv::DeviceKind::printer);
    if (tv.has_value() != printer.has_value()) std::abort();
    if (tv) {
        if (!kelv::is_private_ipv4(*tv) || *tv != *printer) std::abort();
        if (tv->text() != kelv::trim_white_space(host)) std::abort();
    } else if (tv.error() != kelv::kTvAddressInvalid && tv.error() != kelv::kTvAddressNotLocal) {
        std::abort();
    }
    return 0;
}
