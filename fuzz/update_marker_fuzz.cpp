// Any marker content and any clock: the rule never crashes, and a marker the
// updater writes itself always blocks the same version at the same moment
// and never another one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "update/update.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof(std::int64_t)) return 0;
    std::int64_t now;
    std::memcpy(&now, data, sizeof now);
    const std::string_view marker(reinterpret_cast<const char*>(data) + sizeof now, size - sizeof now);
    (void)kelv::marker_blocks(marker, "1.0.6", now);
    const auto space = marker.find_first_of(" \t\r\n\f\v");
    const std::string name(marker.substr(0, space));
    if (name.empty()) return 0;
    const std::string written = kelv::marker_text(name, now);
    if (!kelv::marker_blocks(written, name, now)) std::abort();
    if (kelv::marker_blocks(written, name + "x", now)) std::abort();
    return 0;
}
