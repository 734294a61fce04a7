#include "shell/runtime.hpp"

namespace kelv {

Runtime::~Runtime() {
    // Every task ends first; then the sessions they left close while the
    // pools that their sockets belong to still stand.
    async.stop();
    blocking.stop();
    async.join();
    blocking.join();
    lg_subscriptions.running.clear();
    lg_sessions.entries.clear();
    sam_channels.entries.clear();
}

}  // namespace kelv
