#include "support/process.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelv::test {
namespace {

struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        read = fds[0];
        write = fds[1];
    }
};

pid_t spawn(const std::vector<std::string>& argv, int in, int out, int err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
    if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Longer than any program under test takes, shorter than ctest's limit: a
// program that hangs fails its test with a word about it, and is gone.
constexpr std::chrono::seconds kRunLimit{90};
constexpr int kPollMs = 100;

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, std::string_view input) {
    Pipe in, out, err;
    const pid_t pid = spawn(argv, in.read, out.write, err.write);
    ::close(in.read);
    ::close(out.write);
    ::close(err.write);

    ProcessResult result;
    int stdin_fd = in.write;
    if (input.empty()) {
        ::close(stdin_fd);
        stdin_fd = -1;
    } else {
        ::signal(SIGPIPE, SIG_IGN);  // a program that stops reading its input ends, not the test
        ::fcntl(stdin_fd, F_SETFL, O_NONBLOCK);
    }
    std::size_t written = 0;
    bool out_open = true, err_open = true;
    std::optional<int> status;
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    char buffer[65536];
    while (out_open || err_open) {
        // The program has ended: what it wrote is all in the pipes now. A
        // process it left behind (under wine, a service the wine server
        // started) may hold them open for as long as it lives, so they are
        // read to their end without waiting for it.
        if (int s = 0; !status && ::waitpid(pid, &s, WNOHANG) == pid) {
            status = s;
            ::fcntl(out.read, F_SETFL, O_NONBLOCK);
            ::fcntl(err.read, F_SETFL, O_NONBLOCK);
        }
        if (!status && std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            result.err += "\n[run_process: killed, still running after " + std::to_string(kRunLimit.count()) + " s]\n";
            break;
        }
        pollfd fds[3] = {{out_open ? out.read : -1, POLLIN, 0}, {err_open ? err.read : -1, POLLIN, 0}, {stdin_fd, POLLOUT, 0}};
        if (::poll(fds, 3, status ? 0 : kPollMs) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (status && !(fds[0].revents | fds[1].revents)) break;  // drained
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EAGAIN) {
                (i == 0 ? out_open : err_open) = false;
            }
        }
        if (stdin_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(stdin_fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 && errno != EAGAIN) written = input.size();
            if (written == input.size()) {
                ::close(stdin_fd);
                stdin_fd = -1;
            }
        }
    }
    if (stdin_fd >= 0) ::close(stdin_fd);
    ::close(out.read);
    ::close(err.read);
    if (!status) {
        int s = 0;
        ::waitpid(pid, &s, 0);
        status = s;
    }
    result.exit_code = exit_code_of(*status);
    return result;
}

Background::Background(const std::vector<std::string>& argv, Input input) {
    Pipe out;
    std::optional<Pipe> in;
    if (input == Input::pipe) {
        in.emplace();
        ::signal(SIGPIPE, SIG_IGN);  // a peer that died must fail the test, not end it
    }
    pid_ = spawn(argv, in ? in->read : -1, out.write, -1);
    ::close(out.write);
    out_ = out.read;
    if (in) {
        ::close(in->read);
        in_ = in->write;
    }
}

void Background::write_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(in_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
    }
}

void Background::close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

Background::~Background() {
    close_input();
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
}

std::string Background::read_line() {
    for (;;) {
        if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::exchange(buffered_, {});
        buffered_.append(buffer, static_cast<std::size_t>(n));
    }
}

DrainedOutput::DrainedOutput(Background& peer) : peer_(peer) {
    reader_ = std::thread([this] {
        for (std::string line; !(line = peer_.read_line()).empty();) {
            std::lock_guard guard(lock_);
            lines_.push_back(std::move(line));
            changed_.notify_all();
        }
    });
}

DrainedOutput::~DrainedOutput() {
    // Its output ends, and so does the thread; the peer is reaped when dropped.
    if (peer_.pid() > 0) ::kill(peer_.pid(), SIGKILL);
    reader_.join();
}

bool DrainedOutput::wait_for(const std::function<bool(std::string_view)>& matches, std::chrono::seconds limit) {
    std::unique_lock guard(lock_);
    std::size_t checked = 0;
    return changed_.wait_for(guard, limit, [&] {
        for (; checked < lines_.size(); ++checked)
            if (matches(lines_[checked])) return true;
        return false;
    });
}

int Background::wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return exit_code_of(status);
}

std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator{}));
}

std::string kelv_cli_path() { return KELV_CLI_PATH; }

bool cli_under_wine() {
    const char* exe = std::getenv("KELV_WINE_CLI");
    return exe && *exe;
}

std::chrono::seconds cli_slack(std::chrono::seconds on_linux) {
    return cli_under_wine() ? on_linux + std::chrono::seconds(30) : on_linux;
}

std::vector<std::string> kelv_cli_command() {
    if (cli_under_wine()) return {"/usr/bin/wine", std::getenv("KELV_WINE_CLI")};
    return {kelv_cli_path()};
}

std::vector<std::string> kelv_cli_lines_command() {
    auto argv = kelv_cli_command();
    argv.push_back("--lines");
    return argv;
}

// Under wine, wine's own message table: "Connection refused." where Windows
// says "No connection could be made because the target machine actively
// refused it." (the codes are the same); it has no text at all for
// WSAETIMEDOUT, where Windows says "A connection attempt failed because the
// connected party did not properly respond after a period of time, or
// established connection failed because connected host has failed to
// respond.".
std::string refused_text() {
    return cli_under_wine() ? "Connection refused. (os error 10061)" : "Connection refused (os error 111)";
}
std::string send_stalled_text() {
    return cli_under_wine() ? "Unknown error (os error 10060)" : "Resource temporarily unavailable (os error 11)";
}
std::string not_permitted_text() {
    return cli_under_wine() ? "Access denied. (os error 10013)" : "Operation not permitted (os error 1)";
}

std::string peer_script(std::string_view name) { return std::string(KELV_TEST_PEERS_DIR) + "/" + std::string(name); }

}  // namespace kelv::test
