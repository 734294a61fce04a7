#include "lan/tv_stream.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace kelv {

namespace asio = boost::asio;

namespace {

// The TCP stream's operations get plain callables: Boost 1.81's type-erased
// executor cannot be posted to, and every handler here runs on the
// connection's own event loop anyway.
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
    if (gathering_ || !gathered_.empty()) return start_gathered_write(std::move(pieces), std::move(handler));
    if (tls_)
        tls_->async_write_some(pieces, std::move(handler));
    else
        tcp_->async_write_some(std::move(pieces), plain_callable(std::move(handler)));
}

void TvStream::start_gathered_write(std::vector<asio::const_buffer> pieces, TvIoHandler handler) {
    // On a secure stream one record carries at most a record's payload; the
    // caller writes the rest next.
    const std::size_t size = tls_ ? std::min(asio::buffer_size(pieces), platform::kTlsRecordPayload)
                                  : asio::buffer_size(pieces);
    std::string bytes(size, '\0');
    asio::buffer_copy(asio::buffer(bytes), pieces);
    gathered_.push_back(std::move(bytes));
    if (gathering_) {
        // Done as far as the writer can tell; never from inside its call.
        asio::post(get_executor(), [handler = std::move(handler), size]() mutable {
            std::move(handler)(boost::system::error_code(), size);
        });
        return;
    }
    auto records = std::exchange(gathered_, {});
    // The writer is told of its own bytes only.
    auto done = [handler = std::move(handler), size](boost::system::error_code error, std::size_t) mutable {
        std::move(handler)(error, error ? 0 : size);
    };
    if (tls_) return tls_->async_write_records(std::move(records), std::move(done));
    // Kept until the write is done, which may come after the stream is gone.
    auto joined = std::make_shared<std::string>();
    for (const auto& record : records) *joined += record;
    asio::async_write(*tcp_, asio::buffer(*joined),
                      [joined, done = std::move(done)](boost::system::error_code error, std::size_t written) mutable {
                          std::move(done)(error, written);
                      });
}

void TvStream::start_teardown(boost::beast::role_type role, TvHandler handler) {
    using boost::beast::websocket::async_teardown;
    if (tls_)
        async_teardown(role, *tls_, std::move(handler));
    else
        async_teardown(role, *tcp_, plain_callable(std::move(handler)));
}

}  // namespace kelv
