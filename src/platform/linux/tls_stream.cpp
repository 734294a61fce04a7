#include "platform/tls_stream.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <tuple>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "lib/awaitable_tuple.hpp"

namespace kelv::platform {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr std::size_t kReadChunk = 16 * 1024 + 512;  // one TLS record and then some

// OpenSSL over two memory buffers, with the TCP stream below them driven
// here: records can then be written several at once, in one TCP write.
// Operations hold a share of it, so one that finishes after the stream is
// gone still has what it touches; `closed` tells it not to touch the
// caller's buffers.
struct Engine {
    explicit Engine(const asio::any_io_executor& executor)
        : tcp(executor), write_released(executor, asio::steady_timer::time_point::max()) {}
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() {
        if (ssl) SSL_free(ssl);  // frees both memory buffers too
        if (context) SSL_CTX_free(context);
    }

    boost::beast::tcp_stream tcp;
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    BIO* received = nullptr;  // encrypted, from the peer, not yet taken by OpenSSL
    BIO* outgoing = nullptr;  // encrypted, for the peer, not yet written
    bool closed = false;      // the stream is gone
    // The one read under way reads the socket into `piece`, and decrypts
    // into `plain` before it copies to the caller's buffer: that one may be
    // gone by the time the read finishes, when the stream was dropped.
    std::vector<char> piece = std::vector<char>(kReadChunk);
    std::vector<char> plain = std::vector<char>(kReadChunk);

    // One TCP write at a time: a read may have to answer the peer while a
    // message is going out. The timer never expires; cancelling it wakes
    // the writers that wait.
    bool writing = false;
    asio::steady_timer write_released;
    error_code write_error;  // the first TCP write that failed, if one did
};

// What OpenSSL's error queue holds, in the words Asio's TLS streams use.
error_code ssl_error() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return asio::ssl::error::make_error_code(asio::ssl::error::stream_errors::unspecified_system_error);
    return error_code(static_cast<int>(code), asio::error::get_ssl_category());
}

bool set_up(Engine& engine) {
    engine.context = SSL_CTX_new(TLS_client_method());
    if (!engine.context) return false;
    // Televisions present self-signed certificates for other names.
    SSL_CTX_set_verify(engine.context, SSL_VERIFY_NONE, nullptr);
    engine.ssl = SSL_new(engine.context);
    engine.received = BIO_new(BIO_s_mem());
    engine.outgoing = BIO_new(BIO_s_mem());
    if (!engine.ssl || !engine.received || !engine.outgoing) {
        if (engine.received) BIO_free(engine.received);
        if (engine.outgoing) BIO_free(engine.outgoing);
        engine.received = engine.outgoing = nullptr;
        return false;
    }
    // An empty memory buffer reads as "try again", not as the end.
    BIO_set_mem_eof_return(engine.received, -1);
    SSL_set_bio(engine.ssl, engine.received, engine.outgoing);
    SSL_set_connect_state(engine.ssl);
    return true;
}

std::string take_outgoing(Engine& engine) {
    std::string bytes(static_cast<std::size_t>(BIO_ctrl_pending(engine.outgoing)), '\0');
    if (!bytes.empty()) {
        const int read = BIO_read(engine.outgoing, bytes.data(), static_cast<int>(bytes.size()));
        bytes.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    }
    return bytes;
}

// Whatever OpenSSL has for the peer (handshake messages, records, alerts),
// taken only once it is this caller's turn to write: bytes leave in the
// order they were made, whichever operation made them, as the peer's record
// numbers require. What an earlier writer took along went out with its
// write, and shares its outcome.
asio::awaitable<error_code> flush(std::shared_ptr<Engine> engine) {
    while (engine->writing) co_await engine->write_released.async_wait(kAsTuple);
    if (engine->closed) co_return asio::error::operation_aborted;
    std::string bytes = take_outgoing(*engine);
    if (bytes.empty()) co_return engine->write_error;
    engine->writing = true;
    auto [error, written] = co_await asio::async_write(engine->tcp, asio::buffer(bytes), kAsTuple);
    (void)written;
    if (error) engine->write_error = error;
    engine->writing = false;
    engine->write_released.cancel();
    co_return error;
}

asio::awaitable<error_code> receive_more(Engine& engine) {
    auto [error, size] = co_await engine.tcp.async_read_some(asio::buffer(engine.piece), kAsTuple);
    if (engine.closed) co_return asio::error::operation_aborted;
    if (size) BIO_write(engine.received, engine.piece.data(), static_cast<int>(size));
    co_return error;
}

asio::awaitable<std::tuple<error_code>> handshake(std::shared_ptr<Engine> engine, std::string server_name) {
    if (!set_up(*engine) || !SSL_set_tlsext_host_name(engine->ssl, server_name.c_str())) co_return ssl_error();
    for (;;) {
        ERR_clear_error();
        const int done = SSL_do_handshake(engine->ssl);
        const int why = done == 1 ? SSL_ERROR_NONE : SSL_get_error(engine->ssl, done);
        if (auto error = co_await flush(engine)) co_return error;
        if (done == 1) co_return error_code();
        if (why != SSL_ERROR_WANT_READ) co_return ssl_error();
        if (auto error = co_await receive_more(*engine)) co_return error;
    }
}

asio::awaitable<std::tuple<error_code, std::size_t>> read_some(std::shared_ptr<Engine> engine,
                                                                asio::mutable_buffer out) {
    if (out.size() == 0) co_return std::tuple{error_code(), std::size_t{0}};
    std::vector<char>& plain = engine->plain;
    const std::size_t room = std::min(out.size(), plain.size());
    for (;;) {
        if (engine->closed) co_return std::tuple{asio::error::operation_aborted, std::size_t{0}};
        ERR_clear_error();
        std::size_t size = 0;
        const int read = SSL_read_ex(engine->ssl, plain.data(), room, &size);
        const int why = read == 1 ? SSL_ERROR_NONE : SSL_get_error(engine->ssl, read);
        // Reading may have answered the peer (a key update). Only then does
        // a read wait for its turn to write.
        if (BIO_ctrl_pending(engine->outgoing) > 0)
            if (auto error = co_await flush(engine)) co_return std::tuple{error, std::size_t{0}};
        if (engine->closed) co_return std::tuple{asio::error::operation_aborted, std::size_t{0}};
        if (read == 1) {
            std::memcpy(out.data(), plain.data(), size);
            co_return std::tuple{error_code(), size};
        }
        if (why == SSL_ERROR_ZERO_RETURN) co_return std::tuple{error_code(asio::error::eof), std::size_t{0}};
        if (why != SSL_ERROR_WANT_READ) co_return std::tuple{ssl_error(), std::size_t{0}};
        // A peer that drops the connection without close_notify has, to
        // us, ended it, as on a plain socket.
        if (auto error = co_await receive_more(*engine)) co_return std::tuple{error, std::size_t{0}};
    }
}

// Each piece becomes one record; all of them leave in one TCP write.
asio::awaitable<std::tuple<error_code, std::size_t>> write_records(std::shared_ptr<Engine> engine,
                                                                    std::vector<std::string> records) {
    if (engine->closed) co_return std::tuple{asio::error::operation_aborted, std::size_t{0}};
    std::size_t total = 0;
    for (const std::string& record : records) {
        if (record.empty()) continue;
        ERR_clear_error();
        std::size_t written = 0;
        if (SSL_write_ex(engine->ssl, record.data(), record.size(), &written) != 1 || written != record.size())
            co_return std::tuple{ssl_error(), std::size_t{0}};
        total += written;
    }
    if (auto error = co_await flush(engine)) co_return std::tuple{error, std::size_t{0}};
    co_return std::tuple{error_code(), total};
}

asio::awaitable<std::tuple<error_code>> shut_down(std::shared_ptr<Engine> engine) {
    if (engine->ssl && !engine->closed && SSL_is_init_finished(engine->ssl)) {
        ERR_clear_error();
        SSL_shutdown(engine->ssl);  // queues our close_notify; the peer's is not waited for
        co_await flush(engine);
    }
    error_code ignored;
    engine->tcp.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    co_return error_code();
}

// Runs one operation and hands its results to the caller's handler, never
// from inside the call that started it.
template <class Results, class Handler>
void run(Engine& engine, asio::awaitable<Results> operation, Handler handler) {
    asio::co_spawn(engine.tcp.get_executor(), std::move(operation),
                   [handler = std::move(handler)](std::exception_ptr failure, Results results) mutable {
                       if (failure) std::get<0>(results) = asio::error::operation_aborted;
                       std::apply(std::move(handler), std::move(results));
                   });
}

}  // namespace

struct TlsState {
    explicit TlsState(const asio::any_io_executor& executor) : engine(std::make_shared<Engine>(executor)) {}
    ~TlsState() {
        engine->closed = true;
        error_code ignored;
        engine->tcp.socket().close(ignored);
        engine->write_released.cancel();
    }
    std::shared_ptr<Engine> engine;
};

void TlsStateDeleter::operator()(TlsState* state) const { delete state; }

std::unique_ptr<TlsState, TlsStateDeleter> tls_state_new(const asio::any_io_executor& executor) {
    return std::unique_ptr<TlsState, TlsStateDeleter>(new TlsState(executor));
}

boost::beast::tcp_stream& tls_tcp(TlsState& state) { return state.engine->tcp; }

void tls_start_handshake(TlsState& state, std::string server_name, TlsHandler handler) {
    run(*state.engine, handshake(state.engine, std::move(server_name)), std::move(handler));
}

void tls_start_read(TlsState& state, asio::mutable_buffer buffer, TlsIoHandler handler) {
    run(*state.engine, read_some(state.engine, buffer), std::move(handler));
}

void tls_start_write(TlsState& state, std::vector<std::string> records, TlsIoHandler handler) {
    run(*state.engine, write_records(state.engine, std::move(records)), std::move(handler));
}

void tls_start_shutdown(TlsState& state, TlsHandler handler) {
    run(*state.engine, shut_down(state.engine), std::move(handler));
}

}  // namespace kelv::platform
