#include "lg/lg_cmd.hpp"

#include "lan/lan_address.hpp"
#include "lg/lg_session.hpp"
#include "lib/command_args.hpp"
#include "lib/text.hpp"

namespace kelv {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

boost::asio::awaitable<std::expected<LgSession, TvError>> lg_open_session(LgSessionCache& cache, Ipv4 ip,
                                                                          std::string host_key, std::string key) {
    auto connection = co_await lg_connect(ip);
    if (!connection) co_return std::unexpected(connection.error());
    auto registered = co_await lg_handshake(**connection, host_key, key, kLgSessionDecisionWait);
    if (!registered) co_return std::unexpected(registered.error());
    co_return LgSession{std::move(*connection), key, cache.now()};
}

boost::asio::awaitable<std::expected<json, TvError>> lg_request(TvConnection& connection, const std::string& uri,
                                                                 const std::optional<json>& payload) {
    const std::string id = lg_request_id();
    json request{{"id", id}, {"type", "request"}, {"uri", uri}};
    if (payload) request["payload"] = *payload;
    if (auto sent = co_await tv_ws_send_json(connection, request); !sent) co_return std::unexpected(sent.error());
    const auto deadline = Clock::now() + kLgAnswerWait;
    for (;;) {
        auto answer = co_await tv_ws_next_json(connection, deadline);
        if (!answer) co_return std::unexpected(answer.error());
        if (!answer->is_object()) continue;
        const auto answer_id = answer->find("id");
        if (answer_id == answer->end() || !answer_id->is_string() || *answer_id != id) continue;
        const auto type = answer->find("type");
        if (type != answer->end() && *type == "error") {
            const auto error = answer->find("error");
            co_return std::unexpected(TvError{
                "error", error != answer->end() && error->is_string() ? error->get<std::string>() : std::string(kLgTvError)});
        }
        const auto data = answer->find("payload");
        co_return data == answer->end() ? json(nullptr) : *data;
    }
}

}  // namespace

std::string lg_request_id() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
    return "req_" + std::to_string(micros < 0 ? 0 : micros);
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

    auto cached = device_cache_take(cache, host_key);
    const bool reused = cached && cached->key == key && cache.now() - cached->last_used < kLgReuseLimit;
    std::optional<LgSession> session;
    if (reused) {
        session = std::move(cached);
    } else {
        cached.reset();  // stale or another key: closed
        auto opened = co_await lg_open_session(cache, *ip, host_key, key);
        if (!opened) co_return tv_error_object(opened.error());
        session = std::move(*opened);
    }

    auto data = co_await lg_request(*session->connection, request_uri, value);
    if (!data && reused) {
        session.reset();
        auto reopened = co_await lg_open_session(cache, *ip, host_key, key);
        if (!reopened) co_return tv_error_object(reopened.error());
        session = std::move(*reopened);
        data = co_await lg_request(*session->connection, request_uri, value);
    }
    if (!data) co_return tv_error_object(data.error());

    session->last_used = cache.now();
    device_cache_store(cache, host_key, std::move(*session));
    co_return json{{"data", std::move(*data)}, {"ok", true}};
}

boost::asio::awaitable<CommandResult> lg_cmd_command(Runtime& runtime, const nlohmann::json& args) {
    constexpr std::string_view kName = "lg_cmd";
    auto host = arg_string(args, kName, "host");
    if (!host) co_return std::unexpected(std::move(host.error()));
    auto key = arg_string(args, kName, "key");
    if (!key) co_return std::unexpected(std::move(key.error()));
    auto uri = arg_string(args, kName, "uri");
    if (!uri) co_return std::unexpected(std::move(uri.error()));
    auto payload = arg_string(args, kName, "payload");
    if (!payload) co_return std::unexpected(std::move(payload.error()));
    co_return co_await lg_cmd(runtime.lg_sessions, std::move(*host), std::move(*key), std::move(*uri), std::move(*payload));
}

}  // namespace kelv
