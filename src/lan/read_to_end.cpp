/*
 * Gathers a peer's bytes in pieces of up to 16 KiB until a read reports an error, end of stream
 * included, or cap is reached.
 */
#include "lan/read_to_end.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kelv {

boost::asio::awaitable<std::string> read_to_end(boost::asio::ip::tcp::socket& socket, std::size_t cap) {
    std::string answer;
    char buffer[16384];
    while (answer.size() < cap) {
        // Asking for no more than the room left keeps answer within cap.
        const auto want = std::min(sizeof buffer, cap - answer.size());
        auto [error, got] = co_await socket.async_read_some(boost::asio::buffer(buffer, want),
                                                            boost::asio::as_tuple(boost::asio::use_awaitable));
        answer.append(buffer, got);
        if (error) break;
    }
    co_return answer;
}

}  // namespace kelv
