#include "print/net_print.hpp"

#include <span>
#include <vector>

#include "lib/base64.hpp"
#include "lib/command_args.hpp"
#include "lib/run_blocking.hpp"
#include "lib/text.hpp"
#include "lib/trace.hpp"
#include "platform/tcp_socket.hpp"

namespace kelv {
namespace {

// The text is decoded and sent this much at a time (a multiple of four
// characters: every piece but the last is whole groups).
constexpr std::size_t kPrintTextPiece = 64 * 1024;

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

    std::vector<std::byte> piece(kPrintTextPiece / 4 * 3);
    for (std::size_t at = 0; at < job.b64.size(); at += kPrintTextPiece) {
        // The job's text was checked whole: every piece decodes.
        const std::size_t size = base64_decode_into(job.b64.substr(at, kPrintTextPiece), piece);
        std::span<const std::byte> unsent(piece.data(), size);
        while (!unsent.empty()) {
            const auto sent = platform::tcp_send_some(*socket, unsent, kPrinterSendTimeout);
            if (!sent) return std::unexpected(send_failed(sent.error()));
            if (*sent == 0) return std::unexpected(send_failed("failed to write whole buffer"));
            unsent = unsent.subspan(*sent);
        }
    }
    platform::tcp_shutdown_send(*socket);
    if (trace_on())
        trace("print " + std::to_string(job.size) + " bytes to " + job.address.text() + ":" + std::to_string(job.port));
    return {};
}

boost::asio::awaitable<CommandResult> net_print(LazyThreadPool& blocking, PrintJob job) {
    auto send = [job] { return print_job_send(job); };
    auto outcome = co_await run_blocking(blocking, std::move(send));
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    if (!*outcome) co_return std::unexpected(std::move(outcome->error()));
    co_return nullptr;
}

boost::asio::awaitable<CommandResult> net_print_command(LazyThreadPool& blocking,
                                                        const nlohmann::json& args) {
    constexpr std::string_view kName = "net_print";
    // The Base64 text is checked and decoded where it lies in args, which
    // the command's task keeps until the body is done: it may be megabytes
    // long.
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
