#pragma once
// Child processes for end-to-end tests: the programs under test and peers
// that are not our code.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace kelv::test {

struct ProcessResult {
    int exit_code = -1;  // -1 when killed by a signal
    std::string out;
    std::string err;
};

// Runs argv to its end, feeding input on standard input.
ProcessResult run_process(const std::vector<std::string>& argv, std::string_view input = {});

// A peer running in the background; killed when dropped.
class Background {
public:
    enum class Input { none, pipe };
    explicit Background(const std::vector<std::string>& argv, Input input = Input::none);
    Background(Background&&) = delete;
    ~Background();

    // With Input::pipe: writes line and a line break to its standard input;
    // close_input() ends that input.
    void write_line(std::string_view line);
    void close_input();
    pid_t pid() const { return pid_; }

    // The next line the peer writes to its standard output (without the line
    // break); empty at its end.
    std::string read_line();
    // Waits for the peer to end by itself; its exit code.
    int wait();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::string buffered_;
};

// A peer's output, read on a thread of its own from the start: a peer that
// has much to say (every message it receives) never blocks on a full pipe,
// and stops serving, while the test is busy elsewhere. Dropping it ends the
// peer, then the thread.
class DrainedOutput {
public:
    explicit DrainedOutput(Background& peer);
    DrainedOutput(DrainedOutput&&) = delete;
    ~DrainedOutput();

    // Whether a line that matches has come, waiting for it up to limit.
    bool wait_for(const std::function<bool(std::string_view)>& matches, std::chrono::seconds limit);

private:
    Background& peer_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::thread reader_;
};

// How many descriptors this process has open now.
std::size_t open_descriptors();

// The files the build passes in.
std::string kelv_cli_path();
// What end-to-end tests run for kelv-cli: the Linux program, or the Windows
// one under wine when KELV_WINE_CLI names it (see windows/wine_prefix).
std::vector<std::string> kelv_cli_command();
// The same, reading calls a line each from standard input (--lines).
std::vector<std::string> kelv_cli_lines_command();
bool cli_under_wine();
// Slack for an upper time bound on a run of kelv-cli: as given for the Linux
// program; under wine 30 s more, for its first start in a fresh prefix
// brings up the wine server and its services.
std::chrono::seconds cli_slack(std::chrono::seconds on_linux);
// The system's texts, as the program under test words them.
std::string refused_text();         // with its code: "Connection refused (os error 111)"
std::string send_stalled_text();    // a printer that takes nothing for 8 s
std::string not_permitted_text();   // a firewall rule refused a datagram
std::string peer_script(std::string_view name);

}  // namespace kelv::test
