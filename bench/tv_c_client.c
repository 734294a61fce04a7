/* The floor for television requests: a small client in plain C on OpenSSL,
 * with TCP_NODELAY and one TLS record per message, that shares no code with
 * Kelv. It runs each case side by side with kelv-cli --lines (driven over
 * its pipes, so the pipe hop counts as a user's would), round by round, and
 * prints medians and ratios.
 *
 * Usage (inside the bench's private network, simulators started):
 *   tv_c_client KELV_CLI LG_ADDRESS SAMSUNG_ADDRESS ROUNDS
 *   tv_c_client --cold LG_ADDRESS      one cold request, a whole process
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

/* Sizes the batch buffer in lines_calls and is passed as the count for each burst. The report
   titles in main spell out 50 and 20 ms as text, so they must change along with these two values. */
#define BURST 50
#define IDLE_MS 20

static const char kLines[] = "Kelv (kelv-cli --lines)";

/* Takes a printf format and ends the process with status 1. In a --cold child that status is what
   run_process hands back to the parent, which then stops as well. */
static void die(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("tv_c_client: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    exit(1);
}

/* Seconds as a double from the monotonic clock, so a change of the wall clock during a round can't
   distort a difference between two readings. */
static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* The split keeps tv_nsec under one second, as nanosleep requires: 1500 ms becomes 1 s and
   500000000 ns. */
static void sleep_ms(int ms) {
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* ---- WebSocket over TLS ---- */

typedef struct {
    int fd;
    SSL* ssl;
    /* Decrypted bytes not yet consumed lie in in[in_start, in_end). One read may bring several
       frames or part of one, so leftovers stay here for the next call. */
    unsigned char in[1 << 16];
    size_t in_start, in_end;
} Ws;

/* Created on first use and then shared by every connection of the process. The lazy set-up takes
   no lock, which is enough for this single-threaded program. */
static SSL_CTX* tls_context(void) {
    static SSL_CTX* context;
    if (!context) {
        context = SSL_CTX_new(TLS_client_method());
        if (!context) die("SSL_CTX_new");
        SSL_CTX_set_verify(context, SSL_VERIFY_NONE, NULL);  /* televisions' certificates are self-signed */
    }
    return context;
}

static void ws_write_all(Ws* ws, const void* data, size_t size) {
    /* One SSL_write: one TLS record for anything under 16 KiB. */
    size_t written = 0;
    if (SSL_write_ex(ws->ssl, data, size, &written) != 1 || written != size) die("SSL_write");
}

/* Appends whatever one SSL_read_ex yields, blocking until there is something. An empty buffer
   rewinds to the front; otherwise unread bytes move down only once the array is filled to its end.
   That move invalidates pointers into the buffer. */
static size_t ws_fill(Ws* ws) {
    if (ws->in_start == ws->in_end) ws->in_start = ws->in_end = 0;
    if (ws->in_end == sizeof ws->in) {
        memmove(ws->in, ws->in + ws->in_start, ws->in_end - ws->in_start);
        ws->in_end -= ws->in_start;
        ws->in_start = 0;
    }
    size_t got = 0;
    if (SSL_read_ex(ws->ssl, ws->in + ws->in_end, sizeof ws->in - ws->in_end, &got) != 1) die("SSL_read");
    ws->in_end += got;
    return got;
}

/* Copies exactly size bytes, refilling as often as needed, so callers needn't care how frames were
   split across TLS records. A connection that ends midway stops the program through ws_fill. */
static void ws_take(Ws* ws, unsigned char* out, size_t size) {
    while (size > 0) {
        if (ws->in_start == ws->in_end) ws_fill(ws);
        size_t piece = ws->in_end - ws->in_start;
        if (piece > size) piece = size;
        memcpy(out, ws->in + ws->in_start, piece);
        ws->in_start += piece;
        out += piece;
        size -= piece;
    }
}

static void ws_open(Ws* ws, const char* address, int port, const char* path) {
    /* Callers pass an uninitialised Ws from the stack. Clearing it makes the input buffer empty,
       which the search for the answer's head below relies on. */
    memset(ws, 0, sizeof *ws);
    ws->fd = socket(AF_INET, SOCK_STREAM, 0);
    if (ws->fd < 0) die("socket: %s", strerror(errno));
    int on = 1;
    /* Without this, Nagle's algorithm could hold back a small frame until the previous one is
       acknowledged, and a burst would measure that wait. */
    setsockopt(ws->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    struct sockaddr_in peer = {0};
    peer.sin_family = AF_INET;
    peer.sin_port = htons((unsigned short)port);
    if (inet_pton(AF_INET, address, &peer.sin_addr) != 1) die("bad address %s", address);
    if (connect(ws->fd, (struct sockaddr*)&peer, sizeof peer) != 0) die("connect %s: %s", address, strerror(errno));
    ws->ssl = SSL_new(tls_context());
    SSL_set_fd(ws->ssl, ws->fd);
    if (SSL_connect(ws->ssl) != 1) die("TLS handshake with %s", address);
    char request[1024];
    int size = snprintf(request, sizeof request,
                        "GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
                        path, address, port);
    ws_write_all(ws, request, (size_t)size);
    /* The answer's head, up to its blank line; what follows stays buffered. */
    for (;;) {
        /* Each pass searches again from the start of the unread bytes, so a blank line split
           between two reads is still found. The first pass sees an empty buffer and falls through
           to ws_fill. */
        unsigned char* end = memmem(ws->in + ws->in_start, ws->in_end - ws->in_start, "\r\n\r\n", 4);
        if (end) {
            if (memcmp(ws->in + ws->in_start, "HTTP/1.1 101", 12) != 0) die("upgrade refused by %s", address);
            ws->in_start = (size_t)(end + 4 - ws->in);
            return;
        }
        ws_fill(ws);
    }
}

/* Builds header, mask and payload in one array so that a single write carries the whole frame. The
   longest header here is 8 bytes, which makes a frame at most 4104 bytes. */
static void ws_send_text(Ws* ws, const char* text, size_t size) {
    unsigned char frame[16 + 4096];
    if (size > 4096) die("message too long");
    size_t at = 0;
    /* Final-fragment bit plus opcode 1, text: each message is one unfragmented frame. */
    frame[at++] = 0x81;
    if (size < 126) {
        /* The high bit announces a mask, which WebSocket requires of clients. The 29-byte hello
           gives 0x9d; a 200-byte text takes the branch below and gives 0xfe, 0x00, 0xc8. */
        frame[at++] = (unsigned char)(0x80 | size);
    } else {
        frame[at++] = 0x80 | 126;
        frame[at++] = (unsigned char)(size >> 8);
        frame[at++] = (unsigned char)size;
    }
    unsigned char* mask = frame + at;
    if (RAND_bytes(mask, 4) != 1) die("RAND_bytes");
    at += 4;
    /* Payload byte i is XORed with mask byte i modulo 4; the server undoes it with the mask sent
       just before the payload. */
    for (size_t i = 0; i < size; ++i) frame[at + i] = (unsigned char)text[i] ^ mask[i & 3];
    ws_write_all(ws, frame, at + size);
}

/* The next text message, into out (NUL-terminated, cut at capacity). Pings,
 * pongs and binary messages are skipped. */
static size_t ws_next_text(Ws* ws, char* out, size_t capacity) {
    for (;;) {
        unsigned char head[2];
        ws_take(ws, head, 2);
        /* The low 7 bits are the length itself up to 125; 126 and 127 mean that 2 or 8 big-endian
           length bytes follow. So 0x7e, 0x01, 0x2c is a payload of 300 bytes. */
        unsigned long long size = head[1] & 0x7f;
        if (size == 126) {
            unsigned char ext[2];
            ws_take(ws, ext, 2);
            size = ((unsigned)ext[0] << 8) | ext[1];
        } else if (size == 127) {
            unsigned char ext[8];
            ws_take(ws, ext, 8);
            size = 0;
            for (int i = 0; i < 8; ++i) size = (size << 8) | ext[i];
        }
        if (head[1] & 0x80) die("a masked frame from the server");
        size_t kept = 0;
        /* The payload is read to its end even when out is full, because the next header starts
           right behind it. With a capacity of 4096, at most 4095 bytes are kept and the rest is
           dropped. */
        while (size > 0) {
            unsigned char piece[4096];
            size_t step = size < sizeof piece ? (size_t)size : sizeof piece;
            ws_take(ws, piece, step);
            if (kept + 1 < capacity) {
                size_t copy = step < capacity - 1 - kept ? step : capacity - 1 - kept;
                memcpy(out + kept, piece, copy);
                kept += copy;
            }
            size -= step;
        }
        out[kept] = '\0';
        if ((head[0] & 0x0f) == 0x8) die("the set closed the connection");
        /* Only a text frame with the final bit set is returned. Anything else has been consumed by
           now, and the next frame overwrites out. */
        if ((head[0] & 0x0f) == 0x1 && (head[0] & 0x80)) return kept;
    }
}

static void ws_close(Ws* ws) {
    /* Sends TLS close_notify without waiting for the peer's. SSL_set_fd leaves the descriptor in
       the caller's hands, so SSL_free doesn't close it and close must follow. */
    SSL_shutdown(ws->ssl);
    SSL_free(ws->ssl);
    close(ws->fd);
}

/* ---- the LG and Samsung clients ---- */

static unsigned long request_number;

static void lg_open(Ws* ws, const char* address) {
    char answer[4096];
    ws_open(ws, address, 3001, "/");
    const char hello[] = "{\"id\":\"hello\",\"type\":\"hello\"}";
    ws_send_text(ws, hello, sizeof hello - 1);
    /* The hello's answer has to be read here, or the check after the registration would look at
       the wrong message. */
    ws_next_text(ws, answer, sizeof answer);
    const char reg[] = "{\"id\":\"register_0\",\"type\":\"register\",\"payload\":{\"client-key\":\"KEY\"}}";
    ws_send_text(ws, reg, sizeof reg - 1);
    ws_next_text(ws, answer, sizeof answer);
    if (!strstr(answer, "registered")) die("not registered: %s", answer);
}

/* count requests written back to back, then every answer read. */
static void lg_requests(Ws* ws, int count) {
    char text[256], answer[4096];
    for (int i = 0; i < count; ++i) {
        int size = snprintf(text, sizeof text, "{\"id\":\"req_%lu\",\"type\":\"request\",\"uri\":\"ssap://audio/getVolume\"}",
                            ++request_number);
        ws_send_text(ws, text, (size_t)size);
    }
    for (int answered = 0; answered < count;) {
        ws_next_text(ws, answer, sizeof answer);
        if (strstr(answer, "req_")) ++answered;
    }
}

static void sam_open(Ws* ws, const char* address) {
    char event[4096];
    ws_open(ws, address, 8002, "/api/v2/channels/samsung.remote.control?name=YmVuY2g=&token=K");
    /* Waits for the first text message after the upgrade; its content isn't checked. */
    ws_next_text(ws, event, sizeof event); /* ms.channel.connect */
}

/* Returns once the frames have been handed to TLS and the socket; no answer is read. */
static void sam_presses(Ws* ws, int count) {
    static const char press[] =
        "{\"method\":\"ms.remote.control\",\"params\":{\"Cmd\":\"Click\",\"DataOfCmd\":\"KEY_VOLUP\","
        "\"Option\":\"false\",\"TypeOfRemote\":\"SendRemoteKey\"}}";
    for (int i = 0; i < count; ++i) ws_send_text(ws, press, sizeof press - 1);
}

/* ---- kelv-cli --lines over its pipes ---- */

typedef struct {
    pid_t pid;
    /* to is the write end of the child's standard input, from the read end of its standard output.
       Bytes past the last line handed out wait in in[in_start, in_end). */
    int to, from;
    char in[1 << 16];
    size_t in_start, in_end;
    unsigned long next_id;
} Lines;

static void lines_start(Lines* lines, const char* cli) {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) die("pipe");
    memset(lines, 0, sizeof *lines);
    lines->pid = fork();
    if (lines->pid < 0) die("fork");
    if (lines->pid == 0) {
        dup2(down[0], 0);
        dup2(up[1], 1);
        /* The child must drop its own copy of down[1]; while it held one, closing lines->to in the
           parent would never show it end of input. */
        close(down[0]), close(down[1]), close(up[0]), close(up[1]);
        execl(cli, cli, "--lines", (char*)NULL);
        _exit(127);
    }
    close(down[0]);
    close(up[1]);
    lines->to = down[1];
    lines->from = up[0];
}

/* Returns one line without its newline, cut to capacity - 1 bytes. A cut line is still consumed up
   to its newline, so the next call starts at a fresh line. */
static void lines_read_line(Lines* lines, char* out, size_t capacity) {
    for (;;) {
        char* end = memchr(lines->in + lines->in_start, '\n', lines->in_end - lines->in_start);
        if (end) {
            size_t size = (size_t)(end - (lines->in + lines->in_start));
            if (size >= capacity) size = capacity - 1;
            memcpy(out, lines->in + lines->in_start, size);
            out[size] = '\0';
            lines->in_start = (size_t)(end + 1 - lines->in);
            return;
        }
        /* Moving the partial line to the front gives it the whole array to grow in. If the array
           is then still full, one line alone exceeds 64 KiB. */
        if (lines->in_start > 0) {
            memmove(lines->in, lines->in + lines->in_start, lines->in_end - lines->in_start);
            lines->in_end -= lines->in_start;
            lines->in_start = 0;
        }
        if (lines->in_end == sizeof lines->in) die("a line too long from kelv-cli");
        ssize_t got = read(lines->from, lines->in + lines->in_end, sizeof lines->in - lines->in_end);
        if (got <= 0) die("kelv-cli ended");
        lines->in_end += (size_t)got;
    }
}

/* count calls of one command written at once, then every answer read. */
static void lines_calls(Lines* lines, const char* command, const char* args, int count) {
    /* Allows 512 bytes per call, so count must not exceed BURST. With main's argument texts of at
       most 255 characters, a line stays well below that. */
    static char batch[BURST * 512];
    size_t at = 0;
    for (int i = 0; i < count; ++i)
        at += (size_t)snprintf(batch + at, sizeof batch - at, "{\"id\":%lu,\"command\":\"%s\",\"args\":%s}\n",
                               ++lines->next_id, command, args);
    /* A pipe may accept only part of the batch, hence the loop. No answer is read until all is
       written, so a much larger batch could leave both processes blocked on full pipes. */
    for (size_t sent = 0; sent < at;) {
        ssize_t wrote = write(lines->to, batch + sent, at - sent);
        if (wrote <= 0) die("writing to kelv-cli");
        sent += (size_t)wrote;
    }
    char answer[4096];
    for (int i = 0; i < count; ++i) {
        lines_read_line(lines, answer, sizeof answer);
        if (!strstr(answer, "\"ok\":true")) die("kelv-cli answered %s", answer);
    }
}

static void lines_stop(Lines* lines) {
    /* Closing the pipe is the child's signal to finish, so it must come before waitpid, which
       blocks until the child has exited. */
    close(lines->to);
    int status;
    waitpid(lines->pid, &status, 0);
    close(lines->from);
}

/* ---- the cases ---- */

static int by_value(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    /* Gives -1, 0 or 1. Returning x - y as an int would turn differences of less than a second
       into 0. */
    return (x > y) - (x < y);
}

/* Sorts the caller's array in place, so the order of rounds is lost. For an even count it takes
   the upper middle value: with 10 values, the sixth smallest. */
static double median(double* values, int count) {
    qsort(values, (size_t)count, sizeof *values, by_value);
    return values[count / 2];
}

/* Takes times in seconds and prints milliseconds. Medians of 0.0006 and 0.0004 appear as 0.600 ms
   and 0.400 ms with ratio 1.50; above 1 means slower than the C client. */
static void report(const char* title, const char* kelv_name, double* kelv, double* floor, int rounds) {
    double k = median(kelv, rounds), f = median(floor, rounds);
    printf("%s, median of %d:\n", title, rounds);
    printf("  %-42s %9.3f ms  (floor)\n", "C client on OpenSSL", f * 1000);
    printf("  %-42s %9.3f ms  ratio %.2f\n", kelv_name, k * 1000, k / f);
    fflush(stdout);
}

/* Runs argv[0] as a path and waits for it. Its standard output is discarded to keep the report
   readable, while errors still show. A failed exec gives 127, death by a signal gives 1. */
static int run_process(char* const argv[]) {
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        execv(argv[0], argv);
        _exit(127);
    }
    int status;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

static int cold_request(const char* address) {
    Ws ws;
    lg_open(&ws, address);
    lg_requests(&ws, 1);
    ws_close(&ws);
    return 0;
}

int main(int argc, char** argv) {
    /* A write to a peer that has gone then returns an error and ends in die with a message,
       instead of killing the process silently. Child processes inherit this setting through exec. */
    signal(SIGPIPE, SIG_IGN);
    if (argc == 3 && strcmp(argv[1], "--cold") == 0) return cold_request(argv[2]);
    if (argc != 5) die("usage: tv_c_client KELV_CLI LG_ADDRESS SAMSUNG_ADDRESS ROUNDS");
    const char *cli = argv[1], *lg = argv[2], *sam = argv[3];
    const int rounds = atoi(argv[4]);
    /* Slower cases run fewer rounds but at least 10: 300 rounds give 30 bursts and 15 cold starts,
       100 rounds give 10 of each. */
    const int bursts = rounds / 10 > 10 ? rounds / 10 : 10;
    const int colds = rounds / 20 > 10 ? rounds / 20 : 10;
    double* kelv = calloc((size_t)rounds, sizeof(double));
    double* floor = calloc((size_t)rounds, sizeof(double));
    char lg_args[256], sam_args[256];
    snprintf(lg_args, sizeof lg_args, "{\"host\":\"%s\",\"key\":\"KEY\",\"uri\":\"ssap://audio/getVolume\",\"payload\":\"\"}", lg);
    /* The cmd argument is itself JSON text inside a JSON string, so its quotes need one level of
       escaping for C and another for JSON. */
    snprintf(sam_args, sizeof sam_args, "{\"host\":\"%s\",\"key\":\"K\",\"cmd\":\"{\\\"key\\\":\\\"KEY_VOLUP\\\"}\"}", sam);

    Lines lines;
    Ws lg_ws, sam_ws;
    lines_start(&lines, cli);
    lg_open(&lg_ws, lg);
    sam_open(&sam_ws, sam);
    lines_calls(&lines, "lg_cmd", lg_args, 1); /* opens and registers the session */
    lines_calls(&lines, "sam_cmd", sam_args, 1); /* opens the channel */

    /* Both sides take turns within each round, so a slow drift of the machine's speed weighs on
       both medians alike. */
    for (int i = 0; i < rounds; ++i) {
        double start = now();
        lines_calls(&lines, "lg_cmd", lg_args, 1);
        kelv[i] = now() - start;
        start = now();
        lg_requests(&lg_ws, 1);
        floor[i] = now() - start;
    }
    report("Warm LG request, one at a time", kLines, kelv, floor, rounds);

    /* First pass without pauses, second with one before each side's burst. The sleep comes before
       the clock is read, so it isn't part of the time. */
    for (int idle = 0; idle <= 1; ++idle) {
        for (int i = 0; i < bursts; ++i) {
            if (idle) sleep_ms(IDLE_MS);
            double start = now();
            lines_calls(&lines, "lg_cmd", lg_args, BURST);
            kelv[i] = now() - start;
            if (idle) sleep_ms(IDLE_MS);
            start = now();
            lg_requests(&lg_ws, BURST);
            floor[i] = now() - start;
        }
        report(idle ? "Burst of 50 LG requests after 20 ms idle" : "Burst of 50 LG requests, back to back", kLines, kelv, floor,
               bursts);
    }

    for (int idle = 0; idle <= 1; ++idle) {
        for (int i = 0; i < bursts; ++i) {
            if (idle) sleep_ms(IDLE_MS);
            double start = now();
            lines_calls(&lines, "sam_cmd", sam_args, BURST);
            kelv[i] = now() - start;
            if (idle) sleep_ms(IDLE_MS);
            start = now();
            sam_presses(&sam_ws, BURST);
            floor[i] = now() - start;
        }
        report(idle ? "Burst of 50 Samsung presses after 20 ms idle" : "Burst of 50 Samsung presses, back to back", kLines,
               kelv, floor, bursts);
    }
    /* Ends the long-lived child and both sessions first, so that they aren't running beside the
       cold starts. */
    lines_stop(&lines);
    ws_close(&lg_ws);
    ws_close(&sam_ws);

    char self[4096];
    /* Names this program's own binary however it was started. readlink adds no terminator, hence
       the byte kept free and the explicit one below. */
    ssize_t size = readlink("/proc/self/exe", self, sizeof self - 1);
    if (size <= 0) die("readlink");
    self[size] = '\0';
    char* kelv_argv[] = {(char*)cli, "lg_cmd", lg_args, NULL};
    char* floor_argv[] = {self, "--cold", (char*)lg, NULL};
    for (int i = 0; i < colds; ++i) {
        double start = now();
        /* The time covers fork, exec, connection, request and exit. Any failure stops the bench,
           so a quick failure can't pass for a quick request. */
        if (run_process(kelv_argv) != 0) die("kelv-cli lg_cmd failed");
        kelv[i] = now() - start;
        start = now();
        if (run_process(floor_argv) != 0) die("the cold C client failed");
        floor[i] = now() - start;
    }
    report("Cold LG request, a whole process", "Kelv (kelv-cli lg_cmd)", kelv, floor, colds);
    free(kelv);
    free(floor);
    return 0;
}
