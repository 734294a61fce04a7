// Stands in for curl.exe and certutil.exe (as whichever it is named) beside
// the program under test. It records every call, its own path first, in
// calls.txt beside itself, one line per call with the arguments separated by
// " | ".
//   curl.exe: serves https://<host>/download/<name> from served\<name> beside
//     itself, to standard output or to the file after -o; a missing file is
//     curl's exit code 22, as for an HTTP 404 with -f.
//   certutil.exe -hashfile <path> SHA256: the file's digest in certutil's
//     layout, or exit code 2 when the file cannot be read.

#include <windows.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/wide.hpp"

namespace {

using kelv::platform::to_utf8;
namespace fs = std::filesystem;

fs::path own_path() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(std::wstring(path, length));
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> sha256_hex(const std::string& bytes) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return std::nullopt;
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[32];
    const bool hashed =
        BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
        BCRYPT_SUCCESS(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                        static_cast<ULONG>(bytes.size()), 0)) &&
        BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof digest, 0));
    if (hash) ::BCryptDestroyHash(hash);
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!hashed) return std::nullopt;
    std::string hex;
    for (const unsigned char byte : digest) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

int curl(const std::vector<std::wstring>& arguments) {
    std::optional<fs::path> output;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == L"-o") output = fs::path(arguments[i + 1]);
    const std::wstring url = arguments.empty() ? L"" : arguments.back();
    const std::wstring name = url.substr(url.find_last_of(L'/') + 1);
    const auto served = read_file(own_path().parent_path() / L"served" / name);
    if (!served) {
        std::fputs("curl: (22) The requested URL returned error: 404\n", stderr);
        return 22;
    }
    if (output) {
        std::ofstream(*output, std::ios::binary) << *served;
        return 0;
    }
    std::fwrite(served->data(), 1, served->size(), stdout);
    return 0;
}

int certutil(const std::vector<std::wstring>& arguments) {
    if (arguments.size() != 3 || arguments[0] != L"-hashfile" || arguments[2] != L"SHA256") return 1;
    const auto bytes = read_file(fs::path(arguments[1]));
    const auto digest = bytes ? sha256_hex(*bytes) : std::nullopt;
    if (!digest) {
        std::fputs("CertUtil: -hashfile command FAILED\r\n", stdout);
        return 2;
    }
    std::printf("SHA256 hash of %s:\r\n%s\r\nCertUtil: -hashfile command completed successfully.\r\n",
                to_utf8(arguments[1]).c_str(), digest->c_str());
    return 0;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    const std::vector<std::wstring> arguments(argv + 1, argv + count);
    ::LocalFree(argv);

    ::_setmode(::_fileno(stdout), _O_BINARY);  // the bytes as they are, line ends included
    const fs::path self = own_path();
    std::string line = to_utf8(self.wstring());
    for (const auto& argument : arguments) line += " | " + to_utf8(argument);
    std::ofstream(self.parent_path() / L"calls.txt", std::ios::app | std::ios::binary) << line << "\n";

    const std::wstring name = self.filename().wstring();
    if (::_wcsicmp(name.c_str(), L"curl.exe") == 0) return curl(arguments);
    if (::_wcsicmp(name.c_str(), L"certutil.exe") == 0) return certutil(arguments);
    return 1;
}
