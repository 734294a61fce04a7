#include "platform/tls_stream.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/stream_traits.hpp>

namespace kelv::platform {

namespace asio = boost::asio;
namespace ssl = asio::ssl;

// The TLS stream and its context. Operations hold a share of them: one may
// still finish after the stream is dropped (its socket closes then), and it
// touches the stream's state as it does.
struct TlsSession {
    explicit TlsSession(const asio::any_io_executor& executor) : context(make_context()), stream(executor, context) {}

    static ssl::context make_context() {
        ssl::context context(ssl::context::tls_client);
        context.set_verify_mode(ssl::verify_none);
        return context;
    }

    // The context must outlive the stream that uses it.
    ssl::context context;
    ssl::stream<boost::beast::tcp_stream> stream;
    // Reads land here first: the caller's buffer may be gone by the time a
    // read finishes, when the stream was dropped meanwhile (`dropped`).
    std::vector<char> inbox;
    // A write's bytes, kept until it is done (one write at a time).
    std::string outbox;
    bool dropped = false;
};

struct TlsState {
    explicit TlsState(const asio::any_io_executor& executor) : session(std::make_shared<TlsSession>(executor)) {}
    ~TlsState() {
        session->dropped = true;
        session->stream.next_layer().close();
    }
    std::shared_ptr<TlsSession> session;
};

void TlsStateDeleter::operator()(TlsState* state) const { delete state; }

std::unique_ptr<TlsState, TlsStateDeleter> tls_state_new(const asio::any_io_executor& executor) {
    return std::unique_ptr<TlsState, TlsStateDeleter>(new TlsState(executor));
}

boost::beast::tcp_stream& tls_tcp(TlsState& state) { return state.session->stream.next_layer(); }

// The handlers given to the TLS stream hold the session, and are plain
// callables: every handler here runs on the connection's own event thread
// anyway, and Boost 1.81's type-erased executor cannot be posted to.
template <class Handler>
auto holding(std::shared_ptr<TlsSession> session, Handler handler) {
    return [session = std::move(session), handler = std::move(handler)](auto... results) mutable {
        std::move(handler)(results...);
    };
}

void tls_start_handshake(TlsState& state, std::string server_name, TlsHandler handler) {
    auto& stream = state.session->stream;
    if (!SSL_set_tlsext_host_name(stream.native_handle(), server_name.c_str())) {
        asio::post(stream.get_executor(), [handler = std::move(handler)]() mutable {
            std::move(handler)(ssl::error::make_error_code(ssl::error::stream_errors::unspecified_system_error));
        });
        return;
    }
    stream.async_handshake(ssl::stream_base::client, holding(state.session, std::move(handler)));
}

void tls_start_read(TlsState& state, asio::mutable_buffer buffer, TlsIoHandler handler) {
    constexpr std::size_t kLargestRecord = 16 * 1024;
    TlsSession& session = *state.session;
    session.inbox.resize(std::min(buffer.size(), kLargestRecord));
    session.stream.async_read_some(
        asio::buffer(session.inbox),
        [session = state.session, buffer, handler = std::move(handler)](boost::system::error_code error,
                                                                         std::size_t size) mutable {
            if (session->dropped) {
                error = asio::error::operation_aborted;
                size = 0;
            }
            if (size) std::memcpy(buffer.data(), session->inbox.data(), size);
            // A peer that drops the connection without close_notify is, to
            // us, a connection that ended, as on a plain socket.
            if (error == ssl::error::stream_truncated) error = asio::error::eof;
            std::move(handler)(error, size);
        });
}

void tls_start_write(TlsState& state, std::string bytes, TlsIoHandler handler) {
    // Up to a record's size, OpenSSL writes one record per call.
    TlsSession& session = *state.session;
    session.outbox = std::move(bytes);
    session.stream.async_write_some(asio::buffer(session.outbox), holding(state.session, std::move(handler)));
}

void tls_start_shutdown(TlsState& state, TlsHandler handler) {
    state.session->stream.async_shutdown(holding(state.session, std::move(handler)));
}

}  // namespace kelv::platform
