/*
 * Checks how the Windows update system builds a child's command line and how it runs a child. The
 * first test splits the built line with CommandLineToArgvW and compares the parts with the
 * original arguments; the second starts cmd.exe for real.
 */
#include "window/windows/update_system.hpp"

#include <gtest/gtest.h>
#include <shellapi.h>

#include "platform/windows/wide.hpp"

namespace kelv::window {
namespace {

// What the child would see: the system's own splitting gives back each
// argument exactly.
TEST(WindowsCommandLine, SplitsBackIntoTheSameArguments) {
    // Backslashes matter to the splitter only before a quote, so an argument that ends in one and
    // also needs quoting is the hard case.
    const std::vector<std::wstring> arguments = {
        L"-fsS", L"", L"with blank", L"C:\\Users\\Анна Петрова\\Temp\\Kelv-Setup-update.exe", L"say \"hi\"",
        L"ends\\", L"ends with blank\\", L"\\\\server\\share", L"a\\\"b", L"tab\there",
    };
    const std::wstring line = windows_command_line(L"curl.exe", arguments);
    int count = 0;
    wchar_t** split = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    // One more than the arguments, as split[0] is the program; a mismatch stops the test before
    // the loop indexes split.
    ASSERT_EQ(count, static_cast<int>(arguments.size()) + 1) << platform::to_utf8(line);
    EXPECT_EQ(std::wstring(split[0]), L"curl.exe");
    for (std::size_t i = 0; i < arguments.size(); ++i)
        EXPECT_EQ(std::wstring(split[i + 1]), arguments[i]) << platform::to_utf8(line);
    ::LocalFree(split);
    EXPECT_EQ(windows_command_line(L"certutil.exe", {L"-hashfile", L"C:\\t\\k.exe", L"SHA256"}),
              L"certutil.exe -hashfile C:\\t\\k.exe SHA256");
}

TEST(WindowsUpdateSystem, RunsByBareNameAndTakesTheOutputAndExitCode) {
    UpdateSystem system = windows_update_system(nullptr);
    // The & is cmd.exe's own separator: it echoes, then exits with 3.
    const ChildOutcome echoed = system.run("cmd.exe", {"/C", "echo Kelv& exit 3"});
    EXPECT_TRUE(echoed.started);
    EXPECT_EQ(echoed.exit_code, 3);
    EXPECT_EQ(echoed.output, "Kelv\r\n");
    EXPECT_FALSE(system.run("no-such-program-kelv.exe", {}).started);
    EXPECT_FALSE(system.temporary_folder().empty());
}

}  // namespace
}  // namespace kelv::window
