#pragma once
// TLS client connections to televisions, as a stream Beast's WebSocket runs
// over. Televisions present self-signed certificates issued for other names,
// so nothing is validated; the server name sent is the dotted address.
// The engine is the platform's own (OpenSSL on Linux, SChannel on Windows).

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace kelv::platform {

struct TlsState;  // the engine, its buffers and the TCP stream below it
struct TlsStateDeleter {
    void operator()(TlsState* state) const;
};

using TlsHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
using TlsIoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;

// The platform's side. A read that meets the end of the connection, with or
// without the peer's close_notify, ends with boost::asio::error::eof.
std::unique_ptr<TlsState, TlsStateDeleter> tls_state_new(const boost::asio::any_io_executor& executor);
boost::beast::tcp_stream& tls_tcp(TlsState& state);
void tls_start_handshake(TlsState& state, std::string server_name, TlsHandler handler);
void tls_start_read(TlsState& state, boost::asio::mutable_buffer buffer, TlsIoHandler handler);
void tls_start_write(TlsState& state, boost::asio::const_buffer buffer, TlsIoHandler handler);
// Tells the peer the session ends (best effort) and stops sending.
void tls_start_shutdown(TlsState& state, TlsHandler handler);

class TlsStream {
public:
    using executor_type = boost::beast::tcp_stream::executor_type;
    using next_layer_type = boost::beast::tcp_stream;

    explicit TlsStream(const boost::asio::any_io_executor& executor) : state_(tls_state_new(executor)) {}
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    executor_type get_executor() { return next_layer().get_executor(); }
    next_layer_type& next_layer() { return tls_tcp(*state_); }

    // After the TCP connection is made.
    template <class Token>
    auto async_handshake(std::string server_name, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [this](TlsHandler handler, std::string name) {
                tls_start_handshake(*state_, std::move(name), std::move(handler));
            },
            token, std::move(server_name));
    }

    // Like any stream's read_some and write_some, these move the first
    // non-empty buffer of the sequence only.
    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](TlsIoHandler handler, boost::asio::mutable_buffer buffer) {
                tls_start_read(*state_, buffer, std::move(handler));
            },
            token, first_of<boost::asio::mutable_buffer>(buffers));
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](TlsIoHandler handler, boost::asio::const_buffer buffer) {
                tls_start_write(*state_, buffer, std::move(handler));
            },
            token, first_of<boost::asio::const_buffer>(buffers));
    }

    // What the WebSocket's closing handshake ends with.
    template <class Token>
    friend void async_teardown(boost::beast::role_type, TlsStream& stream, Token&& handler) {
        tls_start_shutdown(*stream.state_, TlsHandler(std::forward<Token>(handler)));
    }
    friend void teardown(boost::beast::role_type, TlsStream& stream, boost::system::error_code& error) {
        // Only the asynchronous close is used; a blocking one just drops.
        stream.next_layer().socket().close(error);
    }

private:
    template <class Buffer, class Buffers>
    static Buffer first_of(const Buffers& buffers) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
            Buffer buffer(*it);
            if (buffer.size() != 0) return buffer;
        }
        return Buffer();
    }

    std::unique_ptr<TlsState, TlsStateDeleter> state_;
};

}  // namespace kelv::platform
