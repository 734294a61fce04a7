/*
 * Tests network printing on two levels: print_job_from is called directly with good and bad input,
 * then whole jobs go through kelv-cli to a Python script that plays the printer in a private
 * network. The script reports on its standard output and leaves the bytes of each connection in a
 * file, so a test can compare both with what it sent. Failed jobs are judged by exit code, error
 * text and, where it matters, the time taken. The last test leaves out kelv-cli and makes its
 * calls on a Runtime in this process.
 */
#include "print/net_print.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/config.hpp"
#include "shell/commands.hpp"
#include "support/base64_encode.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"

namespace kelv::net_print_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;


// The fixed seed gives the same bytes on every run, so a failure can be repeated. Each call starts
// the generator afresh.
std::string random_bytes(std::size_t size) {
    std::mt19937 random(42);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    return bytes;
}

// ---- The checks, without any network ----

TEST(PrintJobChecks, FirstFailingStepSpeaks) {
    struct Case {
        std::string host;
        std::uint16_t port;
        std::string b64;
        std::string_view error;  // empty: accepted
    };
    // No character here is valid base64, so the size error shows that the length is checked before
    // decoding.
    const std::string huge_text(kPrintTextLimit + 1, '!');
    const Case cases[] = {
        {"printer.local", 0, "!", "некорректный адрес принтера"},
        {"192.168.1", 9100, "QQ==", "некорректный адрес принтера"},
        {"192.168.1.500", 9100, "QQ==", "некорректный адрес принтера"},
        {"127.0.0.1", 0, "!", "адрес принтера должен быть из локальной сети"},
        {"8.8.8.8", 9100, "QQ==", "адрес принтера должен быть из локальной сети"},
        {"172.32.0.1", 9100, "QQ==", "адрес принтера должен быть из локальной сети"},
        {"169.254.1.1", 9100, "QQ==", "адрес принтера должен быть из локальной сети"},
        {"192.168.1.50", 0, "!", "некорректный порт принтера"},
        {"192.168.1.50", 9100, huge_text, "слишком большие данные для печати"},
        {"192.168.1.50", 9100, "QQ", "повреждённые данные для печати"},
        {"192.168.1.50", 9100, "QQ=", "повреждённые данные для печати"},
        {"192.168.1.50", 9100, "QR==", "повреждённые данные для печати"},
        {"192.168.1.50", 9100, "Q===", "повреждённые данные для печати"},
        {"192.168.1.50", 9100, "QQ==QQ==", "повреждённые данные для печати"},
        {"192.168.1.50", 9100, "QUJD\nQUJD", "повреждённые данные для печати"},
        {"192.168.1.50", 9100, "QUJ_", "повреждённые данные для печати"},
        {"192.168.1.50", 9100, "QUJ-", "повреждённые данные для печати"},
        {" 192.168.1.50 ", 65535, "QQ==\n", ""},
        {"172.16.0.1", 1, "", ""},
        {"172.31.255.255", 1, "  \r\n", ""},
        {"10.0.0.1", 1, "QUJD", ""},
        {"192.168.0.1", 1, "QUJD", ""},
    };
    for (const auto& c : cases) {
        const auto job = print_job_from(c.host, c.port, c.b64);
        // Only the first 20 characters are shown, which keeps the huge text out of a failure
        // message.
        SCOPED_TRACE(c.host + " " + std::to_string(c.port) + " " + c.b64.substr(0, 20));
        if (c.error.empty()) {
            ASSERT_TRUE(job.has_value()) << job.error();
        } else {
            ASSERT_FALSE(job.has_value());
            EXPECT_EQ(job.error(), c.error);
        }
    }
}

TEST(PrintJobChecks, SizeLimits) {
    // A valid text at the text limit decodes to more than 2 MiB.
    const std::string at_text_limit = test::base64_encode(random_bytes(kPrintTextLimit / 4 * 3));
    // Every 3 bytes become 4 characters, so the text comes out exactly at the limit only if the
    // limit is a multiple of four. This guards the next check, which must fail on the decoded size
    // and not on the text length.
    ASSERT_EQ(at_text_limit.size(), kPrintTextLimit);
    EXPECT_EQ(print_job_from("192.168.1.50", 9100, at_text_limit).error(), "слишком большие данные для печати");

    // Surrounding white space counts towards the text limit.
    const std::string two_mib = test::base64_encode(random_bytes(kPrintDataLimit));
    // 2 MiB is 2097152 bytes, which encode to 699051 * 4 = 2796204 characters. Blanks fill the
    // rest up to the text limit, so the one blank added further down is the first character too
    // many.
    const std::string padded = std::string(kPrintTextLimit - two_mib.size(), ' ') + two_mib;
    const auto job = print_job_from("192.168.1.50", 9100, padded);
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->size, kPrintDataLimit);
    EXPECT_EQ(print_job_from("192.168.1.50", 9100, " " + padded).error(), "слишком большие данные для печати");
}

// ---- End to end, through kelv-cli, in a private network ----

constexpr std::string_view kPrinter = "192.168.77.10";
// SetUp does not prepare this address or the next; a test that uses one sets it up first.
constexpr std::string_view kSilentPrinter = "192.168.77.20";
constexpr std::string_view kNoPrinter = "192.168.77.30";

std::string print_args(std::string_view host, int port, std::string_view b64) {
    return json{{"host", host}, {"port", port}, {"b64", b64}}.dump();
}

// The dash makes kelv-cli take the JSON arguments from standard input. Tests that need malformed
// arguments use this command directly with their own text.
std::vector<std::string> cli_print_command() {
    auto argv = test::kelv_cli_command();
    argv.insert(argv.end(), {"net_print", "-"});
    return argv;
}

test::ProcessResult kelv_cli_print(std::string_view host, int port, std::string_view b64) {
    // Through standard input: a 2 MiB job does not fit in one argument.
    return test::run_process(cli_print_command(), print_args(host, port, b64));
}

// The private network is entered before anything else, because the processes a test starts inherit
// it. The process id in the folder's name keeps test programs running side by side apart. Each
// sink is a local of its test, so it is gone before TearDown deletes the folder it writes to.
class PrinterNetwork : public testing::Test {
protected:
    void SetUp() override {
        test::enter_private_network();
        test::add_host(kPrinter);
        out_dir_ = fs::temp_directory_path() / ("kelv-print-" + std::to_string(::getpid()));
        fs::create_directories(out_dir_);
    }
    void TearDown() override { fs::remove_all(out_dir_); }

    std::unique_ptr<test::Background> start_sink(std::string_view mode) {
        auto sink = std::make_unique<test::Background>(std::vector<std::string>{
            "/usr/bin/python3", test::peer_script("printer_sink.py"), std::string(mode), std::string(kPrinter), "9100",
            out_dir_.string()});
        // Waiting for this line keeps a test from printing before the sink is up. It is an EXPECT
        // because gtest's ASSERT macros can't be used in a function that returns a value.
        EXPECT_EQ(sink->read_line(), "ready");
        return sink;
    }

    // A missing file reads as an empty string, so the byte count reported by the sink is needed to
    // tell an empty job from one that never arrived. Read the sink's line first: it shows that the
    // connection has been recorded.
    std::string received(int connection) {
        std::ifstream in(out_dir_ / ("conn-" + std::to_string(connection)), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path out_dir_;
};

TEST_F(PrinterNetwork, PrinterReceivesExactlyTheDecodedBytes) {
    auto sink = start_sink("collect");
    const std::string two_mib = random_bytes(kPrintDataLimit);
    struct Case {
        std::string b64;
        std::string bytes;
    };
    // Empty and blank texts are valid jobs that still open a connection, reported as "conn 1 0"
    // and "conn 2 0".
    const Case cases[] = {
        {"", ""},
        {" \t\r\n ", ""},
        {"QQ==", "A"},
        {"QUJD\n", "ABC"},
        {test::base64_encode(two_mib), two_mib},
    };
    int connection = 0;
    for (const auto& c : cases) {
        const auto result = kelv_cli_print(std::string(" ") + std::string(kPrinter) + " ", 9100, c.b64);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, "null\n");
        EXPECT_EQ(result.err, "");
        ++connection;
        EXPECT_EQ(sink->read_line(), "conn " + std::to_string(connection) + " " + std::to_string(c.bytes.size()));
        // Comparing inside EXPECT_TRUE prints only the connection number on failure, not 2 MiB of
        // bytes.
        EXPECT_TRUE(received(connection) == c.bytes) << "connection " << connection;
    }
}

TEST_F(PrinterNetwork, BadInputOpensNoConnection) {
    auto sink = start_sink("collect");
    struct Case {
        std::string args;
        std::string_view error;
    };
    // The two long texts fail at different steps with the same answer: one character over the
    // limit fails on length, while a text at the limit decodes to too many bytes. Port 0 fits in
    // 16 bits and reaches the printer checks, but 65536 is turned down earlier, while the
    // arguments are parsed, and so is the missing b64.
    const Case cases[] = {
        {print_args(kPrinter, 0, "QQ=="), "некорректный порт принтера"},
        {print_args(kPrinter, 9100, "QQ="), "повреждённые данные для печати"},
        {print_args(kPrinter, 9100, std::string(kPrintTextLimit + 1, 'A')), "слишком большие данные для печати"},
        {print_args(kPrinter, 9100, std::string(kPrintTextLimit, 'A')), "слишком большие данные для печати"},
        {json{{"host", kPrinter}, {"port", 65536}, {"b64", "QQ=="}}.dump(),
         "invalid args `port` for command `net_print`: invalid value: integer `65536`, expected u16"},
        {json{{"host", kPrinter}, {"port", 9100}}.dump(),
         "invalid args `b64` for command `net_print`: command net_print missing required key b64"},
    };
    for (const auto& c : cases) {
        const auto result = test::run_process(cli_print_command(), c.args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, std::string(c.error) + "\n");
        EXPECT_EQ(result.out, "");
    }
    // The first connection the printer sees is the one good job.
    ASSERT_EQ(kelv_cli_print(kPrinter, 9100, "Wg==").exit_code, 0);
    // The sink counts from 1, so a connection from any case above would have taken this number.
    // The second 1 is the size of the decoded "Z".
    EXPECT_EQ(sink->read_line(), "conn 1 1");
    EXPECT_EQ(received(1), "Z");
}

// kelv-cli refuses a job far over the limit as soon as its size is known:
// from a file before reading any of it, from a pipe once the limit has been
// passed, without waiting for the rest.
TEST_F(PrinterNetwork, AJobFarOverTheLimitIsRefusedFromAFileOrAPipe) {
    auto sink = start_sink("collect");
    const std::string args = print_args(kPrinter, 9100, std::string(20 * 1024 * 1024, 'A'));
    const fs::path file = out_dir_ / "args.json";
    std::ofstream(file, std::ios::binary) << args;
    // The file as standard input, through the shell.
    std::vector<std::string> from_file = {"/bin/sh", "-c", "exec \"$@\" < \"$0\"", file.string()};
    // After sh -c and its script, the first word becomes $0, here the file, and the words added
    // here become "$@". With exec the command replaces the shell, so the result is that of
    // kelv-cli itself.
    for (const auto& part : cli_print_command()) from_file.push_back(part);
    for (const auto& result : {test::run_process(from_file), test::run_process(cli_print_command(), args)}) {
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "слишком большие данные для печати\n");
        EXPECT_EQ(result.out, "");
    }
    // No connection came before the good job's.
    ASSERT_EQ(kelv_cli_print(kPrinter, 9100, "Wg==").exit_code, 0);
    EXPECT_EQ(sink->read_line(), "conn 1 1");
}

TEST_F(PrinterNetwork, SilentAddressTimesOutAfterFourSeconds) {
    test::make_silent(kSilentPrinter);
    const auto start = std::chrono::steady_clock::now();
    const auto result = kelv_cli_print(kSilentPrinter, 9100, "QQ==");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "принтер не отвечает (connection timed out)\n");
    // The lower bound shows that the whole connect limit was waited out, not that the address
    // failed early for another reason. The clock also covers the start of kelv-cli, hence the
    // slack in the upper bound.
    EXPECT_GE(took, 4s);
    EXPECT_LT(took, 2 * 4s + test::cli_slack(3s));  // only a hang breaks this
}

TEST_F(PrinterNetwork, ClosedPortIsRefusedAtOnce) {
    // The host exists but nothing listens on its port, so the connection is refused, not left
    // unanswered. The error text tells this case from a timeout; the time bound only catches a
    // hang.
    test::add_host(kNoPrinter);
    const auto start = std::chrono::steady_clock::now();
    const auto result = kelv_cli_print(kNoPrinter, 9100, "QQ==");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * 4s + test::cli_slack(3s));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "принтер не отвечает (" + test::refused_text() + ")\n");
}

TEST_F(PrinterNetwork, PrinterThatStopsReadingFailsTheSendAfterEightSeconds) {
    // With large buffers the kernel could take the whole job although the printer reads nothing,
    // and the send would succeed. The call comes before the sink and kelv-cli open their sockets.
    test::use_small_tcp_buffers();
    auto sink = start_sink("stall");
    const auto start = std::chrono::steady_clock::now();
    const auto result = kelv_cli_print(kPrinter, 9100, test::base64_encode(random_bytes(kPrintDataLimit)));
    const auto took = std::chrono::steady_clock::now() - start;
    // The connection was accepted, so the failure belongs to the send, which has its own message
    // and its own limit of eight seconds.
    EXPECT_EQ(sink->read_line(), "accepted");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "не удалось отправить на принтер (" + test::send_stalled_text() + ")\n");
    EXPECT_GE(took, 8s);
    EXPECT_LT(took, 2 * 8s + test::cli_slack(3s));  // only a hang breaks this
}

TEST_F(PrinterNetwork, PrintsRunSideBySideAndLeaveNoDescriptorOpen) {
    test::make_silent(kSilentPrinter);
    test::add_host(kNoPrinter);
    // Built after SetUp has entered the private network, since new threads take over the network
    // namespace of the thread that starts them.
    Runtime runtime;
    // Counted with the runtime already built, so the descriptors it holds from the start are in
    // both counts.
    const std::size_t before = test::open_descriptors();

    std::vector<std::future<CommandResult>> answers;
    const auto start = std::chrono::steady_clock::now();
    for (const auto host : {kSilentPrinter, kSilentPrinter, kNoPrinter, kNoPrinter}) {
        // The reply may run after this turn of the loop has ended, so the lambda shares ownership
        // of the promise. The future is taken before the call is made.
        auto answer = std::make_shared<std::promise<CommandResult>>();
        answers.push_back(answer->get_future());
        page_call(runtime, "main", start_page_address(),
                  CommandCall{"net_print", json{{"host", host}, {"port", 9100}, {"b64", "QQ=="}},
                              Reply([answer](CommandResult r) { answer->set_value(std::move(r)); })});
    }
    // The caller never waits: a silent printer takes four seconds to fail.
    EXPECT_EQ(answers[0].wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(answers[0].get().error(), "принтер не отвечает (connection timed out)");
    EXPECT_EQ(answers[1].get().error(), "принтер не отвечает (connection timed out)");
    EXPECT_EQ(answers[2].get().error(), "принтер не отвечает (Connection refused (os error 111))");
    EXPECT_EQ(answers[3].get().error(), "принтер не отвечает (Connection refused (os error 111))");
    // Two four-second waits side by side; one after the other would take eight.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    // Nothing waits between the last answer and this count, so a print has to have closed its
    // socket by the time its answer is in.
    EXPECT_EQ(test::open_descriptors(), before);
}

}  // namespace
}  // namespace kelv::net_print_test
