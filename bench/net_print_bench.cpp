// Sending 2 MiB to a local printer sink: net_print (as a page call inside the
// process, and as a whole kelv-cli run) side by side with socat sending the
// same bytes, in the same private network and the same run. Prints medians
// and the ratios to socat, then the peak memory of kelv-cli against
// base64 -d | socat (both processes together), and what refusing a 20 MiB
// job costs.
//
// Runs as root: it makes its own network namespace, so nothing leaves the
// machine. Usage: bench_net_print KELV_CLI SINK_SCRIPT PEAK_RSS [ROUNDS]
// (PEAK_RSS: bench/peak_rss.c, built beside this).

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

pid_t spawn(const std::vector<std::string>& argv, const char* stdin_path, bool quiet,
            const char* stderr_path = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_path) posix_spawn_file_actions_addopen(&actions, 0, stdin_path, O_RDONLY, 0);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (stderr_path) posix_spawn_file_actions_addopen(&actions, 2, stderr_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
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

// The peak resident memory (KiB) of argv run through peak_rss (of both
// sides, summed, for a pipeline "A | B"), and the time it took.
struct Peak {
    long kib = 0;
    double ms = 0;
};
Peak peak_of(const std::string& peak_rss, std::vector<std::string> argv, const char* stdin_path,
             const std::string& report, bool must_succeed = true) {
    argv.insert(argv.begin(), peak_rss);
    const auto start = Clock::now();
    const pid_t pid = spawn(argv, stdin_path, true, report.c_str());
    int status = 0;
    ::waitpid(pid, &status, 0);
    Peak peak;
    peak.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (must_succeed) must(WIFEXITED(status) && WEXITSTATUS(status) == 0, argv[1].c_str());
    std::ifstream in(report);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("peak_rss:")) peak.kib = std::atol(line.substr(line.rfind(' ') + 1).c_str());
    must(peak.kib > 0, "peak_rss report");
    return peak;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s KELV_CLI SINK_SCRIPT PEAK_RSS [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string kelv_cli = argv[1], sink_script = argv[2], peak_rss = argv[3];
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 30;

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
    // Peak memory, over a few runs each (the largest seen).
    const std::string report = dir + "/peak";
    const std::string huge_path = dir + "/huge.json";
    std::ofstream(huge_path, std::ios::binary)
        << nlohmann::json{{"host", kSink}, {"port", 9100}, {"b64", std::string(20 * 1024 * 1024, 'A')}}.dump();
    Peak cli_peak, pipeline_peak, idle_peak;
    std::vector<double> refusal_ms;
    long refusal_kib = 0;
    for (int round = 0; round < 5; ++round) {
        cli_peak.kib = std::max(cli_peak.kib, peak_of(peak_rss, {kelv_cli, "net_print", "-"}, args_path.c_str(), report).kib);
        pipeline_peak.kib = std::max(
            pipeline_peak.kib,
            peak_of(peak_rss, {"base64", "-d", b64_path, "|", "socat", "-u", "STDIN", std::string("TCP:") + kSink + ":" + kPort},
                    nullptr, report)
                .kib);
        idle_peak.kib = std::max(idle_peak.kib, peak_of(peak_rss, {kelv_cli, "--help"}, nullptr, report).kib);
        const Peak refusal = peak_of(peak_rss, {kelv_cli, "net_print", "-"}, huge_path.c_str(), report, false);
        refusal_kib = std::max(refusal_kib, refusal.kib);
        refusal_ms.push_back(refusal.ms);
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
    std::printf("Peak memory, largest of 5 runs:\n");
    std::printf("  base64 -d | socat, both processes  %8.1f MB  (baseline)\n", pipeline_peak.kib / 1024.0);
    std::printf("  kelv-cli net_print 2 MiB           %8.1f MB  ratio %.2f\n", cli_peak.kib / 1024.0,
                static_cast<double>(cli_peak.kib) / static_cast<double>(pipeline_peak.kib));
    std::printf("  kelv-cli --help (the program alone) %7.1f MB\n", idle_peak.kib / 1024.0);
    std::printf("  kelv-cli refusing a 20 MiB job     %8.1f MB, %.1f ms (median)\n", refusal_kib / 1024.0,
                kelv::bench::median(refusal_ms));
    return 0;
}
