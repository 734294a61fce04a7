#pragma once
// TLS client connections to televisions, as a stream Beast's WebSocket runs
// over. Televisions present self-signed certificates issued for other names,
// so nothing is validated; the server name sent is the dotted address.
// The engine is the platform's own (OpenSSL on Linux, SChannel on Windows).

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace kelv::platform {

// The most application data one TLS record carries.
inline constexpr std::size_t kTlsRecordPayload = 16 * 1024;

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
// Writes each piece (at most kTlsRecordPayload) as one record, all of them
// in one TCP write; the size handed on is their total.
void tls_start_write(TlsState& state, std::vector<std::string> records, TlsIoHandler handler);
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

    // Like any stream's read_some, this moves the first non-empty buffer of
    // the sequence only.
    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](TlsIoHandler handler, boost::asio::mutable_buffer buffer) {
                tls_start_read(*state_, buffer, std::move(handler));
            },
            token, first_of<boost::asio::mutable_buffer>(buffers));
    }

    // Gathers the sequence (a WebSocket frame's header and payload come as
    // two buffers) into one record, up to a record's size: a message split
    // over two records makes the second wait for the peer's delayed
    // acknowledgement.
    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        std::string bytes(std::min(boost::asio::buffer_size(buffers), kTlsRecordPayload), '\0');
        boost::asio::buffer_copy(boost::asio::buffer(bytes), buffers);
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](TlsIoHandler handler, std::string bytes) {
                std::vector<std::string> records;
                records.push_back(std::move(bytes));
                tls_start_write(*state_, std::move(records), std::move(handler));
            },
            token, std::move(bytes));
    }

    // Each piece (at most kTlsRecordPayload) as one record, all in one TCP
    // write: messages queued together leave together.
    template <class Token>
    auto async_write_records(std::vector<std::string> records, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](TlsIoHandler handler, std::vector<std::string> records) {
                tls_start_write(*state_, std::move(records), std::move(handler));
            },
            token, std::move(records));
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
