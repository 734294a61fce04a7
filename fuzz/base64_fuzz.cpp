// Any text as Base64: whatever decodes is canonical, so encoding the bytes
// again gives back exactly the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/base64.hpp"
#include "support/base64_encode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = kelv::base64_decode(text);
    if (!decoded) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(decoded->data()), decoded->size());
    if (kelv::test::base64_encode(bytes) != text) std::abort();
    return 0;
}
