#pragma once
// The byte stream under a television's WebSocket: plain TCP or the
// platform's TLS, chosen when the connection is made. One type for both, so
// that Beast's WebSocket operations are compiled once rather than once per
// transport; its own operations take type-erased handlers, so that they too
// are compiled once, whichever WebSocket operation calls them.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "platform/tls_stream.hpp"

namespace kelv {

enum class TvTransport { plain, tls };

using TvHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
using TvIoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;

class TvStream {
public:
    using executor_type = boost::beast::tcp_stream::executor_type;
    using next_layer_type = boost::beast::tcp_stream;

    TvStream(const boost::asio::any_io_executor& executor, TvTransport transport);
    TvStream(const TvStream&) = delete;
    TvStream& operator=(const TvStream&) = delete;

    executor_type get_executor() { return next_layer().get_executor(); }
    next_layer_type& next_layer();
    bool secure() const { return tls_ != nullptr; }

    // While gathering, each write is kept (and reported written) instead of
    // sent; the first write after gathering stops takes the kept ones along,
    // so that they all leave in one TCP write, each as a record of its own
    // on a secure stream. A WebSocket message that fits the write buffer is
    // one write. Writes still come one at a time, and so in order: the
    // WebSocket stream above allows one at a time.
    void gather(bool on) { gathering_ = on; }
    // Kept writes that will not go out after all (a write between failed).
    void discard_gathered() { gathered_.clear(); }

    // Only on a secure() stream, after the TCP connection is made; the
    // server name sent is the dotted address.
    template <class Token>
    auto async_tls_handshake(std::string server_name, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [this](TvHandler handler, std::string name) { start_tls_handshake(std::move(name), std::move(handler)); },
            token, std::move(server_name));
    }

    // Like any stream's read_some, this fills the first non-empty buffer of
    // the sequence only.
    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        boost::asio::mutable_buffer first;
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
            first = *it;
            if (first.size() != 0) break;
        }
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](TvIoHandler handler, boost::asio::mutable_buffer buffer) { start_read(buffer, std::move(handler)); },
            token, first);
    }

    // The sequence's buffers stay the caller's until the write completes.
    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        std::vector<boost::asio::const_buffer> pieces(boost::asio::buffer_sequence_begin(buffers),
                                                      boost::asio::buffer_sequence_end(buffers));
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](TvIoHandler handler, std::vector<boost::asio::const_buffer> pieces) {
                start_write(std::move(pieces), std::move(handler));
            },
            token, std::move(pieces));
    }

    // What the WebSocket's closing handshake ends with.
    template <class Token>
    friend void async_teardown(boost::beast::role_type role, TvStream& stream, Token&& handler) {
        stream.start_teardown(role, TvHandler(std::forward<Token>(handler)));
    }
    friend void teardown(boost::beast::role_type, TvStream& stream, boost::system::error_code& error) {
        // Only the asynchronous close is used; a blocking one just drops.
        stream.next_layer().socket().close(error);
    }

private:
    void start_tls_handshake(std::string server_name, TvHandler handler);
    void start_read(boost::asio::mutable_buffer buffer, TvIoHandler handler);
    void start_write(std::vector<boost::asio::const_buffer> pieces, TvIoHandler handler);
    void start_teardown(boost::beast::role_type role, TvHandler handler);

    void start_gathered_write(std::vector<boost::asio::const_buffer> pieces, TvIoHandler handler);

    bool gathering_ = false;
    std::vector<std::string> gathered_;
    // Exactly one of the two.
    std::optional<boost::beast::tcp_stream> tcp_;
    std::unique_ptr<platform::TlsStream> tls_;
};

}  // namespace kelv
