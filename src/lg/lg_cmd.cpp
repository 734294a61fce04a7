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
    std::int64_t micros = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count());
    std::int64_t seen = last.load();
    do {
        micros = std::max(micros, seen + 1);
    } while (!last.compare_exchange_weak(seen, micros));
    return "req_" + std::to_string(micros);
}

boost::asio::awaitable<CommandResult> lg_cmd(LgSessionCache& cache, std::string host, std::string key, std::string uri,
                                             std::string payload) {
    const auto ip = lan_ipv4(host, DeviceKind::television);
    if (!ip) co_return std::unexpected(ip.error());
    if (trim_white_space(key).empty() || trim_white_space(uri).empty())
        co_return std::unexpected(std::string(kLgKeyAndUriNeeded));
    std::optional<json> value;
    if (const auto text = trim_white_space(payload); !text.empty()) {
        auto parsed = parse_outside_json(text);
        if (parsed.is_discarded()) co_return std::unexpected(std::string(kLgPayloadInvalid));
        if (!parsed.is_null()) value = std::move(parsed);
    }
    const std::string host_key(trim_white_space(host));
    const std::string request_uri(trim_white_space(uri));

    auto data = co_await lg_with_session(
        cache, *ip, host_key, key,
        [&request_uri, &value](LgSession& session) { return lg_request(session, request_uri, value); });
    if (!data) co_return tv_error_object(data.error());
    co_return json{{"data", std::move(*data)}, {"ok", true}};
}

boost::asio::awaitable<CommandResult> lg_cmd_command(LgSessionCache& cache, const nlohmann::json& args) {
    constexpr std::string_view kName = "lg_cmd";
    auto host = arg_string(args, kName, "host");
    if (!host) co_return std::unexpected(std::move(host.error()));
    auto key = arg_string(args, kName, "key");
    if (!key) co_return std::unexpected(std::move(key.error()));
    auto uri = arg_string(args, kName, "uri");
    if (!uri) co_return std::unexpected(std::move(uri.error()));
    auto payload = arg_string(args, kName, "payload");
    if (!payload) co_return std::unexpected(std::move(payload.error()));
    co_return co_await lg_cmd(cache, std::move(*host), std::move(*key), std::move(*uri), std::move(*payload));
}

}  // namespace kelv
