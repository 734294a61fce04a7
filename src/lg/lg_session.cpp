/*
 * Takes a new connection through greeting, system information and registration, one exchange after
 * the other. Each step reads the next message from the connection itself, so nothing else may read
 * it until lg_handshake is done. lg_pair runs this with an empty key and returns the one the set
 * hands out. Hosts that needed the unsigned form are kept in one list for the whole process, under
 * its own lock.
 */
#include "lg/lg_session.hpp"

#include <algorithm>
#include <set>

#include "lib/command_args.hpp"
#include "lib/text.hpp"

namespace kelv {

extern const std::string_view kLgRegistrationPayload;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

json greeting() { return json{{"id", "hello"}, {"payload", json::object()}, {"type", "hello"}}; }

json system_info_request() {
    return json{{"id", "get_sys_info"}, {"payload", json::object()}, {"type", "request"}, {"uri", "ssap://system/getSystemInfo"}};
}

bool has_type(const json& answer, std::string_view type) {
    const auto it = answer.is_object() ? answer.find("type") : answer.end();
    return it != answer.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

bool is_unsigned_host(const std::string& host) {
    auto& list = unsigned_manifest_hosts();
    std::lock_guard guard(list.lock);
    return std::ranges::find(list.hosts, host) != list.hosts.end();
}

void remember_unsigned_host(const std::string& host) {
    auto& list = unsigned_manifest_hosts();
    std::lock_guard guard(list.lock);
    // Looked up and added under one lock, so two registrations at once cannot enter a host twice.
    if (std::ranges::find(list.hosts, host) == list.hosts.end()) list.hosts.push_back(host);
}

boost::asio::awaitable<std::expected<json, TvError>> lg_register(TvConnection& connection, const std::string& key,
                                                                 bool unsigned_form, Clock::time_point deadline) {
    const json message{{"id", "register_0"}, {"payload", lg_registration_payload(key, unsigned_form)}, {"type", "register"}};
    if (auto sent = co_await tv_ws_send_json(connection, message); !sent) co_return std::unexpected(sent.error());
    // Skips unrelated messages, such as a system information answer that came after its limit. The
    // deadline is a fixed time, so they do not prolong the wait. A refusal is returned as a
    // message; only a failed send or read gives a TvError.
    for (;;) {
        auto answer = co_await tv_ws_next_json(connection, deadline);
        if (!answer) co_return std::unexpected(answer.error());
        const auto id = answer->is_object() ? answer->find("id") : answer->end();
        if ((id != answer->end() && *id == "register_0") || has_type(*answer, "registered")) co_return *answer;
    }
}

}  // namespace

UnsignedManifestHosts& unsigned_manifest_hosts() {
    static UnsignedManifestHosts hosts;
    return hosts;
}

json lg_registration_payload(std::string_view key, bool unsigned_form) {
    json payload = json::parse(kLgRegistrationPayload);
    if (unsigned_form) {
        json& manifest = payload["manifest"];
        // Both lists must be read before the signed block is erased. With [B, A] and a signed [C,
        // A], the set yields [A, B, C].
        std::set<std::string> permissions;
        for (const auto& p : manifest["permissions"]) permissions.insert(p.get<std::string>());
        for (const auto& p : manifest["signed"]["permissions"]) permissions.insert(p.get<std::string>());
        manifest["permissions"] = permissions;  // std::set: ascending byte order
        manifest.erase("signatures");
        manifest.erase("signed");
    }
    payload["client-key"] = std::string(key);
    return payload;
}

boost::asio::awaitable<std::expected<TvConnectionPtr, TvError>> lg_connect(Ipv4 ip) {
    auto secure = co_await tv_ws_open("wss://" + ip.text() + ":3001");
    if (secure) co_return std::move(*secure);
    auto plain = co_await tv_ws_open("ws://" + ip.text() + ":3000");
    if (plain) co_return std::move(*plain);
    // The code is connect whatever the two causes were, so a subscription treats it as an outage
    // and tries again.
    co_return std::unexpected(TvError{TvErrorCode::connect, "wss: " + tv_open_failure_text(secure.error()) +
                                                                "; ws: " + tv_open_failure_text(plain.error())});
}

boost::asio::awaitable<std::expected<std::string, TvError>> lg_handshake(TvConnection& connection, std::string host,
                                                                         std::string key, std::chrono::seconds wait) {
    const bool has_key = !key.empty();
    if (auto sent = co_await tv_ws_send_json(connection, greeting()); !sent) co_return std::unexpected(sent.error());
    auto hello = co_await tv_ws_next_json(connection, Clock::now() + kLgHelloLimit);
    if (!hello) co_return std::unexpected(hello.error());
    // The first message must be the hello; another one ends the handshake.
    if (!has_type(*hello, "hello")) co_return std::unexpected(TvError{TvErrorCode::connect, "hello: " + json_text(*hello)});

    if (auto sent = co_await tv_ws_send_json(connection, system_info_request()); !sent)
        co_return std::unexpected(sent.error());
    // The answer is not used; pairing goes on whatever comes, or nothing.
    co_await tv_ws_next_json(connection, Clock::now() + kLgSystemInfoLimit);

    const bool unsigned_first = is_unsigned_host(host);
    auto answer = co_await lg_register(connection, key, unsigned_first, Clock::now() + kLgRegisterLimit);
    if (!answer) co_return std::unexpected(answer.error());
    // An error to the signed form gets one more try on the same connection. The host is remembered
    // only if the unsigned form draws no error, so a set that refuses both starts signed next
    // time.
    if (has_type(*answer, "error") && !unsigned_first) {
        answer = co_await lg_register(connection, key, true, Clock::now() + kLgRegisterLimit);
        if (!answer) co_return std::unexpected(answer.error());
        if (!has_type(*answer, "error")) remember_unsigned_host(host);
    }

    // The viewer's time starts only now. The waits before it may take 8 + 5 + 10 + 10 seconds, so
    // kLgPairWait's 60 can end 93 seconds after the greeting, sends not counted.
    const auto deadline = Clock::now() + wait;
    for (;;) {
        if (has_type(*answer, "error")) {
            const auto error = answer->find("error");
            // With a key given, the set did not accept that registration; without one, the pairing
            // itself was turned down.
            co_return std::unexpected(TvError{has_key ? TvErrorCode::registration : TvErrorCode::denied,
                                              error != answer->end() && error->is_string() ? error->get<std::string>()
                                                                                           : json_text(*answer)});
        }
        if (has_type(*answer, "registered")) {
            const auto payload = answer->find("payload");
            if (payload != answer->end() && payload->is_object()) {
                const auto client_key = payload->find("client-key");
                if (client_key != payload->end() && client_key->is_string()) co_return client_key->get<std::string>();
            }
            // Registered without a key in the answer: the given one stays in use. When pairing,
            // that one is empty, which lg_pair turns into denied.
            co_return key;
        }
        answer = co_await tv_ws_next_json(connection, deadline);
        if (!answer) co_return std::unexpected(answer.error());
    }
}

boost::asio::awaitable<CommandResult> lg_pair(std::string host) {
    const auto ip = lan_ipv4(host, DeviceKind::television);
    // A host that yields no address fails the command itself; the failures below come back as an
    // ordinary result holding the error object.
    if (!ip) co_return std::unexpected(ip.error());
    const std::string host_key(trim_white_space(host));
    auto connection = co_await lg_connect(*ip);
    if (!connection) co_return tv_error_object(connection.error());
    auto key = co_await lg_handshake(**connection, host_key, "", kLgPairWait);
    if (!key) co_return tv_error_object(key.error());
    if (key->empty()) co_return tv_error_object({TvErrorCode::denied, "empty client-key"});
    // Pairing keeps no session: commands open their own through the cache.
    co_await tv_ws_close(std::move(*connection));
    co_return json{{"key", *key}, {"ok", true}};
}

boost::asio::awaitable<CommandResult> lg_pair_command(const nlohmann::json& args) {
    auto host = arg_string(args, "lg_pair", "host");
    if (!host) co_return std::unexpected(std::move(host.error()));
    co_return co_await lg_pair(std::move(*host));
}

}  // namespace kelv
