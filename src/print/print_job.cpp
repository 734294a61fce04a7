// A print job from the command's arguments, apart from the sending so that
// the fuzz targets build without the network code.
#include "print/net_print.hpp"

#include "lib/base64.hpp"
#include "lib/text.hpp"

namespace kelv {

std::expected<PrintJob, std::string> print_job_from(std::string_view host, std::uint16_t port, std::string_view b64) {
    auto address = lan_ipv4(host, DeviceKind::printer);
    if (!address) return std::unexpected(std::move(address.error()));
    if (port == 0) return std::unexpected(std::string(kPrinterPortInvalid));
    // Before any decoding or allocation, and counting surrounding white space.
    if (b64.size() > kPrintTextLimit) return std::unexpected(std::string(kPrintDataTooLarge));
    const std::string_view text = trim_white_space(b64);
    const auto size = base64_decoded_size(text);
    if (!size) return std::unexpected(std::string(kPrintDataCorrupt));
    if (*size > kPrintDataLimit) return std::unexpected(std::string(kPrintDataTooLarge));
    return PrintJob{*address, port, text, *size};
}

}  // namespace kelv
