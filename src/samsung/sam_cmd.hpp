#pragma once
// sam_cmd: the page's actions on a paired Samsung set, described by a JSON
// document: Wake-on-LAN, power state, application state, closing an
// application (REST and UDP), key presses, launches and typing (control
// channel).

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lan/button_name.hpp"
#include "lib/command_result.hpp"
#include "samsung/sam_channel.hpp"

namespace kelv {


inline constexpr std::string_view kSamCommandInvalid = "некорректные данные команды";
inline constexpr std::string_view kSamCommandUnknown = "неизвестная команда";
inline constexpr std::string_view kSamAppIdInvalid = "некорректный идентификатор приложения";
inline constexpr std::string_view kSamKeyInvalid = kButtonNameInvalid;
inline constexpr std::size_t kSamAppIdMax = 100;
inline constexpr std::size_t kSamKeyNameMax = kButtonNameMax;
inline constexpr std::string_view kSamTextEmpty = "пустой текст";
inline constexpr std::string_view kSamTextTooLong = "слишком длинный текст";
inline constexpr std::size_t kSamTextMax = 4096;  // bytes of UTF-8

inline constexpr std::chrono::seconds kSamAppListWait{5};
inline constexpr std::string_view kSamNoAppList = "телевизор не отдаёт список приложений";

enum class SamActionKind { wol, state, app, close, key, launch, text, apps };

struct SamAction {
    SamActionKind kind = SamActionKind::state;
    std::string argument;  // the member's string value, empty for any other type
    std::string url;       // launch only: the "url" member's string value
};

// The document's action: the first member present of wol, state, app,
// close, key, launch, text, apps. The refusal texts for text that is not JSON and for a
// document with none of them. Arguments are not checked here.
std::expected<SamAction, std::string> sam_action(std::string_view cmd);

// 1 to 100 ASCII letters, digits, '-', '.', '_'.
bool sam_is_app_id(std::string_view id);
// 1 to 64 ASCII letters, digits, '_'.
bool sam_is_key_name(std::string_view name);

// The channel messages, written compactly in byte order of their members.
// A key press is its text already, the same bytes the JSON document would
// write: bursts of presses are the commonest traffic, and building and
// writing a document for each cost more than sending it.
std::string sam_key_message(std::string_view key_name);
nlohmann::json sam_launch_message(std::string_view app_id, std::string_view meta_tag);
// The question for the set's installed applications; the answer is its
// "ed.installedApp.get" event.
nlohmann::json sam_app_list_message();
// Typing into the set's focused input: the text, then the end of input.
std::vector<nlohmann::json> sam_text_messages(std::string_view text);

boost::asio::awaitable<CommandResult> sam_cmd(ChannelCache& channels, std::string host, std::string key,
                                              std::string cmd);
boost::asio::awaitable<CommandResult> sam_cmd_command(ChannelCache& cache, const nlohmann::json& args);

}  // namespace kelv
