#include "lan/tv_ws.hpp"

#include <algorithm>
#include <deque>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "lan/deadline.hpp"
#include "lan/lan_address.hpp"
#include "lan/tv_stream.hpp"
#include "lib/awaitable_tuple.hpp"
#include "lib/text.hpp"
#include "lib/trace.hpp"
#include "platform/os_error.hpp"
#include "platform/tls_stream.hpp"

namespace kelv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

// Built without per-message compression, which Kelv never asks for (the
// messages are small JSON): that leaves zlib out of the program.
using Socket = websocket::stream<TvStream, false>;

// What the set has been heard to send (messages, pongs, pings), and when
// the connection was last used either way. Shared with the read's handler
// and the WebSocket's control callback, which may run after the connection
// is gone.
struct TvHeard {
    explicit TvHeard(const asio::any_io_executor& executor) : signal(executor, asio::steady_timer::time_point::max()) {}
    void note() {
        ++count;
        last_activity = std::chrono::steady_clock::now();
        signal.cancel();
    }
    std::uint64_t count = 0;
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    // Never expires; cancelled whenever something is heard.
    asio::steady_timer signal;
};

// A read of the next message. A deadline may pass while it is still under
// way; it then goes on, and the next wait takes its result: cancelling a
// WebSocket read would leave the stream unusable. Shared with the read's
// completion handler, which may run after the connection is gone.
struct PendingRead {
    explicit PendingRead(const asio::any_io_executor& executor) : finished_signal(executor, asio::steady_timer::time_point::max()) {}
    beast::flat_buffer buffer;
    boost::system::error_code error;
    bool finished = false;
    // Never expires; the completion handler cancels it to wake the waiter.
    asio::steady_timer finished_signal;
    // Watching: every message is discarded and the next read started, so the
    // read finishes only when the connection ends.
    bool watching = false;
    // Set when the connection is dropped; the handler then leaves it alone.
    bool owner_gone = false;
    // The message grew past kTvMessageLimit: the rest of it is read and
    // dropped as it comes, and the wait skips it.
    bool oversize = false;
    std::string peer;  // for the trace
    std::shared_ptr<TvHeard> heard;
    TvConnection* owner = nullptr;  // while owner_gone is not set
};

enum class Frames { texts, ping, close };

// Writes asked for together (text messages queued while an earlier write
// was going out), which leave together, and what their senders wait on.
struct WriteBatch {
    WriteBatch(const asio::any_io_executor& executor, Frames frames)
        : frames(frames), done(executor, asio::steady_timer::time_point::max()) {}
    Frames frames;
    std::vector<std::string> texts;
    // Its first sender's limit, which no later one's is earlier than.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kTvSendLimit;
    bool started = false;   // being written: nothing joins it any more
    bool finished = false;
    bool timed_out = false;
    boost::system::error_code error;
    // Never expires; cancelled once the batch has gone out (or failed), which
    // wakes every sender waiting on it.
    asio::steady_timer done;
};

// A connection's writes in the order they were asked for, written by one
// task while there are any. Shared with that task, which may outlive the
// connection.
struct Outbox {
    TvConnection* connection = nullptr;  // cleared when the connection goes
    std::deque<std::shared_ptr<WriteBatch>> batches;
    bool writing = false;  // the task is running
};

struct TvConnection {
    TvConnection() = default;
    TvConnection(const TvConnection&) = delete;
    TvConnection& operator=(const TvConnection&) = delete;
    ~TvConnection() {
        if (read) read->owner_gone = true;
        if (outbox) {
            outbox->connection = nullptr;
            for (const auto& batch : outbox->batches) {
                batch->error = asio::error::operation_aborted;
                batch->finished = true;
                batch->done.cancel();
            }
            outbox->batches.clear();
        }
        if (!peer.empty() && trace_on()) trace("close " + peer);
    }

    std::optional<Socket> socket;
    std::shared_ptr<PendingRead> read;  // at most one, started by a wait or a watch
    // Messages, pings and the Close message, one write at a time.
    std::shared_ptr<Outbox> outbox;
    std::string peer;  // "address:port", for the trace
    bool closed_here = false;  // its socket closed by this program
    std::shared_ptr<TvHeard> heard;
    // The last read's buffer, kept for the next one: a fresh buffer for each
    // message would cost an allocation large enough to make the allocator
    // sweep its small free blocks every time.
    beast::flat_buffer spare_buffer;
    // Shown every message of a watched connection (TvListening).
    std::vector<const std::function<void(const nlohmann::json&)>*> listeners;
};

void TvConnectionDeleter::operator()(TvConnection* connection) const { delete connection; }

namespace {


// The largest frame header a client writes is 14 bytes; with it, a message of
// up to this many bytes leaves in one write.
constexpr std::size_t kTvWriteBuffer = platform::kTlsRecordPayload - 14;
// Incoming messages are read this much at a time.
constexpr std::size_t kTvReadPiece = 64 * 1024;

TvOpenFailure failure_of(const boost::system::error_code& error) {
    TvOpenFailure failure{TvOpenFailureKind::failed, error.message(), {}};
    if (error == asio::error::connection_refused) {
        failure.kind = TvOpenFailureKind::refused;
        failure.refused_text = platform::os_error_text(error.value());
    }
    return failure;
}

// No Origin or other extra header: LG sets close an upgrade that has one.
asio::awaitable<boost::system::error_code> upgrade(Socket& socket, const TvUrl& url,
                                                   const std::shared_ptr<TvHeard>& heard) {
    socket.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    // Pongs (and the set's own pings) arrive while a read is under way.
    socket.control_callback([heard](websocket::frame_type, beast::string_view) { heard->note(); });
    // A whole message (header and payload) fits one write, and so one TLS
    // record. Incoming messages have no limit here: reads take them in
    // pieces and drop what grows past kTvMessageLimit.
    socket.write_buffer_bytes(kTvWriteBuffer);
    socket.read_message_max(0);
    auto [error] = co_await socket.async_handshake(url.address.text() + ":" + std::to_string(url.port), url.path, kAsTuple);
    co_return error;
}

// where: "address:port", for the trace.
asio::awaitable<boost::system::error_code> connect_and_upgrade(Socket& socket, const TvUrl& url,
                                                               const std::string& where,
                                                               const std::shared_ptr<TvHeard>& heard) {
    auto& tcp = beast::get_lowest_layer(socket);
    const tcp::endpoint peer(asio::ip::address_v4(url.address.octets), url.port);
    if (trace_on()) trace("connect " + where);
    if (auto [error] = co_await tcp.async_connect(peer, kAsTuple); error) co_return error;
    // Requests and answers are small and interactive: without this, a write
    // that follows another waits for the set's delayed acknowledgement.
    boost::system::error_code ignored;
    tcp.socket().set_option(tcp::no_delay(true), ignored);
    if (socket.next_layer().secure()) {
        if (auto [error] = co_await socket.next_layer().async_tls_handshake(url.address.text(), kAsTuple); error)
            co_return error;
        if (trace_on()) trace("tls done " + where);
    }
    if (auto error = co_await upgrade(socket, url, heard)) co_return error;
    if (trace_on()) trace(std::string("websocket upgrade ") + (url.secure ? "wss://" : "ws://") + where + url.path);
    co_return boost::system::error_code();
}

// An opening's connection, shared by its steps and the deadline's watchdog,
// which closes the socket whatever step is under way.
struct Opening {
    TvConnectionPtr connection{new TvConnection};
};

void close_socket(TvConnection& connection) {
    connection.closed_here = true;
    boost::system::error_code ignored;
    if (connection.socket) beast::get_lowest_layer(*connection.socket).socket().close(ignored);
}

asio::awaitable<std::expected<TvConnectionPtr, TvOpenFailure>> open_steps(TvUrl url, std::shared_ptr<Opening> opening) {
    const auto executor = co_await asio::this_coro::executor;
    TvConnection& connection = *opening->connection;
    connection.peer = url.address.text() + ":" + std::to_string(url.port);
    const auto transport = url.secure ? TvTransport::tls : TvTransport::plain;
    connection.heard = std::make_shared<TvHeard>(executor);
    const auto error = co_await connect_and_upgrade(connection.socket.emplace(executor, transport), url,
                                                    connection.peer, connection.heard);
    if (error) {
        if (trace_on()) trace("open failed " + connection.peer + ": " + error.message());
        co_return std::unexpected(failure_of(error));
    }
    co_return std::move(opening->connection);
}

}  // namespace

std::string tv_open_failure_text(const TvOpenFailure& failure) {
    return failure.kind == TvOpenFailureKind::timed_out ? "timeout" : failure.text;
}

TvError tv_open_error(std::string_view road, const TvOpenFailure& failure) {
    return TvError{TvErrorCode::connect, std::string(road) + ": " + tv_open_failure_text(failure)};
}

std::optional<TvUrl> tv_ws_parse_url(std::string_view url) {
    TvUrl parsed;
    if (url.starts_with("wss://")) {
        parsed.secure = true;
        url.remove_prefix(6);
    } else if (url.starts_with("ws://")) {
        url.remove_prefix(5);
    } else {
        return std::nullopt;
    }
    const auto slash = url.find('/');
    const std::string_view authority = url.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? "/" : url.substr(slash);
    if (!std::ranges::all_of(path, [](char c) { return c > ' ' && c < 0x7f; })) return std::nullopt;
    parsed.path = path;
    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto address = parse_ipv4(authority.substr(0, colon));
    const std::string_view port = authority.substr(colon + 1);
    if (!address || port.empty() || port.size() > 5 || port.front() == '0') return std::nullopt;
    unsigned number = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number > 65535) return std::nullopt;
    parsed.address = *address;
    parsed.port = static_cast<std::uint16_t>(number);
    return parsed;
}

asio::awaitable<std::expected<TvConnectionPtr, TvOpenFailure>> tv_ws_open(std::string url) {
    const auto parsed = tv_ws_parse_url(url);
    if (!parsed) co_return std::unexpected(TvOpenFailure{TvOpenFailureKind::failed, "not a television address: " + url, {}});
    const auto opening = std::make_shared<Opening>();
    // The connection leaves the opening only once the steps are done, so the
    // watchdog finds it there; this frame keeps the opening for as long as
    // the watchdog may run.
    auto steps = open_steps(*parsed, opening);
    const auto close_opening = [raw = opening.get()] {
        if (raw->connection) close_socket(*raw->connection);
    };
    auto limited = within(kTvOpenLimit, std::move(steps), close_opening);
    auto outcome = co_await std::move(limited);
    if (!outcome) co_return std::unexpected(TvOpenFailure{TvOpenFailureKind::timed_out, {}, {}});
    co_return std::move(*outcome);
}

namespace {

// At most this much text leaves in one gathered write; more waits for the
// next.
constexpr std::size_t kTvBatchBytes = 256 * 1024;

// The batch's frames, back to back. Several text messages are gathered into
// one TCP write (a record each on a secure connection).
asio::awaitable<boost::system::error_code> write_batch(Outbox& outbox, const WriteBatch& batch) {
    TvConnection* connection = outbox.connection;
    if (!connection || !connection->socket) co_return boost::system::error_code();
    Socket& socket = *connection->socket;
    switch (batch.frames) {
        case Frames::texts: {
            if (trace_on())
                for (const auto& text : batch.texts) trace_message("out " + connection->peer, text);
            socket.text(true);
            socket.next_layer().gather(batch.texts.size() > 1);
            for (std::size_t i = 0; i < batch.texts.size(); ++i) {
                if (i + 1 == batch.texts.size()) socket.next_layer().gather(false);
                const auto [error, written] = co_await socket.async_write(asio::buffer(batch.texts[i]), kAsTuple);
                // The socket is gone with its connection.
                if (!outbox.connection) co_return asio::error::operation_aborted;
                if (error) {
                    socket.next_layer().gather(false);
                    socket.next_layer().discard_gathered();
                    co_return error;
                }
            }
            co_return boost::system::error_code();
        }
        case Frames::ping: {
            const auto [error] = co_await socket.async_ping({}, kAsTuple);
            co_return error;
        }
        case Frames::close: {
            const auto [error] = co_await socket.async_close(websocket::close_code::none, kAsTuple);
            co_return error;
        }
    }
    co_return boost::system::error_code();
}

// What a batch's deadline closes: the connection's socket, if it is still
// there.
auto closing_outbox(Outbox& outbox) {
    return [&outbox] {
        if (outbox.connection) close_socket(*outbox.connection);
    };
}

// Writes the batches in order until none is left. A set that stops reading
// fills the socket's buffers, and a write to it never ends by itself,
// holding every later one: at a batch's deadline the connection is closed,
// and the batches behind it fail at once.
asio::awaitable<void> write_batches(std::shared_ptr<Outbox> outbox) {
    while (outbox->connection && !outbox->batches.empty()) {
        const std::shared_ptr<WriteBatch> batch = outbox->batches.front();
        batch->started = true;
        auto write = within_deadline(batch->deadline, write_batch(*outbox, *batch), closing_outbox(*outbox));
        const auto written = co_await std::move(write);
        if (!written) {
            batch->timed_out = true;
        } else {
            batch->error = *written;
        }
        batch->finished = true;
        batch->done.cancel();
        if (!outbox->batches.empty() && outbox->batches.front() == batch) outbox->batches.pop_front();
    }
    outbox->writing = false;
}

// The batch a send joins: the last one queued, if it has not started and
// has room, or a new one.
std::shared_ptr<WriteBatch> batch_for(Outbox& outbox, const asio::any_io_executor& executor, Frames frames,
                                      std::span<const std::string_view> texts) {
    std::size_t size = 0;
    for (const auto text : texts) size += text.size();
    if (frames == Frames::texts && !outbox.batches.empty()) {
        WriteBatch& last = *outbox.batches.back();
        std::size_t queued = 0;
        for (const auto& text : last.texts) queued += text.size();
        if (last.frames == Frames::texts && !last.started && queued + size <= kTvBatchBytes) {
            last.texts.insert(last.texts.end(), texts.begin(), texts.end());
            return outbox.batches.back();
        }
    }
    auto batch = std::make_shared<WriteBatch>(executor, frames);
    batch->texts.assign(texts.begin(), texts.end());
    outbox.batches.push_back(batch);
    return batch;
}

// A send, its wait behind earlier writes included, within kTvSendLimit;
// past it the connection is closed, and counts as lost.
asio::awaitable<std::expected<void, TvError>> send(TvConnection& connection, Frames frames,
                                                   std::span<const std::string_view> texts = {}) {
    const auto executor = co_await asio::this_coro::executor;
    if (!connection.outbox) {
        connection.outbox = std::make_shared<Outbox>();
        connection.outbox->connection = &connection;
    }
    const std::shared_ptr<Outbox> outbox = connection.outbox;
    const std::shared_ptr<WriteBatch> batch = batch_for(*outbox, executor, frames, texts);
    if (!outbox->writing) {
        outbox->writing = true;
        asio::co_spawn(executor, write_batches(outbox), asio::detached);
    }
    while (!batch->finished) {
        const auto [error] = co_await batch->done.async_wait(kAsTuple);
        // Cancelled from outside (the caller gave up): the batch still goes.
        if (!batch->finished && error == asio::error::operation_aborted)
            co_return std::unexpected(TvError{TvErrorCode::connect, error.message()});
    }
    // The connection went while this send waited (its owner gave up on it).
    if (!outbox->connection) co_return std::unexpected(TvError{TvErrorCode::connect, std::string(kTvConnectionEnded)});
    if (batch->timed_out) {
        if (trace_on()) trace("send timed out " + connection.peer);
        co_return std::unexpected(TvError{TvErrorCode::connect, std::string(kTvConnectionEnded)});
    }
    if (batch->error) co_return std::unexpected(TvError{TvErrorCode::connect, batch->error.message()});
    if (connection.heard) connection.heard->last_activity = std::chrono::steady_clock::now();
    co_return std::expected<void, TvError>{};
}

}  // namespace

asio::awaitable<std::expected<void, TvError>> tv_ws_send_text(TvConnection& connection, std::string_view text) {
    co_return co_await send(connection, Frames::texts, std::span(&text, 1));
}

asio::awaitable<std::expected<void, TvError>> tv_ws_send_texts(TvConnection& connection,
                                                               std::span<const std::string> texts) {
    std::vector<std::string_view> views(texts.begin(), texts.end());
    co_return co_await send(connection, Frames::texts, views);
}

asio::awaitable<std::expected<void, TvError>> tv_ws_send_json(TvConnection& connection, const nlohmann::json& value) {
    const std::string text = json_text(value);
    co_return co_await tv_ws_send_text(connection, text);
}

namespace {

// The socket is touched only while its connection lives (owner_gone); every
// handler runs on the connection's event loop, as the connection's owner
// does.
void read_next(Socket& socket, const std::shared_ptr<PendingRead>& read) {
    socket.async_read_some(read->buffer, kTvReadPiece, [&socket, read](boost::system::error_code error, std::size_t) {
        if (!error && !read->owner_gone) {
            // Memory stays bounded however large a message the set sends.
            if (read->oversize || read->buffer.size() > kTvMessageLimit) {
                read->oversize = true;
                read->buffer.clear();
            }
            if (!socket.is_message_done()) return read_next(socket, read);
            if (read->heard) read->heard->note();
            if (trace_on() && !read->oversize)
                trace_message("in " + read->peer, beast::buffers_to_string(read->buffer.data()));
            if (read->watching) {
                if (!read->oversize && socket.got_text() && !read->owner->listeners.empty()) {
                    const auto value =
                        parse_outside_json(beast::buffers_to_string(read->buffer.data()), kTvMessageValues);
                    // Listeners only note what they saw: the waits they wake
                    // resume later, so none leaves during this loop.
                    if (!value.is_discarded())
                        for (const auto* listener : read->owner->listeners) (*listener)(value);
                }
                read->buffer.clear();
                read->oversize = false;
                return read_next(socket, read);
            }
        }
        if (error && !read->owner_gone && trace_on()) trace("ended " + read->peer + ": " + error.message());
        read->error = error;
        read->finished = true;
        read->finished_signal.cancel();
    });
}

void start_read(Socket& socket, TvConnection& connection, bool watching) {
    auto read = std::make_shared<PendingRead>(socket.get_executor());
    read->buffer = std::move(connection.spare_buffer);
    read->watching = watching;
    read->peer = connection.peer;
    read->heard = connection.heard;
    read->owner = &connection;
    read_next(socket, read);
    connection.read = std::move(read);
}

bool start_read(TvConnection& connection, bool watching) {
    if (!connection.socket) return false;
    start_read(*connection.socket, connection, watching);
    return true;
}

}  // namespace

asio::awaitable<std::expected<nlohmann::json, TvError>> tv_ws_next_json(TvConnection& connection,
                                                                        std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // A read that finished meanwhile stays for the next wait.
        if (std::chrono::steady_clock::now() >= deadline)
            co_return std::unexpected(TvError{TvErrorCode::timeout, std::string(kTvTooSlow)});
        if (!connection.read && !start_read(connection, false))
            co_return std::unexpected(TvError{TvErrorCode::connect, std::string(kTvConnectionEnded)});
        // Keep the state alive here: a wait that ends may find it replaced.
        const std::shared_ptr<PendingRead> read = connection.read;
        if (!read->finished) {
            // The signal's wait ends when the read finishes, or at the
            // deadline, which leaves the read itself under way; only the
            // read's own flag tells which.
            auto finished = within_deadline(deadline, read->finished_signal.async_wait(kAsTuple), kCancelOnly);
            co_await std::move(finished);
            if (!read->finished) co_return std::unexpected(TvError{TvErrorCode::timeout, std::string(kTvTooSlow)});
        }
        connection.read.reset();
        const auto error = read->error;
        if (error == websocket::error::closed) co_return std::unexpected(TvError{TvErrorCode::connect, std::string(kTvClosed)});
        // The set ended the stream, or this program closed the socket (a
        // ping unanswered, a send past its limit), which each system words
        // in its own way: the connection is gone.
        if (error == asio::error::eof || connection.closed_here)
            co_return std::unexpected(TvError{TvErrorCode::connect, std::string(kTvConnectionEnded)});
        if (error) co_return std::unexpected(TvError{TvErrorCode::connect, error.message()});
        const bool text = connection.socket && connection.socket->got_text();
        nlohmann::json value(nlohmann::json::value_t::discarded);
        // Binary, or too large to be ours, is skipped.
        if (text && !read->oversize)
            value = parse_outside_json(beast::buffers_to_string(read->buffer.data()), kTvMessageValues);
        // The read is done with its buffer; a large one goes with it.
        if (read->buffer.capacity() <= kTvReadPiece) {
            read->buffer.clear();
            connection.spare_buffer = std::move(read->buffer);
        }
        if (!value.is_discarded()) co_return value;
    }
}

void tv_ws_watch(TvConnection& connection) {
    // A message that arrived for a wait nobody will make is dropped too.
    if (connection.read && connection.read->finished && !connection.read->error) connection.read.reset();
    if (connection.read)
        connection.read->watching = true;
    else
        start_read(connection, true);
}

TvListening::TvListening(TvConnection& connection, std::function<void(const nlohmann::json&)> message)
    : connection_(connection), message_(std::move(message)) {
    connection_.listeners.push_back(&message_);
}

TvListening::~TvListening() { std::erase(connection_.listeners, &message_); }

bool tv_ws_no_delay(TvConnection& connection) {
    boost::system::error_code error;
    tcp::no_delay option;
    if (!connection.socket) return false;
    beast::get_lowest_layer(*connection.socket).socket().get_option(option, error);
    return !error && option.value();
}

bool tv_ws_has_ended(const TvConnection& connection) {
    return connection.read && connection.read->watching && connection.read->finished;
}

asio::awaitable<std::expected<void, TvError>> tv_ws_send_ping(TvConnection& connection) {
    co_return co_await send(connection, Frames::ping);
}

asio::awaitable<bool> tv_ws_ping_answered(TvConnection& connection, std::chrono::steady_clock::duration wait) {
    const std::shared_ptr<TvHeard> heard = connection.heard;
    if (!heard) co_return false;
    const auto before = heard->count;
    if (!co_await tv_ws_send_ping(connection)) co_return false;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (heard->count == before && std::chrono::steady_clock::now() < deadline) {
        auto woken = within_deadline(deadline, heard->signal.async_wait(kAsTuple), kCancelOnly);
        co_await std::move(woken);
    }
    co_return heard->count != before;
}

std::chrono::steady_clock::time_point tv_ws_last_activity(const TvConnection& connection) {
    return connection.heard ? connection.heard->last_activity : std::chrono::steady_clock::time_point{};
}

void tv_ws_abort(TvConnection& connection) {
    if (trace_on() && connection.socket) trace("abort " + connection.peer);
    close_socket(connection);
}

asio::awaitable<void> tv_ws_close(TvConnectionPtr connection) {
    co_await send(*connection, Frames::close);
}

}  // namespace kelv
