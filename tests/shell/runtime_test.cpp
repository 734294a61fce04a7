#include "shell/runtime.hpp"

#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "lib/config.hpp"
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
    EXPECT_EQ(thread_count(), threads_before + kAsyncWorkers);

    // A printer job blocks a thread: the pool for that starts now. (There is
    // no route in the private network, so the job fails at once.)
    EXPECT_FALSE(call(runtime, "net_print", json{{"host", "192.168.1.5"}, {"port", 9100}, {"b64", "QQ=="}}));
    EXPECT_TRUE(runtime.blocking.started());
}

}  // namespace
}  // namespace kelv::runtime_test
