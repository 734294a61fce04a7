#include "support/netns.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <sched.h>
#include <unistd.h>

#include "support/process.hpp"

namespace kelv::test {
namespace {

std::string wine_prefix_dir;

void end_wine() {
    if (wine_prefix_dir.empty()) return;
    std::system("wineserver -k >/dev/null 2>&1");
    std::system(("rm -rf " + wine_prefix_dir).c_str());
}

// Programs run under wine reach the network through the wine server of their
// prefix, in the namespace the server started in: so a prefix and a server
// of this namespace's own.
void start_private_wine() {
    wine_prefix_dir = "/tmp/kelv-wine-" + std::to_string(::getpid());
    must_run(std::string(KELV_TEST_WINDOWS_DIR) + "/wine_prefix copy " KELV_TEST_WINE_TEMPLATE " " + wine_prefix_dir);
    ::setenv("WINEPREFIX", wine_prefix_dir.c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    // The user the prefix was made for: a profile folder with a blank and
    // Cyrillic letters in its name.
    ::setenv("USER", "Пользователь 1", 1);
    std::atexit(end_wine);
    // The server and the prefix's services start here, with their output
    // discarded. Started by the first program under test instead, they would
    // inherit its output pipes and hold them open for the server's linger
    // after every run (about two seconds each).
    must_run("wineserver -p");
    must_run("wine cmd /c exit");
}

}  // namespace

void must_run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "test setup failed: %s\n", command.c_str());
        std::abort();
    }
}

void enter_private_network() {
    if (::unshare(CLONE_NEWNET) != 0) {
        std::perror("unshare(CLONE_NEWNET) (socket tests need root)");
        std::abort();
    }
    must_run("ip link set lo up");
    if (cli_under_wine() && wine_prefix_dir.empty()) start_private_wine();
}

void add_host(std::string_view address) { must_run("ip addr add " + std::string(address) + "/32 dev lo"); }

void enable_multicast(std::string_view computer) {
    must_run("ip link set lo multicast on");
    must_run("ip route add 224.0.0.0/4 dev lo src " + std::string(computer));
}

void route_lan(std::string_view computer) {
    must_run("ip route add 192.168.0.0/16 dev lo src " + std::string(computer));
}

void make_subnet_silent(std::string_view subnet, std::initializer_list<std::string_view> answering) {
    // Loopback routes to non-local addresses fail some connects at once
    // (network unreachable); a local route with dropped SYNs is truly silent.
    must_run("ip route add local " + std::string(subnet) + " dev lo");
    for (const auto address : answering) must_run("iptables -A INPUT -d " + std::string(address) + " -j ACCEPT");
    must_run("iptables -A INPUT -d " + std::string(subnet) + " -p tcp --syn -j DROP");
}

void make_silent(std::string_view address) {
    add_host(address);
    must_run("iptables -A INPUT -d " + std::string(address) + " -j DROP");
}

void use_small_tcp_buffers() {
    for (const char* name : {"/proc/sys/net/ipv4/tcp_wmem", "/proc/sys/net/ipv4/tcp_rmem"}) {
        std::ofstream(name) << "4096 16384 65536\n";
    }
}

}  // namespace kelv::test
