#include "lan/tv_stream.hpp"

#include <boost/beast/websocket/teardown.hpp>

namespace kelv {

namespace asio = boost::asio;

namespace {

// The TCP stream's operations get plain callables: Boost 1.81's type-erased
// executor cannot be posted to, and every handler here runs on the
// connection's own event thread anyway.
template <class Handler>
auto plain_callable(Handler handler) {
    return [handler = std::move(handler)](auto... results) mutable { std::move(handler)(results...); };
}

}  // namespace

TvStream::TvStream(const asio::any_io_executor& executor, TvTransport transport) {
    if (transport == TvTransport::tls)
        tls_ = std::make_unique<platform::TlsStream>(executor);
    else
        tcp_.emplace(executor);
}

boost::beast::tcp_stream& TvStream::next_layer() { return tls_ ? tls_->next_layer() : *tcp_; }

void TvStream::start_tls_handshake(std::string server_name, TvHandler handler) {
    tls_->async_handshake(std::move(server_name), std::move(handler));
}

void TvStream::start_read(asio::mutable_buffer buffer, TvIoHandler handler) {
    if (tls_)
        tls_->async_read_some(buffer, std::move(handler));
    else
        tcp_->async_read_some(buffer, plain_callable(std::move(handler)));
}

void TvStream::start_write(std::vector<asio::const_buffer> pieces, TvIoHandler handler) {
    if (tls_)
        tls_->async_write_some(pieces, std::move(handler));
    else
        tcp_->async_write_some(std::move(pieces), plain_callable(std::move(handler)));
}

void TvStream::start_teardown(boost::beast::role_type role, TvHandler handler) {
    using boost::beast::websocket::async_teardown;
    if (tls_)
        async_teardown(role, *tls_, std::move(handler));
    else
        async_teardown(role, *tcp_, plain_callable(std::move(handler)));
}

}  // namespace kelv
