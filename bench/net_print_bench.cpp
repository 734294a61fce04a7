// Sending 2 MiB to a local printer sink: net_print (as a page call inside the
// process, and as a whole kelv-cli run) side by side with socat sending the
// same bytes, in the same private network and the same run. Prints medians
// and the ratios to socat.
//
// Runs as root: it makes its own network namespace, so nothing leaves the
// machine. Usage: bench_net_print KELV_CLI SINK_SCRIPT [ROUNDS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include "lib/config.hpp"
#include "print/net_print.hpp"
#include "shell/commands.hpp"
#include "support/base64_encode.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kSink = "192.168.77.10";
constexpr const char* kPort = "9100";

void must(bool ok, const char* what) {
    if (!ok) {
        std::perror(what);
        std::exit(1);
    }
}

pid_t spawn(const std::vector<std::string>& argv, const char* stdin_path, bool quiet) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_path) posix_spawn_file_actions_addopen(&actions, 0, stdin_path, O_RDONLY, 0);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    must(::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0, argv[0].c_str());
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

double run_timed(const std::vector<std::string>& argv, const char* stdin_path) {
    const auto start = Clock::now();
    const pid_t pid = spawn(argv, stdin_path, true);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    must(WIFEXITED(status) && WEXITSTATUS(status) == 0, argv[0].c_str());
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s KELV_CLI SINK_SCRIPT [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string kelv_cli = argv[1], sink_script = argv[2];
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 30;

    must(::unshare(CLONE_NEWNET) == 0, "unshare(CLONE_NEWNET)");
    must(std::system("ip link set lo up && ip addr add 192.168.77.10/32 dev lo") == 0, "ip");

    std::string data(kelv::kPrintDataLimit, '\0');
    std::mt19937 random(1);
    for (auto& b : data) b = static_cast<char>(random());
    const std::string b64 = kelv::test::base64_encode(data);
    const nlohmann::json args = {{"host", kSink}, {"port", 9100}, {"b64", b64}};
    char dir_template[] = "/tmp/kelv-bench-XXXXXX";
    must(::mkdtemp(dir_template) != nullptr, "mkdtemp");
    const std::string dir = dir_template, data_path = dir + "/data", args_path = dir + "/args.json",
                      b64_path = dir + "/data.b64";
    std::ofstream(data_path, std::ios::binary) << data;
    std::ofstream(b64_path, std::ios::binary) << b64;
    std::ofstream(args_path, std::ios::binary) << args.dump();

    // A sink that is not ours: reads every connection to its end, one at a time.
    const pid_t sink = spawn({"/usr/bin/python3", sink_script, "collect", kSink, kPort, dir}, nullptr, true);
    ::usleep(500'000);

    kelv::Runtime runtime;
    std::vector<double> in_process, cli, socat, decode_and_socat;
    for (int round = 0; round < rounds; ++round) {
        nlohmann::json call_args = args;  // the copy is the page's, made before the call
        std::promise<kelv::CommandResult> answer;
        auto future = answer.get_future();
        const auto start = Clock::now();
        kelv::page_call(runtime, "main", kelv::start_page_address(),
                        kelv::CommandCall{"net_print", std::move(call_args),
                                          kelv::Reply([&](kelv::CommandResult r) { answer.set_value(std::move(r)); })});
        must(future.get().has_value(), "net_print");
        in_process.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

        cli.push_back(run_timed({kelv_cli, "net_print", "-"}, args_path.c_str()));
        socat.push_back(run_timed({"socat", "-u", "OPEN:" + data_path, std::string("TCP:") + kSink + ":" + kPort}, nullptr));
        // What kelv-cli does, with the system's tools: the Base64 text in,
        // decoded, sent.
        decode_and_socat.push_back(run_timed(
            {"sh", "-c", "base64 -d '" + b64_path + "' | socat -u STDIN TCP:" + kSink + ":" + kPort}, nullptr));
    }
    ::kill(sink, SIGKILL);
    ::waitpid(sink, nullptr, 0);
    std::filesystem::remove_all(dir);

    const double s = kelv::bench::median(socat), p = kelv::bench::median(in_process), c = kelv::bench::median(cli);
    std::printf("2 MiB to a local sink, median of %d rounds:\n", rounds);
    std::printf("  socat (whole process)              %8.2f ms  (baseline)\n", s);
    std::printf("  net_print page call (in process)   %8.2f ms  ratio %.2f\n", p, p / s);
    std::printf("  kelv-cli net_print (whole process) %8.2f ms  ratio %.2f\n", c, c / s);
    const double d = kelv::bench::median(decode_and_socat);
    std::printf("  base64 -d | socat (whole pipeline) %8.2f ms  (baseline for the Base64 road)\n", d);
    std::printf("  kelv-cli net_print against it                  ratio %.2f\n", c / d);
    return 0;
}
