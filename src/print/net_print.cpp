#include "print/net_print.hpp"

#include <algorithm>
#include <limits>
#include <span>

#include "lib/command_args.hpp"
#include "lib/run_blocking.hpp"
#include "lib/text.hpp"
#include "lib/trace.hpp"
#include "platform/tcp_socket.hpp"

namespace kelv {
namespace {

// The largest count one send call is asked to take.
constexpr std::size_t kMaxSendChunk = std::numeric_limits<std::int32_t>::max();

std::string printer_not_answering(std::string_view description) {
    return "принтер не отвечает (" + std::string(description) + ")";
}

std::string send_failed(std::string_view description) {
    return "не удалось отправить на принтер (" + std::string(description) + ")";
}

}  // namespace

std::expected<void, std::string> print_job_send(const PrintJob& job) {
    if (trace_on()) trace("connect " + job.address.text() + ":" + std::to_string(job.port));
    auto socket = platform::tcp_connect(job.address.octets, job.port, kPrinterConnectTimeout);
    if (!socket) return std::unexpected(printer_not_answering(socket.error()));
    platform::tcp_set_no_delay(*socket);

    std::span<const std::byte> unsent(job.data);
    while (!unsent.empty()) {
        const auto sent = platform::tcp_send_some(*socket, unsent.first(std::min(unsent.size(), kMaxSendChunk)),
                                                  kPrinterSendTimeout);
        if (!sent) return std::unexpected(send_failed(sent.error()));
        if (*sent == 0) return std::unexpected(send_failed("failed to write whole buffer"));
        unsent = unsent.subspan(*sent);
    }
    platform::tcp_shutdown_send(*socket);
    if (trace_on())
        trace("print " + std::to_string(job.data.size()) + " bytes to " + job.address.text() + ":" +
              std::to_string(job.port));
    return {};
}

boost::asio::awaitable<CommandResult> net_print(LazyThreadPool& blocking, PrintJob job) {
    auto send = [job = std::move(job)] { return print_job_send(job); };
    auto outcome = co_await run_blocking(blocking, std::move(send));
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    if (!*outcome) co_return std::unexpected(std::move(outcome->error()));
    co_return nullptr;
}

boost::asio::awaitable<CommandResult> net_print_command(LazyThreadPool& blocking,
                                                        const nlohmann::json& args) {
    constexpr std::string_view kName = "net_print";
    // Everything is read from args before the first suspension, and the
    // Base64 text is decoded where it lies: it may be megabytes long.
    const auto host = arg_string_view(args, kName, "host");
    if (!host) co_return std::unexpected(host.error());
    const auto port = arg_u16(args, kName, "port");
    if (!port) co_return std::unexpected(port.error());
    const auto b64 = arg_string_view(args, kName, "b64");
    if (!b64) co_return std::unexpected(b64.error());
    auto job = print_job_from(*host, *port, *b64);
    if (!job) co_return std::unexpected(std::move(job.error()));
    co_return co_await net_print(blocking, std::move(*job));
}

}  // namespace kelv
