// What pairing with a Samsung set reads and writes: the channel's address
// and the set's events, apart from the connection so that the fuzz targets
// build without the network code.
#include "samsung/sam_pair.hpp"

#include <nlohmann/json.hpp>

#include "lib/text.hpp"

namespace kelv {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kSamChannelBase = "/api/v2/channels/samsung.remote.control?name=";
constexpr std::string_view kEventAdmitted = "ms.channel.connect";
constexpr std::string_view kEventGaveUp = "ms.channel.timeOut";
constexpr std::string_view kEventRefused = "ms.channel.unauthorized";

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// "data"."token" when it is a non-empty string.
std::string token_of(const json& event) {
    const auto data = event.find("data");
    if (data == event.end() || !data->is_object()) return {};
    const auto token = data->find("token");
    if (token == data->end() || !token->is_string()) return {};
    return token->get<std::string>();
}

}  // namespace

std::string sam_percent_encode(std::string_view token) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : token) {
        if (is_unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string sam_channel_path(std::string_view token) {
    std::string path(kSamChannelBase);
    path += kSamRemoteName;
    if (!token.empty()) {
        path += "&token=";
        path += sam_percent_encode(token);
    }
    return path;
}

SamTokenStep sam_token_event(SamTokenWait& wait, const json& message) {
    using Kind = SamTokenStep::Kind;
    const auto event = message.is_object() ? message.find("event") : message.end();
    if (event == message.end() || !event->is_string()) return {};
    const auto& name = event->get_ref<const std::string&>();
    if (name == kEventAdmitted) {
        std::string token = token_of(message);
        if (!token.empty() || wait.pairing == Pairing::no) return {Kind::token, std::move(token), {}};
        // Admitted during a pairing, but without a token: some sets send it
        // later, others never do.
        wait.admitted_without_token = true;
        return {};
    }
    if (name == kEventGaveUp) {
        if (wait.admitted_without_token) return {Kind::token, {}, {}};
        return {Kind::failed, {}, TvError{TvErrorCode::timeout, std::string(kSamTvGaveUp)}};
    }
    if (name == kEventRefused) return {Kind::failed, {}, TvError{TvErrorCode::denied, json_text(message)}};
    return {};
}

SamTokenStep sam_token_failure(const SamTokenWait& wait, TvError error) {
    if (wait.admitted_without_token && error.code == TvErrorCode::timeout) return {SamTokenStep::Kind::token, {}, {}};
    return {SamTokenStep::Kind::failed, {}, std::move(error)};
}

}  // namespace kelv
