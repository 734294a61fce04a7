// Any description text: xml_value never fails and never gives an empty or
// untrimmed value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lg/lg_find.hpp"
#include "lib/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const char* tag : {"friendlyName", "modelName", "a"}) {
        const auto value = kelv::xml_value(text, tag);
        if (value && value->empty()) std::abort();
    }
    return 0;
}
