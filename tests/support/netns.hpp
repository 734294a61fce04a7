#pragma once
// A private network for one test process: every socket test runs here, so
// nothing it sends can leave this machine.

#include <string>
#include <initializer_list>
#include <string_view>

namespace kelv::test {

// Moves the calling thread (and so every thread and child it starts later)
// into a new network namespace with only loopback up. Call it before any
// thread is started. Aborts the test run when it cannot: a socket test must
// never fall back to the real network.
void enter_private_network();

// Gives loopback one more address, as a /32 so that no neighbouring address
// becomes local too.
void add_host(std::string_view address);

// Multicast on loopback, sent from computer: SSDP searches reach responders
// in this namespace and nowhere else.
void enable_multicast(std::string_view computer);

// A route into the private ranges through loopback with computer as the
// source address: the computer then has a /24 to scan, in which every address
// not on loopback stays silent.
void route_lan(std::string_view computer);

// Every address of subnet (a /24 such as "192.168.77.0/24") exists and drops
// connection attempts, except the answering ones: a LAN of silent hosts.
void make_subnet_silent(std::string_view subnet, std::initializer_list<std::string_view> answering);

// A host that exists but answers nothing: its packets are dropped.
void make_silent(std::string_view address);

// Shrinks the kernel's TCP buffers in this namespace, so that a peer that
// stops reading makes a sender block after a few kilobytes.
void use_small_tcp_buffers();

// Runs a shell command; fails the test run when it does not succeed.
void must_run(const std::string& command);

}  // namespace kelv::test
