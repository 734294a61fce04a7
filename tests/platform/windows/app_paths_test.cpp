/*
 * Compares what Windows reports with the program's own idea of its data folder and its executable.
 * The expected folder is built from the shell's known-folder call and the app identifier. The
 * fullscreen flag is written and read through the preferences functions, and the file is also read
 * straight from that folder.
 */
#include "platform/app_paths.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "lib/config.hpp"
#include "platform/windows/wide.hpp"
#include "shell/preferences.hpp"

namespace kelv::platform {
namespace {

std::filesystem::path roaming_app_data() {
    wchar_t* folder = nullptr;
    EXPECT_EQ(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder), S_OK);
    // The path copies the shell's string before it is freed. The empty fallback covers a failed
    // call, as a path can't be built from a null pointer.
    std::filesystem::path path(folder ? folder : L"");
    ::CoTaskMemFree(folder);
    return path;
}

TEST(AppPaths, DataFolderIsRoamingAppDataAndTheIdentifier) {
    const auto folder = app_data_dir();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, roaming_app_data() / to_wide(app_identifier()));
    // The test prefix's user (see tests/windows/wine_prefix).
    EXPECT_NE(folder->wstring().find(L"\\users\\Пользователь 1\\AppData\\Roaming\\"), std::wstring::npos)
        << to_utf8(folder->wstring());
}

// The test prefix's user has a name with a blank and Cyrillic letters: the
// flag goes there and comes back.
TEST(AppPaths, FullscreenFlagUnderANonAsciiProfile) {
    const auto folder = app_data_dir();
    ASSERT_TRUE(folder);
    save_fullscreen(true);
    EXPECT_TRUE(saved_fullscreen());
    std::ifstream file(*folder / "fullscreen.txt", std::ios::binary);
    // The raw bytes pin the stored form, a single 1 without a line break, which a save and load
    // alone would not show.
    std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(text, "1");
    save_fullscreen(false);
    EXPECT_FALSE(saved_fullscreen());
}

TEST(AppPaths, ProgramPathIsThisExecutable) {
    const auto path = program_path();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->filename(), L"kelv_windows_tests.exe");
}

}  // namespace
}  // namespace kelv::platform
