/*
 * Carries a request from the page to a paired set and returns the set's answer. lg_cmd_command has
 * lg_request_parts check and trim the arguments, then runs lg_request on the session that
 * lg_with_session finds for that address, host text and key. Request ids come from one counter
 * shared by the whole process, so they differ across sessions and threads too.
 */
#include "lg/lg_cmd.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "lan/lan_address.hpp"
#include "lg/lg_request.hpp"
#include "lib/command_args.hpp"
#include "lib/text.hpp"

namespace kelv {

using nlohmann::json;

std::string lg_request_id() {
    // Requests in flight together share a session, so two in one
    // microsecond must still differ: never the same number twice.
    static std::atomic<std::int64_t> last{0};
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 counts as 0, which keeps a minus sign out of the id.
    std::int64_t micros = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count());
    std::int64_t seen = last.load();
    do {
        // With last at 500 and the clock at 498, micros becomes 501. If another thread stores 501
        // first, the exchange fails and reloads seen, and the next pass tries 502.
        micros = std::max(micros, seen + 1);
    } while (!last.compare_exchange_weak(seen, micros));
    return "req_" + std::to_string(micros);
}

std::expected<LgRequestParts, std::string> lg_request_parts(const json& args, std::string_view command) {
    auto host = arg_string(args, command, "host");
    if (!host) return std::unexpected(std::move(host.error()));
    auto key = arg_string(args, command, "key");
    if (!key) return std::unexpected(std::move(key.error()));
    auto uri = arg_string(args, command, "uri");
    if (!uri) return std::unexpected(std::move(uri.error()));
    auto payload = arg_string(args, command, "payload");
    if (!payload) return std::unexpected(std::move(payload.error()));
    const auto ip = lan_ipv4(*host, DeviceKind::television);
    if (!ip) return std::unexpected(ip.error());
    if (trim_white_space(*key).empty() || trim_white_space(*uri).empty())
        return std::unexpected(std::string(kLgKeyAndUriNeeded));
    // The key is only tested for being blank and is passed on untrimmed, unlike the host and the
    // uri.
    LgRequestParts parts{*ip, std::string(trim_white_space(*host)), std::move(*key),
                         std::string(trim_white_space(*uri)), std::nullopt};
    // Blank text and the JSON text null both leave the payload unset, while {} is kept as an empty
    // object.
    if (const auto text = trim_white_space(*payload); !text.empty()) {
        auto parsed = parse_outside_json(text);
        if (parsed.is_discarded()) return std::unexpected(std::string(kLgPayloadInvalid));
        if (!parsed.is_null()) parts.payload = std::move(parsed);
    }
    return parts;
}

boost::asio::awaitable<CommandResult> lg_cmd_command(LgSessionCache& cache, const nlohmann::json& args) {
    auto parts = lg_request_parts(args, "lg_cmd");
    if (!parts) co_return std::unexpected(std::move(parts.error()));
    // The lambda reads through this reference after suspension, so parts must stay alive until the
    // await ends.
    const auto& request = *parts;
    auto data = co_await lg_with_session(
        cache, request.ip, request.host_key, request.key,
        [&request](LgSession& session) { return lg_request(session, request.uri, request.payload); });
    if (!data) co_return tv_error_object(data.error());
    co_return ok_with_data(std::move(*data));
}

}  // namespace kelv
