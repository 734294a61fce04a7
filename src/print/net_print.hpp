#pragma once
// Raw network printing: the page's ready-made print data, sent as it is to a
// printer's TCP port. Nothing is read back.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "lan/lan_address.hpp"
#include "lib/command_result.hpp"
#include "lib/lazy_thread_pool.hpp"

namespace kelv {

// Base64 of 2 MiB is 2,796,204 characters; the text limit leaves room for a
// line break or two around it.
inline constexpr std::size_t kPrintTextLimit = 2'796'208;
inline constexpr std::size_t kPrintDataLimit = 2'097'152;
inline constexpr std::chrono::milliseconds kPrinterConnectTimeout{4000};
inline constexpr std::chrono::milliseconds kPrinterSendTimeout{8000};

inline constexpr std::string_view kPrinterPortInvalid = "некорректный порт принтера";
inline constexpr std::string_view kPrintDataTooLarge = "слишком большие данные для печати";
inline constexpr std::string_view kPrintDataCorrupt = "повреждённые данные для печати";

struct PrintJob {
    Ipv4 address;
    std::uint16_t port = 0;  // never 0
    // The data as canonical Base64 without surrounding white space. The text
    // stays where the caller had it (the call's arguments, which outlive the
    // command) and is decoded piece by piece as it is sent: a job costs no
    // memory of its own, however large.
    std::string_view b64;
    std::size_t size = 0;  // what b64 decodes to
};

// The checks, in their order: address, local network, port, text size,
// Base64, data size. No socket is involved; the job refers to b64.
std::expected<PrintJob, std::string> print_job_from(std::string_view host, std::uint16_t port, std::string_view b64);

// Connects, writes every byte, shuts the sending side; blocks the thread.
std::expected<void, std::string> print_job_send(const PrintJob& job);

// The body: the send job on the blocking pool.
boost::asio::awaitable<CommandResult> net_print(LazyThreadPool& blocking, PrintJob job);

// The page command: reads host, port and b64 and makes the job from them at
// once, then runs the body.
boost::asio::awaitable<CommandResult> net_print_command(LazyThreadPool& blocking,
                                                        const nlohmann::json& args);

}  // namespace kelv
