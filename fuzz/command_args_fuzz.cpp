// Any JSON the page can send, decoded as every kind of argument and then run
// through the printing checks: never a crash, and a failure is always one of
// the known texts. Nothing nested deeper than the limit gets through, and
// what gets through is what the JSON reader makes of the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/command_args.hpp"
#include "lib/text.hpp"
#include "print/net_print.hpp"

namespace {

std::size_t depth_of(const nlohmann::json& value) {
    std::size_t deepest = 0;
    if (value.is_structured())
        for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
    return value.is_structured() ? deepest + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto args = kelv::parse_outside_json(text);
    if (args.is_discarded()) return 0;
    // What is taken is what the JSON reader itself makes of the text: long
    // strings only take a quicker road to the same value. (Every comparison
    // with a discarded value, == and != alike, is false: hence its own test.)
    const auto reader = nlohmann::json::parse(text, nullptr, false);
    if (reader.is_discarded() || !(args == reader)) std::abort();
    if (depth_of(args) > kelv::kJsonMaxDepth) std::abort();
    const nlohmann::json copy = args;
    (void)kelv::json_text(copy);

    for (const char* key : {"host", "port", "b64", "on", "url"}) {
        const auto s = kelv::arg_string(args, "net_print", key);
        const auto b = kelv::arg_bool(args, "autostart_set", key);
        const auto p = kelv::arg_u16(args, "net_print", key);
        for (const std::string* error : {s ? nullptr : &s.error(), b ? nullptr : &b.error(), p ? nullptr : &p.error()})
            if (error && !error->starts_with("invalid args `")) std::abort();
    }

    const auto host = kelv::arg_string(args, "net_print", "host");
    const auto port = kelv::arg_u16(args, "net_print", "port");
    const auto b64 = kelv::arg_string(args, "net_print", "b64");
    if (host && port && b64) {
        const auto job = kelv::print_job_from(*host, *port, *b64);
        if (job && (job->port == 0 || job->size > kelv::kPrintDataLimit)) std::abort();
    }
    return 0;
}
