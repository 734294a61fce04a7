/*
 * Turns a pointer action from the page into a text frame and sends it over the session's pointer
 * socket. lg_pointer_command checks the address and the key, lg_pointer_frame checks the action
 * and writes the frame, and lg_with_session then supplies the session for lg_pointer_send. The
 * action's fields stay raw JSON until lg_pointer_frame, so a wrong type and a wrong value get the
 * same refusal.
 */
#include "lg/lg_pointer.hpp"

#include "lg/lg_cmd.hpp"
#include "lg/lg_pointer_socket.hpp"
#include "lg/lg_request.hpp"
#include "lib/command_args.hpp"
#include "lib/text.hpp"

namespace kelv {
namespace {

using nlohmann::json;

// Only JSON integers pass, so 5.0 is refused. The unsigned test must come before the signed read:
// 18446744073709551615 would otherwise turn into -1 and be accepted.
std::optional<std::int64_t> delta(const json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    // Unsigned integers above the signed range are out of range anyway.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(kLgPointerDeltaMax))
        return std::nullopt;
    const auto number = value.get<std::int64_t>();
    if (number < -kLgPointerDeltaMax || number > kLgPointerDeltaMax) return std::nullopt;
    return number;
}

// A missing field reads as a shared null, which lets a click leave out dx and dy while a move
// without them is refused. The result may point into args and must not outlive it.
const json& member(const json& args, std::string_view name) {
    static const json missing;
    if (!args.is_object()) return missing;
    const auto it = args.find(name);
    return it == args.end() ? missing : *it;
}

}  // namespace

std::expected<std::string, std::string> lg_pointer_frame(const json& type, const json& dx, const json& dy) {
    const auto refused = std::unexpected(std::string(kLgPointerActionInvalid));
    if (!type.is_string()) return refused;
    const auto& name = type.get_ref<const std::string&>();
    if (name == "click") return std::string("type:click\n\n");
    if (name != "move" && name != "scroll") return refused;
    const auto x = delta(dx), y = delta(dy);
    if (!x || !y) return refused;
    // A move by 5 and -3 gives "type:move\ndx:5\ndy:-3\ndown:0\n\n"; a scroll has no down line.
    // The last newline makes the blank line that ends the frame.
    std::string frame = "type:" + name + "\ndx:" + std::to_string(*x) + "\ndy:" + std::to_string(*y) + "\n";
    if (name == "move") frame += "down:0\n";
    return frame + "\n";
}

boost::asio::awaitable<CommandResult> lg_pointer_command(LgSessionCache& cache, const json& args) {
    constexpr std::string_view kName = "lg_pointer";
    auto host = arg_string(args, kName, "host");
    if (!host) co_return std::unexpected(std::move(host.error()));
    auto key = arg_string(args, kName, "key");
    if (!key) co_return std::unexpected(std::move(key.error()));
    const auto ip = lan_ipv4(*host, DeviceKind::television);
    if (!ip) co_return std::unexpected(ip.error());
    if (trim_white_space(*key).empty()) co_return std::unexpected(std::string(kLgKeyAndUriNeeded));
    const auto frame = lg_pointer_frame(member(args, "type"), member(args, "dx"), member(args, "dy"));
    if (!frame) co_return std::unexpected(frame.error());

    // The frame is borrowed by the lambda and stays in this coroutine until sending is over.
    const Ipv4 set = *ip;
    auto sent = co_await lg_with_session(cache, set, std::string(trim_white_space(*host)), *key,
                                         [set, &frame](LgSession& session) { return lg_pointer_send(session, set, *frame); });
    if (!sent) co_return tv_error_object(sent.error());
    co_return json{{"ok", true}};
}

}  // namespace kelv
