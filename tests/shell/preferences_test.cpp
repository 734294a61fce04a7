/*
 * Runs the fullscreen, autostart and link-opening commands directly and checks both their answers
 * and what they leave on disk. SetUp points HOME and the XDG variables at a temporary folder
 * before each test, so the path helpers and the code under test meet at the same files. run()
 * hands a command one call and collects its reply; the window commands get a fake AppWindow that
 * records requests, the others a null one. The environment belongs to the whole process, so a test
 * that unsets a variable relies on the next SetUp to put it back.
 */
#include "shell/preferences.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/config.hpp"
#include "support/fake_window.hpp"

namespace kelv::preferences_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A file that does not exist reads as an empty string, not an error, which lets the link test poll
// for a file its handler has yet to create. Binary mode keeps the bytes as written.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A home of its own for each test: data, configuration and the default
// handlers for links all live below it.
class Preferences : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart. Tests within one process
        // share the name, so the folder is emptied first.
        home_ = fs::temp_directory_path() / ("kelv-prefs-" + std::to_string(::getpid()));
        fs::remove_all(home_);
        fs::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(home_); }

    fs::path data_dir() const { return home_ / "data" / app_identifier(); }
    fs::path flag_file() const { return data_dir() / "fullscreen.txt"; }
    fs::path autostart_file() const { return home_ / "config" / "autostart" / (app_identifier() + ".desktop"); }

    // Runs a synchronous command and returns its one answer.
    CommandResult run(void (*command)(const CommandCall&, Reply), json args, AppWindow* window) {
        // A vector rather than a single value, so that both a missing and a repeated answer fail
        // the size check. The reply writes to this local by reference, so the command has to
        // answer before it returns.
        std::vector<CommandResult> answers;
        CommandCall call{"test", std::move(args), Reply(), window};
        command(call, Reply([&](CommandResult r) { answers.push_back(std::move(r)); }));
        EXPECT_EQ(answers.size(), 1u);
        // Without an answer the caller gets an error result, since answers[0] would not exist.
        return answers.empty() ? CommandResult(std::unexpected(std::string("no answer"))) : answers[0];
    }

    fs::path home_;
};

TEST_F(Preferences, SavedFlagMeansExactlyOne) {
    EXPECT_FALSE(saved_fullscreen());  // no file, no folder
    // Blanks around the 1 are ignored, including the no-break space (bytes C2 A0), but a blank
    // inside is not, nor is a stray byte after it. That literal is in two pieces because the hex
    // escape would otherwise take the following 1 as another digit.
    const std::pair<std::string_view, bool> cases[] = {
        {"1", true},     {"1\n", true},  {" 1 ", true},   {"\xC2\xA0" "1\r\n", true},
        {"0", false},    {"true", false}, {"11", false},  {"", false},
        {"1\xFF", false}, {"1 1", false},
    };
    fs::create_directories(data_dir());
    for (const auto& [content, fullscreen] : cases) {
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before saved_fullscreen() reads it.
        std::ofstream(flag_file(), std::ios::binary | std::ios::trunc) << content;
        EXPECT_EQ(saved_fullscreen(), fullscreen) << testing::PrintToString(std::string(content));
    }
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    EXPECT_FALSE(saved_fullscreen());  // no folder can be determined
}

TEST_F(Preferences, FullscreenChangesAreReadBackAndSaved) {
    AppWindow window;
    EXPECT_EQ(*run(fullscreen_get_command, nullptr, &window), json(false));

    EXPECT_EQ(*run(fullscreen_set_command, json{{"on", true}}, &window), json(true));
    EXPECT_EQ(read_file(flag_file()), "1");  // the folder was created for it
    // Asking for the state the window already has still answers true and still reaches the window,
    // as the list of requests below shows.
    EXPECT_EQ(*run(fullscreen_set_command, json{{"on", true}}, &window), json(true));
    EXPECT_EQ(read_file(flag_file()), "1");
    EXPECT_TRUE(saved_fullscreen());

    // Toggling answers null, not the new state, so the window and the file are checked separately.
    EXPECT_EQ(*run(toggle_fullscreen_command, nullptr, &window), json(nullptr));
    EXPECT_FALSE(window.fullscreen);
    EXPECT_EQ(read_file(flag_file()), "0");
    EXPECT_EQ(*run(toggle_fullscreen_command, nullptr, &window), json(nullptr));
    EXPECT_TRUE(window.fullscreen);
    EXPECT_EQ(read_file(flag_file()), "1");
    // One entry for each of the two sets and two toggles; reading the state added none. The extra
    // parentheses keep the macro from splitting the list at its commas.
    EXPECT_EQ((window.requests), (std::vector<bool>{true, true, false, true}));

    // The data folder must be made again when it vanishes between two saves, not just the first
    // time.
    fs::remove_all(data_dir());
    EXPECT_EQ(*run(fullscreen_set_command, json{{"on", false}}, &window), json(false));
    EXPECT_EQ(read_file(flag_file()), "0");
}

TEST_F(Preferences, TheAnswerIsTheWindowsStateNotTheWish) {
    AppWindow window;
    window.manager_obeys = false;
    // The fake records the request but stays windowed, so the answer is false although true was
    // asked for.
    EXPECT_EQ(*run(fullscreen_set_command, json{{"on", true}}, &window), json(false));
    EXPECT_EQ(window.requests.size(), 1u);
}

TEST_F(Preferences, AFlagThatCannotBeWrittenLeavesTheChangeStanding) {
    fs::create_directories(flag_file());  // a folder where the file should be: every write fails
    AppWindow window;
    EXPECT_EQ(*run(fullscreen_set_command, json{{"on", true}}, &window), json(true));
    EXPECT_TRUE(window.fullscreen);
    // Reading is as forgiving as writing: a folder in the flag's place counts as not fullscreen.
    EXPECT_FALSE(saved_fullscreen());
}

TEST_F(Preferences, WindowCommandsWithoutAWindowOrWithBadArguments) {
    EXPECT_EQ(run(fullscreen_get_command, nullptr, nullptr).error(), kNoWindow);
    EXPECT_EQ(run(toggle_fullscreen_command, nullptr, nullptr).error(), kNoWindow);
    EXPECT_EQ(run(fullscreen_set_command, json{{"on", true}}, nullptr).error(), kNoWindow);
    AppWindow window;
    // The number 1 does not pass for true. The refusal comes before any effect: no request reaches
    // the window and no flag is saved.
    EXPECT_EQ(run(fullscreen_set_command, json{{"on", 1}}, &window).error(),
              "invalid args `on` for command `fullscreen_set`: invalid type: integer `1`, expected a boolean");
    EXPECT_TRUE(window.requests.empty());
    EXPECT_FALSE(fs::exists(flag_file()));
}

TEST_F(Preferences, AutostartRoundTrip) {
    EXPECT_EQ(*run(autostart_get_command, nullptr, nullptr), json(false));
    // Switching off what was never on succeeds and creates no entry.
    EXPECT_EQ(*run(autostart_set_command, json{{"on", false}}, nullptr), json(false));
    EXPECT_FALSE(fs::exists(autostart_file()));

    EXPECT_EQ(*run(autostart_set_command, json{{"on", true}}, nullptr), json(true));
    EXPECT_EQ(*run(autostart_get_command, nullptr, nullptr), json(true));
    const std::string entry = read_file(autostart_file());
    // The command runs inside this test process, so the program it registers is the test binary
    // itself.
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
    // The newlines on both sides make the match cover a whole line, so the quoted path must be
    // followed by exactly this one argument.
    EXPECT_NE(entry.find("\nExec=\"" + program + "\" --autostart\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;

    EXPECT_EQ(*run(autostart_set_command, json{{"on", false}}, nullptr), json(false));
    EXPECT_EQ(*run(autostart_get_command, nullptr, nullptr), json(false));
    EXPECT_FALSE(fs::exists(autostart_file()));

    EXPECT_EQ(run(autostart_set_command, json{{"on", 1}}, nullptr).error(),
              "invalid args `on` for command `autostart_set`: invalid type: integer `1`, expected a boolean");
}

TEST_F(Preferences, SomethingElseAtTheEntrysPlaceIsLeftAlone) {
    // None of these has a Desktop Entry group, not even the one with an Exec key. Each reads as
    // off, and switching off must not delete or rewrite it.
    for (const std::string_view content : {"not a desktop entry\n", "", "[Other Group]\nExec=x\n"}) {
        fs::create_directories(autostart_file().parent_path());
        std::ofstream(autostart_file(), std::ios::binary | std::ios::trunc) << content;
        EXPECT_EQ(*run(autostart_get_command, nullptr, nullptr), json(false));
        EXPECT_EQ(*run(autostart_set_command, json{{"on", false}}, nullptr), json(false));
        EXPECT_EQ(read_file(autostart_file()), content);
    }
    // The file left by the loop has to go, or no folder could be created at the same path.
    fs::remove(autostart_file());
    fs::create_directories(autostart_file());  // a folder: not readable as an entry
    EXPECT_EQ(*run(autostart_get_command, nullptr, nullptr), json(false));
    EXPECT_EQ(*run(autostart_set_command, json{{"on", false}}, nullptr), json(false));
    EXPECT_TRUE(fs::is_directory(autostart_file()));
    EXPECT_FALSE(run(autostart_set_command, json{{"on", true}}, nullptr).has_value());  // the system's own text
}

TEST_F(Preferences, OpenUrlRefusesEveryOtherScheme) {
    // Schemes are matched in lower case only and must be complete: mailto needs its colon and http
    // both slashes. Trimming takes blanks off the ends, so a link after other text does not count.
    for (const std::string_view url : {"ftp://example.com/", "file:///etc/passwd", "HTTP://example.com/",
                                       "Https://example.com/", "MAILTO:a@b", "mailto", "http:/", "javascript:alert(1)",
                                       "tel:+123", "", "  ", " x https://example.com/", "//example.com"}) {
        const auto result = run(open_url_command, json{{"url", url}}, nullptr);
        // Stops here if a link was accepted, since error() may only be read from a failed result.
        ASSERT_FALSE(result.has_value()) << url;
        EXPECT_EQ(result.error(), "можно открыть только ссылку http, https или mailto") << url;
    }
    EXPECT_EQ(run(open_url_command, json{{"url", 5}}, nullptr).error(),
              "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string");
}

TEST_F(Preferences, OpenUrlHandsTheTrimmedAddressToTheDefaultHandler) {
    // A default handler for the three schemes that writes down what it gets.
    const fs::path opened = home_ / "opened";
    fs::create_directories(home_ / "data" / "applications");
    // In the entry a doubled percent sign stands for one, and a doubled backslash likewise, so the
    // shell runs printf with a plain %s and a newline. The word sh fills $0, which makes the
    // address $1: it arrives as an argument and is never parsed as shell text.
    std::ofstream(home_ / "data" / "applications" / "kelv-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Opener\nExec=/bin/sh -c 'printf \"%%s\\\\n\" \"$1\" >> "
        << opened.string() << "' sh %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n";
    fs::create_directories(home_ / "config");
    // Makes the entry above the default for each of the three schemes, so no handler installed on
    // the machine is used.
    std::ofstream(home_ / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=kelv-test-opener.desktop\n"
           "x-scheme-handler/https=kelv-test-opener.desktop\nx-scheme-handler/mailto=kelv-test-opener.desktop\n";

    const std::string_view urls[] = {" https://example.com/a?b=1 \n", "http://example.com/", "mailto:"};
    for (const auto url : urls) {
        const auto result = run(open_url_command, json{{"url", url}}, nullptr);
        ASSERT_TRUE(result.has_value()) << url << ": " << result.error();
        EXPECT_EQ(*result, json(nullptr));
    }
    // Used for its length alone: 26 + 20 + 8 = 54 bytes.
    const std::string expected = "https://example.com/a?b=1\nhttp://example.com/\nmailto:\n";
    // The handlers are processes of their own and may write after the command has answered, so the
    // file is polled. If time runs out, the checks below fail and show what did arrive.
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        if (read_file(opened).size() >= expected.size()) break;
        std::this_thread::sleep_for(50ms);
    }
    // The handlers run side by side, so their lines may come in any order.
    std::string got = read_file(opened);
    for (const auto line : {"https://example.com/a?b=1\n", "http://example.com/\n", "mailto:\n"})
        EXPECT_NE(got.find(line), std::string::npos) << got;
    // With all three lines found, an equal length leaves no room for a repeated line or an
    // untrimmed blank.
    EXPECT_EQ(got.size(), expected.size()) << got;
}

}  // namespace
}  // namespace kelv::preferences_test
