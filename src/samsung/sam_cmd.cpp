/*
 * Carries out one page command on a Samsung set. sam_cmd checks the host, turns cmd into an action
 * and switches on its kind: wake, state, app and close finish in their cases without the channel,
 * apps asks over the channel and waits for the reply, and key, launch and text fill a message list
 * that channel_message sends after the switch. Refused arguments come back as unexpected text,
 * except a bad MAC address, which is told as a tv_error_object, just as a failed exchange with the
 * set is.
 */
#include "samsung/sam_cmd.hpp"

#include <chrono>

#include <boost/asio/this_coro.hpp>

#include "lan/lan_address.hpp"
#include "lib/command_args.hpp"
#include "lib/text.hpp"
#include "samsung/sam_channel.hpp"
#include "samsung/sam_rest.hpp"
#include "lan/wake_on_lan.hpp"

namespace kelv {
namespace {

using nlohmann::json;

constexpr std::chrono::seconds kPowerStateLimit{3};
constexpr std::chrono::seconds kApplicationLimit{4};
constexpr std::string_view kApplicationsPath = "/api/v2/applications/";

// Both "true" forms count; anything else is false.
bool flag(const json& body, std::string_view name) {
    // A body that did not parse is no object either, so it reads as false.
    if (!body.is_object()) return false;
    const auto it = body.find(name);
    // {"running": true} and {"running": "true"} give true; 1, "True" and a missing member give
    // false.
    return it != body.end() && ((it->is_boolean() && it->get<bool>()) || (it->is_string() && *it == "true"));
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

boost::asio::awaitable<CommandResult> power_state(Ipv4 ip) {
    const auto answer = co_await sam_rest(ip, "GET", "/api/v2/", kPowerStateLimit);
    // A set that does not answer is told as an error, not as a power state.
    if (!answer) co_return tv_error_object(answer.error());
    const json body = parse_outside_json(answer->body);
    // An answer by itself means "on", whatever its status. Only a non-empty string in
    // device.PowerState replaces it: "standby" there is passed on as "standby", while a missing
    // member, a number or "" leaves "on".
    std::string state = "on";
    if (body.is_object()) {
        const auto device = body.find("device");
        if (device != body.end() && device->is_object()) {
            const auto power = device->find("PowerState");
            if (power != device->end() && power->is_string() && !power->get_ref<const std::string&>().empty())
                state = power->get<std::string>();
        }
    }
    co_return ok_with_data(json{{"power", state}});
}

boost::asio::awaitable<CommandResult> application_state(Ipv4 ip, std::string id) {
    // The id goes into the path unescaped. sam_cmd has checked it with sam_is_app_id first, which
    // lets no '/', '?' or '%' through.
    const auto answer = co_await sam_rest(ip, "GET", std::string(kApplicationsPath) + id, kApplicationLimit);
    if (!answer) co_return tv_error_object(answer.error());
    // Has to stand before the success check: a 404 is a good answer here, an application that is
    // not running, and would otherwise become the error "http 404".
    if (answer->status == 404) co_return ok_with_data(json{{"running", false}, {"visible", false}});
    if (!is_success(answer->status)) co_return tv_error_object({TvErrorCode::error, "http " + std::to_string(answer->status)});
    const json body = parse_outside_json(answer->body);
    co_return ok_with_data(json{{"running", flag(body, "running")}, {"visible", flag(body, "visible")}});
}

boost::asio::awaitable<CommandResult> close_application(Ipv4 ip, std::string id) {
    const auto answer = co_await sam_rest(ip, "DELETE", std::string(kApplicationsPath) + id, kApplicationLimit);
    if (!answer) co_return tv_error_object(answer.error());
    // Unlike in application_state, a 404 is an error here.
    if (!is_success(answer->status)) co_return tv_error_object({TvErrorCode::error, "http " + std::to_string(answer->status)});
    co_return ok_with_data(json::object());
}

// Newer sets say nothing to the question; their channel stays good.
boost::asio::awaitable<CommandResult> app_list(ChannelCache& channels, std::string host, Ipv4 ip, std::string key) {
    // The event name has to be the one sam_app_list_message asks with, since sam_ask passes over
    // events of any other name.
    auto answer = co_await sam_ask(channels, std::move(host), ip, std::move(key), sam_app_list_message(),
                                   "ed.installedApp.get", kSamAppListWait);
    if (!answer) co_return tv_error_object(answer.error());
    // The event's data holds the records under "data".
    if (const std::optional<json>& data = *answer; data && data->is_object()) {
        if (const auto records = data->find("data"); records != data->end() && records->is_array())
            co_return ok_with_data(*records);
    }
    // Reached when no event came in time and also when one came without an array under "data"; the
    // page gets the same timeout error for both.
    co_return tv_error_object({TvErrorCode::timeout, std::string(kSamNoAppList)});
}

boost::asio::awaitable<CommandResult> channel_message(ChannelCache& channels, std::string host, Ipv4 ip,
                                                      std::string key, std::vector<std::string> messages) {
    auto new_token = co_await sam_send(channels, std::move(host), ip, std::move(key), std::move(messages));
    if (!new_token) co_return tv_error_object(new_token.error());
    // An empty string means there is no new token to tell, and the page gets an empty object;
    // otherwise the token travels in the answer.
    if (new_token->empty()) co_return ok_with_data(json::object());
    co_return ok_with_data(json{{"token", std::move(*new_token)}});
}

}  // namespace

boost::asio::awaitable<CommandResult> sam_cmd(ChannelCache& channels, std::string host, std::string key,
                                              std::string cmd) {
    // The host is checked before cmd is parsed, so with both wrong the page hears about the host.
    // The host text is still needed afterwards: it names the channel in the cache.
    const auto ip = lan_ipv4(host, DeviceKind::television);
    if (!ip) co_return std::unexpected(ip.error());
    auto action = sam_action(cmd);
    if (!action) co_return std::unexpected(std::move(action.error()));

    const auto executor = co_await boost::asio::this_coro::executor;
    std::vector<std::string> messages;  // for the channel actions; named, not a temporary inside co_await (g++ 12)
    switch (action->kind) {
        case SamActionKind::wol: {
            const auto mac = wol_mac(action->argument);
            if (!mac) co_return tv_error_object({TvErrorCode::bad_mac, ""});
            const auto woken = wol_send(executor, *ip, *mac);
            if (!woken) co_return tv_error_object(woken.error());
            // Says only that the packet was sent: Wake-on-LAN has no reply, so whether the set
            // woke is not known here.
            co_return ok_with_data(json::object());
        }
        case SamActionKind::state:
            co_return co_await power_state(*ip);
        case SamActionKind::app:
        case SamActionKind::close:
            // One check serves both kinds and must come before either call, because both put the
            // id into a REST path.
            if (!sam_is_app_id(action->argument)) co_return std::unexpected(std::string(kSamAppIdInvalid));
            if (action->kind == SamActionKind::app) co_return co_await application_state(*ip, action->argument);
            co_return co_await close_application(*ip, action->argument);
        case SamActionKind::key:
            if (!sam_is_key_name(action->argument)) co_return std::unexpected(std::string(kSamKeyInvalid));
            messages.push_back(sam_key_message(action->argument));
            break;
        case SamActionKind::launch:
            if (!sam_is_app_id(action->argument)) co_return std::unexpected(std::string(kSamAppIdInvalid));
            messages.push_back(json_text(sam_launch_message(action->argument, action->url)));
            break;
        case SamActionKind::text:
            if (action->argument.empty()) co_return std::unexpected(std::string(kSamTextEmpty));
            // The size is in bytes, not letters: 2048 Cyrillic letters of two bytes each make
            // exactly 4096 and pass, one more is refused.
            if (action->argument.size() > kSamTextMax) co_return std::unexpected(std::string(kSamTextTooLong));
            // Both messages, the text and the end of input, go into one list and so into one
            // sam_send call, which keeps them in order on the same channel.
            for (const auto& message : sam_text_messages(action->argument)) messages.push_back(json_text(message));
            break;
        case SamActionKind::apps:
            co_return co_await app_list(channels, std::move(host), *ip, std::move(key));
    }
    // Only key, launch and text get here, each with at least one message; the other cases have
    // returned.
    co_return co_await channel_message(channels, std::move(host), *ip, std::move(key), std::move(messages));
}

boost::asio::awaitable<CommandResult> sam_cmd_command(ChannelCache& cache, const nlohmann::json& args) {
    constexpr std::string_view kName = "sam_cmd";
    // The arguments are read in the order host, key, cmd, and the first that fails is the one
    // reported. They are handed on as strings of their own, so sam_cmd does not depend on args
    // while it is suspended.
    auto host = arg_string(args, kName, "host");
    if (!host) co_return std::unexpected(std::move(host.error()));
    auto key = arg_string(args, kName, "key");
    if (!key) co_return std::unexpected(std::move(key.error()));
    auto cmd = arg_string(args, kName, "cmd");
    if (!cmd) co_return std::unexpected(std::move(cmd.error()));
    co_return co_await sam_cmd(cache, std::move(*host), std::move(*key), std::move(*cmd));
}

}  // namespace kelv
