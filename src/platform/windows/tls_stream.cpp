/*
 * Runs the client side of TLS over a TCP stream, with SChannel doing the protocol and Asio
 * coroutines moving the bytes. Encrypted bytes collect in `received`, are decrypted record by
 * record into `plain`, and are handed out from there; outgoing pieces are encrypted into one
 * buffer and sent in a single turn. The handshake has to finish first, because it creates the
 * context and fetches the record sizes that writing needs. Each operation shares ownership of the
 * Engine, so destroying the TlsState only marks it closed and wakes what is waiting.
 */
#include "platform/tls_stream.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <tuple>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS
#include <windows.h>
#include <winternl.h>
#include <schannel.h>
#include <security.h>

#include "lib/awaitable_tuple.hpp"
#include "platform/windows/wide.hpp"

namespace kelv::platform {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr std::size_t kReadChunk = 16 * 1024 + 512;  // one TLS record and then some
constexpr unsigned char kAlertRecord = 0x15;

// The SChannel status is kept unchanged as the error's value, in the system category, so callers
// see one error type for both TCP and TLS failures.
error_code status_error(SECURITY_STATUS status) {
    return error_code(static_cast<int>(status), boost::system::system_category());
}

// The SChannel session and the bytes on either side of it. Operations hold a
// share of it, so an operation that finishes after the stream is gone still
// has what it touches; `closed` tells it not to touch the caller's buffers.
struct Engine {
    explicit Engine(const asio::any_io_executor& executor)
        : tcp(executor), write_released(executor, asio::steady_timer::time_point::max()) {}
    // A copy would release the same SChannel handles twice.
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() {
        if (has_context) ::DeleteSecurityContext(&context);
        if (has_credentials) ::FreeCredentialsHandle(&credentials);
    }

    boost::beast::tcp_stream tcp;
    CredHandle credentials{};
    CtxtHandle context{};
    bool has_credentials = false;
    bool has_context = false;
    std::wstring server_name;
    SecPkgContext_StreamSizes sizes{};

    std::vector<char> received;  // encrypted, not yet decrypted
    std::vector<char> plain;     // decrypted, not yet handed out
    // Offset of the first byte of `plain` not yet handed out. Once it reaches the end, both are
    // reset, so new data starts at 0 again.
    std::size_t plain_taken = 0;
    bool peer_done = false;      // close_notify seen
    // Set by the TlsState destructor. Coroutines test it after waiting, before they go on with the
    // session.
    bool closed = false;         // the stream is gone

    // One TCP write at a time: a read may have to answer the peer while a
    // message is going out. The timer never expires; cancelling it wakes
    // the writers that wait.
    bool writing = false;
    asio::steady_timer write_released;
};

constexpr ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_MANUAL_CRED_VALIDATION | ISC_REQ_USE_SUPPLIED_CREDS;

// No certificate of ours and no validation of theirs. SCH_CREDENTIALS is
// what recent Windows needs for TLS 1.3; older systems (and wine) know only
// SCHANNEL_CRED.
SECURITY_STATUS acquire_credentials(Engine& engine) {
    SCH_CREDENTIALS modern{};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    // A writable array, because the call takes a non-const string.
    wchar_t package[] = UNISP_NAME_W;
    SECURITY_STATUS status = ::AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &modern,
                                                         nullptr, nullptr, &engine.credentials, nullptr);
    // Any failure leads to the older structure, not just an unknown version; the status returned
    // is then that of the second attempt.
    if (status != SEC_E_OK) {
        SCHANNEL_CRED legacy{};
        legacy.dwVersion = SCHANNEL_CRED_VERSION;
        legacy.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
        status = ::AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &legacy, nullptr,
                                             nullptr, &engine.credentials, nullptr);
    }
    engine.has_credentials = status == SEC_E_OK;
    return status;
}

// Receives a token that SChannel allocates itself, as ISC_REQ_ALLOCATE_MEMORY asks. It has to go
// back through FreeContextBuffer exactly once, hence no copies.
struct TokenOut {
    SecBuffer buffer{0, SECBUFFER_TOKEN, nullptr};
    TokenOut() = default;
    TokenOut(const TokenOut&) = delete;
    TokenOut& operator=(const TokenOut&) = delete;
    ~TokenOut() {
        if (buffer.pvBuffer) ::FreeContextBuffer(buffer.pvBuffer);
    }
    std::string bytes() const { return std::string(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer); }
};

asio::awaitable<error_code> send_all(std::shared_ptr<Engine> engine, std::string bytes) {
    while (engine->writing) co_await engine->write_released.async_wait(kAsTuple);
    // Cancelling the timer wakes all waiters, so each tests the flag again; the first to run takes
    // the turn and the others wait anew. Nothing suspends between that test and this line.
    engine->writing = true;
    auto [error, written] = co_await asio::async_write(engine->tcp, asio::buffer(bytes), kAsTuple);
    (void)written;
    // Released after a failed write too, or the waiting writers would never wake.
    engine->writing = false;
    engine->write_released.cancel();
    co_return error;
}

// Appends to `received` whatever one TCP read brings. With 100 bytes held and 300 arriving, the
// vector grows to 16996 for the read and is then cut to 400. Nothing else may resize `received`
// meanwhile, as the read writes straight into its storage.
asio::awaitable<error_code> receive_more(Engine& engine) {
    const std::size_t before = engine.received.size();
    engine.received.resize(before + kReadChunk);
    auto [error, size] = co_await engine.tcp.async_read_some(asio::buffer(engine.received.data() + before, kReadChunk),
                                                             kAsTuple);
    engine.received.resize(before + size);
    if (engine.closed) co_return asio::error::operation_aborted;
    co_return error;
}

// Feeds input (what has arrived) to the handshake once. The unread rest
// (EXTRA) stays at the front of input.
struct Step {
    SECURITY_STATUS status;
    std::string reply;
};
Step handshake_step(Engine& engine, std::vector<char>& received) {
    SecBuffer input[2] = {{static_cast<unsigned long>(received.size()), SECBUFFER_TOKEN, received.data()},
                          {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc input_desc{SECBUFFER_VERSION, 2, input};
    TokenOut output;
    SecBufferDesc output_desc{SECBUFFER_VERSION, 1, &output.buffer};
    ULONG attributes = 0;
    // The first call has no context and takes no input: it creates the context and produces the
    // opening message. Later calls pass the context back in along with the peer's bytes.
    const bool first = !engine.has_context;
    const SECURITY_STATUS status = ::InitializeSecurityContextW(
        &engine.credentials, first ? nullptr : &engine.context, engine.server_name.data(), kContextFlags, 0, 0,
        first ? nullptr : &input_desc, 0, first ? &engine.context : nullptr, &output_desc, &attributes, nullptr);
    // Recorded only when a context really was created, since the destructor deletes it on the
    // strength of this flag.
    if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) engine.has_context = true;
    Step step{status, output.buffer.cbBuffer ? output.bytes() : std::string()};
    // An incomplete message must stay whole so that the next read can be appended to it. The first
    // call was given no input, so there is nothing to remove.
    if (status == SEC_E_INCOMPLETE_MESSAGE || first) return step;
    // EXTRA gives the number of unread bytes at the end. With 500 bytes in and an EXTRA of 120,
    // the first 380 are erased and the 120 move to the front.
    if (input[1].BufferType == SECBUFFER_EXTRA && input[1].cbBuffer <= received.size()) {
        received.erase(received.begin(), received.end() - static_cast<std::ptrdiff_t>(input[1].cbBuffer));
    } else {
        received.clear();
    }
    return step;
}

asio::awaitable<std::tuple<error_code>> handshake(std::shared_ptr<Engine> engine, std::string server_name) {
    if (const auto status = acquire_credentials(*engine); status != SEC_E_OK) co_return status_error(status);
    engine->server_name = to_wide(server_name);
    Step step = handshake_step(*engine, engine->received);
    for (;;) {
        // Sent before the status is judged: the final step may still have a message for the peer,
        // and a failed one may carry an alert, which ISC_REQ_EXTENDED_ERROR asks for.
        if (!step.reply.empty()) {
            if (auto error = co_await send_all(engine, std::move(step.reply))) co_return error;
            step.reply.clear();
        }
        if (step.status == SEC_E_OK) break;
        // Incomplete-credentials means that the server asked for a client certificate. The loop
        // then steps again without reading, and without supplying one.
        if (step.status != SEC_I_CONTINUE_NEEDED && step.status != SEC_E_INCOMPLETE_MESSAGE &&
            step.status != SEC_I_INCOMPLETE_CREDENTIALS)
            co_return status_error(step.status);
        // Continue-needed with bytes left over: they are the next message.
        if (step.status == SEC_E_INCOMPLETE_MESSAGE ||
            (step.status == SEC_I_CONTINUE_NEEDED && engine->received.empty())) {
            if (auto error = co_await receive_more(*engine)) co_return error;
        }
        if (engine->closed) co_return asio::error::operation_aborted;
        step = handshake_step(*engine, engine->received);
    }
    // These sizes exist only once the handshake is done. Bytes still in `received` at this point
    // stay there for the first read to decrypt.
    if (const auto status = ::QueryContextAttributesW(&engine->context, SECPKG_ATTR_STREAM_SIZES, &engine->sizes);
        status != SEC_E_OK)
        co_return status_error(status);
    co_return error_code();
}

// After the handshake the peer may start another (TLS 1.3 session tickets
// arrive this way on Windows): the bytes after the record go back into it.
// A system that cannot complete it (wine) goes on decrypting.
asio::awaitable<error_code> renegotiate(std::shared_ptr<Engine> engine) {
    // The limit of 8 steps keeps a peer that goes on asking from holding the read here. Only a
    // failed send is reported; any other outcome lets the read carry on with what is left.
    for (int round = 0; round < 8 && !engine->received.empty(); ++round) {
        Step step = handshake_step(*engine, engine->received);
        if (!step.reply.empty())
            if (auto error = co_await send_all(engine, std::move(step.reply))) co_return error;
        if (step.status != SEC_I_CONTINUE_NEEDED) break;
    }
    co_return error_code();
}

// One record out of `received`, if a whole one is there; need_more when
// more bytes must be read first.
struct Decrypted {
    SECURITY_STATUS status;
    bool need_more = false;
};
Decrypted decrypt_one(Engine& engine) {
    // A TLS record header is 5 bytes long, so with fewer not even the record's length is known.
    if (engine.received.size() < 5) return {SEC_E_OK, true};
    // Noted beforehand, because DecryptMessage works in place and may overwrite the input.
    const bool alert = static_cast<unsigned char>(engine.received[0]) == kAlertRecord;
    // One buffer holds the input and three are spare: on return the system relabels them as
    // header, data, trailer and any bytes after the record.
    SecBuffer buffers[4] = {{static_cast<unsigned long>(engine.received.size()), SECBUFFER_DATA, engine.received.data()},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = ::DecryptMessage(&engine.context, &desc, 0, nullptr);
    // `received` is left as it was, so the next read completes the record.
    if (status == SEC_E_INCOMPLETE_MESSAGE) return {SEC_E_OK, true};
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) return {status};
    // The returned buffers point into `received`, so the rest is copied out before that vector is
    // replaced. With 700 bytes held and a record of 500, the last 200 remain.
    std::vector<char> extra;
    bool got_data = false;
    for (const SecBuffer& buffer : buffers) {
        if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer) {
            const char* bytes = static_cast<const char*>(buffer.pvBuffer);
            engine.plain.insert(engine.plain.end(), bytes, bytes + buffer.cbBuffer);
            got_data = true;
        } else if (buffer.BufferType == SECBUFFER_EXTRA && buffer.cbBuffer) {
            const char* bytes = static_cast<const char*>(buffer.pvBuffer);
            extra.assign(bytes, bytes + buffer.cbBuffer);
        }
    }
    engine.received = std::move(extra);
    // Windows says SEC_I_CONTEXT_EXPIRED for close_notify; wine decrypts the
    // alert to nothing.
    if (status == SEC_I_CONTEXT_EXPIRED || (status == SEC_E_OK && alert && !got_data)) engine.peer_done = true;
    return {status};
}

// Serves decrypted bytes first, then reports the end, then decrypts a record, and goes to the
// network only when no whole record is held. It loops because a record may yield no data at all,
// as handshake messages do.
asio::awaitable<std::tuple<error_code, std::size_t>> read_some(std::shared_ptr<Engine> engine,
                                                                asio::mutable_buffer out) {
    if (out.size() == 0) co_return std::tuple{error_code(), std::size_t{0}};
    for (;;) {
        // Tested on every turn, since any wait below may outlast the stream and with it the memory
        // behind `out`.
        if (engine->closed) co_return std::tuple{asio::error::operation_aborted, std::size_t{0}};
        if (engine->plain_taken < engine->plain.size()) {
            // With 1000 bytes decrypted and a buffer of 400, three reads get 400, 400 and 200; the
            // last one empties `plain`.
            const std::size_t size = std::min(out.size(), engine->plain.size() - engine->plain_taken);
            std::memcpy(out.data(), engine->plain.data() + engine->plain_taken, size);
            engine->plain_taken += size;
            if (engine->plain_taken == engine->plain.size()) {
                engine->plain.clear();
                engine->plain_taken = 0;
            }
            co_return std::tuple{error_code(), size};
        }
        // Comes after the copy above, so data that arrived ahead of the close_notify is delivered
        // before the end is reported.
        if (engine->peer_done) co_return std::tuple{error_code(asio::error::eof), std::size_t{0}};
        const Decrypted decrypted = decrypt_one(*engine);
        if (decrypted.need_more) {
            if (auto error = co_await receive_more(*engine)) co_return std::tuple{error, std::size_t{0}};
            continue;
        }
        if (decrypted.status == SEC_I_RENEGOTIATE) {
            // The record's bytes have left `received` by now; what remains there is the input for
            // the handshake.
            if (auto error = co_await renegotiate(engine)) co_return std::tuple{error, std::size_t{0}};
        } else if (decrypted.status != SEC_E_OK && decrypted.status != SEC_I_CONTEXT_EXPIRED) {
            co_return std::tuple{status_error(decrypted.status), std::size_t{0}};
        }
    }
}

// Each piece becomes one record (one longer than a record's payload, as
// many as it needs); all of them leave in one TCP write.
asio::awaitable<std::tuple<error_code, std::size_t>> write_records(std::shared_ptr<Engine> engine,
                                                                    std::vector<std::string> pieces) {
    if (engine->closed) co_return std::tuple{asio::error::operation_aborted, std::size_t{0}};
    // Encrypted only once it is this write's turn, and sent without a pause
    // between: records leave in the order of their numbers.
    while (engine->writing) co_await engine->write_released.async_wait(kAsTuple);
    // The wait for a turn may have outlasted the stream.
    if (engine->closed) co_return std::tuple{asio::error::operation_aborted, std::size_t{0}};
    std::string out;
    std::size_t total = 0;
    for (const std::string& in : pieces) {
        for (std::size_t taken = 0; taken < in.size();) {
            // If the maximum is 16384, a piece of 40000 bytes becomes records of 16384, 16384 and
            // 7232.
            const std::size_t size = std::min<std::size_t>(in.size() - taken, engine->sizes.cbMaximumMessage);
            const std::size_t at = out.size();
            // Header, payload and trailer lie side by side, as they go on the wire, and are
            // encrypted in place. The pointer into `out` is taken after this resize, which may
            // move the storage.
            out.resize(at + engine->sizes.cbHeader + size + engine->sizes.cbTrailer);
            char* record = out.data() + at;
            std::memcpy(record + engine->sizes.cbHeader, in.data() + taken, size);
            SecBuffer buffers[4] = {{engine->sizes.cbHeader, SECBUFFER_STREAM_HEADER, record},
                                    {static_cast<unsigned long>(size), SECBUFFER_DATA, record + engine->sizes.cbHeader},
                                    {engine->sizes.cbTrailer, SECBUFFER_STREAM_TRAILER,
                                     record + engine->sizes.cbHeader + size},
                                    {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
            if (const auto status = ::EncryptMessage(&engine->context, 0, &desc, 0); status != SEC_E_OK)
                co_return std::tuple{status_error(status), std::size_t{0}};
            // The trailer can come out shorter than the room kept for it. Cutting off the surplus
            // lets the next record follow directly.
            out.resize(at + buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
            taken += size;
            total += size;
        }
    }
    if (out.empty()) co_return std::tuple{error_code(), std::size_t{0}};
    // The count returned is of plain bytes, as the caller knows them, not of the longer encrypted
    // output.
    if (auto error = co_await send_all(engine, std::move(out))) co_return std::tuple{error, std::size_t{0}};
    co_return std::tuple{error_code(), total};
}

asio::awaitable<std::tuple<error_code>> shut_down(std::shared_ptr<Engine> engine) {
    if (engine->has_context && !engine->closed) {
        DWORD token = SCHANNEL_SHUTDOWN;
        SecBuffer buffer{sizeof token, SECBUFFER_TOKEN, &token};
        SecBufferDesc desc{SECBUFFER_VERSION, 1, &buffer};
        // This only tells the context that it is to close; the handshake step that follows
        // produces the close_notify itself.
        if (::ApplyControlToken(&engine->context, &desc) == SEC_E_OK) {
            // A read may still be filling `received`: the alert needs no
            // input of its own.
            std::vector<char> nothing;
            Step step = handshake_step(*engine, nothing);
            // Awaited so that the alert goes out before the sending side of TCP is shut. Its error
            // is dropped, since the shutdown goes ahead either way.
            if (!step.reply.empty()) co_await send_all(engine, std::move(step.reply));
        }
    }
    error_code ignored;
    // Only sending ends here, so a read in progress can still receive what the peer has to say.
    engine->tcp.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    co_return error_code();
}

// Runs one operation and hands its results to the caller's handler, never
// from inside the call that started it.
template <class Results, class Handler>
void run(Engine& engine, asio::awaitable<Results> operation, Handler handler) {
    // The engine is needed here just for its executor; the operation carries its own share and
    // keeps it alive.
    asio::co_spawn(engine.tcp.get_executor(), std::move(operation),
                   [handler = std::move(handler)](std::exception_ptr failure, Results results) mutable {
                       // An exception leaves the results default-made, which would look like
                       // success, so the error is filled in.
                       if (failure) std::get<0>(results) = asio::error::operation_aborted;
                       std::apply(std::move(handler), std::move(results));
                   });
}

}  // namespace

// The owner's side of the Engine. Destroying it with operations in flight is allowed: they end
// with an error and the last of them frees the Engine.
struct TlsState {
    explicit TlsState(const asio::any_io_executor& executor) : engine(std::make_shared<Engine>(executor)) {}
    ~TlsState() {
        // Set before the socket is closed and the waiters are woken, so that each finds the flag
        // when it resumes.
        engine->closed = true;
        error_code ignored;
        engine->tcp.socket().close(ignored);
        engine->write_released.cancel();
    }
    std::shared_ptr<Engine> engine;
};

// Defined where TlsState is complete, so code that knows only its name can still own one.
void TlsStateDeleter::operator()(TlsState* state) const { delete state; }

std::unique_ptr<TlsState, TlsStateDeleter> tls_state_new(const asio::any_io_executor& executor) {
    return std::unique_ptr<TlsState, TlsStateDeleter>(new TlsState(executor));
}

// The TCP connection has to be made through this stream before the handshake starts, as that sends
// at once.
boost::beast::tcp_stream& tls_tcp(TlsState& state) { return state.engine->tcp; }

void tls_start_handshake(TlsState& state, std::string server_name, TlsHandler handler) {
    run(*state.engine, handshake(state.engine, std::move(server_name)), std::move(handler));
}

// The buffer must stay valid until the handler runs or the state is destroyed. One read at a time,
// since reads share `received`.
void tls_start_read(TlsState& state, asio::mutable_buffer buffer, TlsIoHandler handler) {
    run(*state.engine, read_some(state.engine, buffer), std::move(handler));
}

// The records are moved into the operation, so the caller need not keep them. Writes may overlap;
// they take turns.
void tls_start_write(TlsState& state, std::vector<std::string> records, TlsIoHandler handler) {
    run(*state.engine, write_records(state.engine, std::move(records)), std::move(handler));
}

void tls_start_shutdown(TlsState& state, TlsHandler handler) {
    run(*state.engine, shut_down(state.engine), std::move(handler));
}

}  // namespace kelv::platform
