#include "support/netns.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <sched.h>

namespace kelv::test {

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
