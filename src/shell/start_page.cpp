/*
 * Decompresses the Brotli bytes built into the program into a new string on each call, with room
 * for 1 MiB; a page larger than that gives nothing.
 */
#include "shell/start_page.hpp"

#include <brotli/decode.h>

namespace kelv {

extern const unsigned char kStartPageBrotli[];
extern const std::size_t kStartPageBrotli_size;

namespace {

constexpr std::size_t kLargestPage = 1 << 20;

}  // namespace

std::optional<std::string> start_page_html() {
    std::string html(kLargestPage, '\0');
    // Capacity going in, decoded length coming out.
    std::size_t size = html.size();
    if (BrotliDecoderDecompress(kStartPageBrotli_size, kStartPageBrotli, &size,
                                reinterpret_cast<std::uint8_t*>(html.data())) != BROTLI_DECODER_RESULT_SUCCESS)
        return std::nullopt;
    html.resize(size);
    return html;
}

std::size_t start_page_packaged_size() { return kStartPageBrotli_size; }

}  // namespace kelv
