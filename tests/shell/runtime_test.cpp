#include "shell/runtime.hpp"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include "lib/config.hpp"
#include "platform/cores.hpp"
#include "shell/commands.hpp"
#include "shell/preferences.hpp"
#include "support/netns.hpp"
#include "support/page_calls.hpp"

namespace kelv::runtime_test {
namespace {

using nlohmann::json;

using test::call;

std::size_t thread_count() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{}));
}

// A run of kelv-cli starts only the threads its command uses.
TEST(Runtime, ThreadsStartWithTheFirstCommandThatUsesThem) {
    test::enter_private_network();  // the printer job below must reach nothing
    const std::size_t threads_before = thread_count();
    Runtime runtime;
    EXPECT_EQ(call(runtime, "open_url", json{{"url", "file:///etc/passwd"}}).error(), kOpenUrlRefused);
    EXPECT_EQ(thread_count(), threads_before);
    EXPECT_FALSE(runtime.async.started());

    EXPECT_EQ(call(runtime, "net_print", json{{"host", "bad"}, {"port", 9100}, {"b64", "QQ=="}}).error(),
              "некорректный адрес принтера");
    EXPECT_TRUE(runtime.async.started());
    EXPECT_FALSE(runtime.blocking.started());
    EXPECT_EQ(thread_count(), threads_before + 1);  // the one event loop it ran on

    // A printer job blocks a thread: the pool for that starts now. (There is
    // no route in the private network, so the job fails at once.)
    EXPECT_FALSE(call(runtime, "net_print", json{{"host", "192.168.1.5"}, {"port", 9100}, {"b64", "QQ=="}}));
    EXPECT_TRUE(runtime.blocking.started());
}

TEST(Runtime, DeviceThreadsAreOnePerCoreAtLeastTwoUnlessSet) {
    struct Case {
        std::string_view setting;
        unsigned cores;
        std::size_t threads;
    };
    for (const auto& c : {Case{"", 8, 8}, Case{"", 1, 2}, Case{"", 0, 2}, Case{"", 1000, kMostDeviceThreads},
                          Case{"1", 8, 1}, Case{"3", 8, 3}, Case{"256", 8, 256},
                          // Not a number of threads: as if unset.
                          Case{"0", 8, 8}, Case{"257", 8, 8}, Case{"-2", 8, 8}, Case{"4x", 8, 8}, Case{" 4", 8, 8},
                          Case{"99999999999999999999", 8, 8}})
        EXPECT_EQ(device_threads_for(c.setting, c.cores), c.threads) << c.setting << " " << c.cores;
}

TEST(Runtime, KelvDeviceThreadsSetsTheNumberOfEventThreads) {
    ASSERT_EQ(setenv("KELV_DEVICE_THREADS", "3", 1), 0);
    const std::size_t threads_before = thread_count();
    {
        Runtime runtime;
        EXPECT_EQ(runtime.async.size(), 3u);
        runtime.async.start_all();
        EXPECT_EQ(thread_count(), threads_before + 3);
    }
    unsetenv("KELV_DEVICE_THREADS");
}

TEST(Runtime, TheDefaultCountsTheCoresTheProcessMayUse) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(platform::cores_available(), 1u);
    EXPECT_EQ(device_threads(), 2u);  // at least two
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(platform::cores_available(), static_cast<unsigned>(CPU_COUNT(&before)));
}

// A task that holds its thread (here: waits for the test) holds up only its
// own set: another set's task runs meanwhile, and a second task for the same
// set (its host written another way) waits for the first. Sets take the
// loops in turn, so with two loops the first two sets have one each.
TEST(Runtime, ABusySetHoldsUpOnlyItself) {
    Runtime runtime;
    if (runtime.async.size() < 2) GTEST_SKIP() << "KELV_DEVICE_THREADS=1";
    std::promise<void> release;
    std::promise<void> busy_started;
    std::atomic<bool> busy_running = false;
    boost::asio::post(runtime.async.for_set("192.168.1.5"), [&] {
        busy_running = true;
        busy_started.set_value();
        release.get_future().wait();
        busy_running = false;
    });
    busy_started.get_future().wait();

    std::promise<void> other_ran;
    boost::asio::post(runtime.async.for_set("192.168.1.6"), [&] { other_ran.set_value(); });
    EXPECT_EQ(other_ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    std::promise<bool> same_ran;
    boost::asio::post(runtime.async.for_set(" 192.168.1.5\t"), [&] { same_ran.set_value(busy_running); });
    auto same = same_ran.get_future();
    EXPECT_EQ(same.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    release.set_value();
    EXPECT_FALSE(same.get());  // it ran only once the first had ended
}

// Each loop gets a new set in turn, however the sets come.
TEST(Runtime, SetsAreSpreadOverTheLoopsInTurn) {
    ASSERT_EQ(setenv("KELV_DEVICE_THREADS", "3", 1), 0);
    Runtime runtime;
    unsetenv("KELV_DEVICE_THREADS");
    std::vector<DeviceExecutor> loops;
    for (int i = 0; i < 6; ++i) loops.push_back(runtime.async.for_set("10.0.0." + std::to_string(i)));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(runtime.async.for_set(" 10.0.0." + std::to_string(i)), loops[i]) << i;  // kept
        EXPECT_EQ(loops[i] == loops[(i + 3) % 6], true) << i;
        EXPECT_EQ(loops[i] == loops[(i + 1) % 6], false) << i;
    }
}

}  // namespace
}  // namespace kelv::runtime_test
