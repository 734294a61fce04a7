#pragma once
// Page calls as tests make them: from the packaged start page in window
// "main", through the access rule and the command layer, waited for.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/command_result.hpp"
#include "lib/config.hpp"
#include "shell/runtime.hpp"

namespace kelv::test {

// One call and its answer.
CommandResult call(Runtime& runtime, std::string command, nlohmann::json args,
                   std::string_view page = start_page_address());

struct PageCall {
    std::string command;
    nlohmann::json args;
};

// The calls made one after the other without waiting, so that they run
// side by side; each one's answer, in call order, once all have come. A call
// answered other than exactly once, or not within `within`, fails the test
// (and reads as the error "no answer").
std::vector<CommandResult> concurrent_calls(Runtime& runtime, const std::vector<PageCall>& calls,
                                            std::chrono::seconds within = std::chrono::seconds(60));

}  // namespace kelv::test
