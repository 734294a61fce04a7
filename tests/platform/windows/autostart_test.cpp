/*
 * Checks the autostart entry in the current user's Run key by writing it through the autostart
 * functions and reading it back with plain registry calls. The fixture clears the entry before and
 * after each test, so the tests share one real registry value and must not run at the same time
 * under one user.
 */
#include "platform/autostart.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/app_paths.hpp"
#include "platform/windows/wide.hpp"
#include "shell/preferences.hpp"

namespace kelv::platform {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct RawValue {
    LSTATUS status = ERROR_FILE_NOT_FOUND;
    DWORD type = 0;
    std::vector<BYTE> bytes;
};

RawValue read_run_value() {
    RawValue value;
    HKEY key = nullptr;
    // On failure the status alone carries the result, so a missing key and a missing value both
    // read as ERROR_FILE_NOT_FOUND.
    if ((value.status = ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key)) != ERROR_SUCCESS) return value;
    DWORD size = 0;
    // Without a buffer the call gives only the type and the size in bytes; the second call then
    // fills a buffer of that size.
    value.status = ::RegQueryValueExW(key, L"Kelv", nullptr, &value.type, nullptr, &size);
    if (value.status == ERROR_SUCCESS) {
        value.bytes.resize(size);
        value.status = ::RegQueryValueExW(key, L"Kelv", nullptr, &value.type, value.bytes.data(), &size);
    }
    ::RegCloseKey(key);
    return value;
}

std::vector<BYTE> registry_bytes(const std::wstring& text) {
    const auto* first = reinterpret_cast<const BYTE*>(text.c_str());
    // The terminating zero is counted in: "Kelv" gives (4 + 1) * 2 = 10 bytes with Windows'
    // two-byte wchar_t.
    return std::vector<BYTE>(first, first + (text.size() + 1) * sizeof(wchar_t));
}

class RunValue : public testing::Test {
protected:
    // Removal has to report success even when there is no entry, or a test starting from a clean
    // key would stop here.
    void SetUp() override { ASSERT_TRUE(autostart_entry_remove()); }
    void TearDown() override { (void)autostart_entry_remove(); }
};

TEST_F(RunValue, QuotedPathAndArgumentAsTextWithItsTerminatingZero) {
    const std::string program = "C:\\users\\Пользователь 1\\AppData\\Local\\Programs\\Kelv\\kelv.exe";
    ASSERT_TRUE(autostart_entry_write(program, "--autostart"));
    const RawValue value = read_run_value();
    ASSERT_EQ(value.status, ERROR_SUCCESS);
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(value.bytes, registry_bytes(L"\"C:\\users\\Пользователь 1\\AppData\\Local\\Programs\\Kelv\\kelv.exe\" --autostart"));
    EXPECT_TRUE(autostart_entry_exists());

    ASSERT_TRUE(autostart_entry_remove());
    EXPECT_EQ(read_run_value().status, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(autostart_entry_exists());
}

TEST_F(RunValue, TheCommandWritesThisProgramsOwnPath) {
    ASSERT_EQ(autostart_set(true), true);
    const auto program = program_path();
    ASSERT_TRUE(program);
    EXPECT_EQ(read_run_value().bytes, registry_bytes(L"\"" + program->wstring() + L"\" --autostart"));
    EXPECT_TRUE(autostart_get());
    // The answer is the new state, not success, so false is what switching off should give.
    ASSERT_EQ(autostart_set(false), false);
    EXPECT_FALSE(autostart_get());
}

// A value of another kind at our name is not an entry, and not ours to delete.
TEST_F(RunValue, AValueOfAnotherKindIsLeftAlone) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD number = 1;
    ASSERT_EQ(::RegSetValueExW(key, L"Kelv", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);
    EXPECT_FALSE(autostart_entry_exists());
    // Removal answers true although it deletes nothing, and the type read back shows the number
    // survived. The fixture's TearDown would leave it too, so the test deletes it by hand.
    EXPECT_TRUE(autostart_entry_remove());
    EXPECT_EQ(read_run_value().type, static_cast<DWORD>(REG_DWORD));
    ::RegDeleteValueW(key, L"Kelv");
    ::RegCloseKey(key);
}

}  // namespace
}  // namespace kelv::platform
