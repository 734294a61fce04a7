#pragma once
// Reading a TCP answer until the peer closes, for the one-request HTTP/1.0
// exchanges with televisions.

#include <cstddef>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace kelv {

// Everything the peer sends until it closes, but at most cap bytes (the rest
// is never read). A read error ends the reading quietly: what arrived before
// it is the answer.
boost::asio::awaitable<std::string> read_to_end(boost::asio::ip::tcp::socket& socket, std::size_t cap);

}  // namespace kelv
