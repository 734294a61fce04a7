/*
 * Finds Samsung sets on the local network and returns one JSON record for each. SSDP answers
 * supply the candidates, and a port scan runs only when there were none. The candidates'
 * descriptions are then fetched together and sam_record turns each into host, name and mac. Where
 * a candidate came from decides how strictly it is judged: one from the scan needs a device
 * description to be listed.
 */
#include "samsung/sam_find.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lan/fetch_all.hpp"
#include "lan/ssdp.hpp"
#include "samsung/sam_rest.hpp"

namespace kelv {
namespace {

namespace asio = boost::asio;

constexpr std::chrono::seconds kDescriptionLimit{2};
const std::vector<std::uint16_t> kSamScanPorts = {kSamRestPort};

// Every datagram from a private sender makes it a candidate.
std::optional<SsdpMatch> any_response(std::string_view) { return SsdpMatch{}; }

std::optional<std::string> non_empty_string(const nlohmann::json& device, const char* key) {
    const auto it = device.find(key);
    // Empty counts as missing, so that sam_record goes on to its next choice of name.
    if (it == device.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

bool has_device(const std::optional<nlohmann::json>& description) {
    // The checks run in this order because the const operator[] below requires an object that has
    // the key.
    return description && description->is_object() && description->contains("device") &&
           (*description)["device"].is_object();
}

}  // namespace

nlohmann::json sam_record(std::string_view host, const std::optional<nlohmann::json>& description) {
    std::string name(kSamDefaultName), mac;
    if (has_device(description)) {
        const auto& device = (*description)["device"];
        // {"name": "", "modelName": "X"} gives "X"; with neither usable, the default name stays.
        if (auto n = non_empty_string(device, "name")) name = *n;
        else if (auto m = non_empty_string(device, "modelName")) name = *m;
        if (const auto it = device.find("wifiMac"); it != device.end() && it->is_string()) mac = it->get<std::string>();
    }
    return {{"host", std::string(host)}, {"name", name}, {"mac", mac}};
}

asio::awaitable<CommandResult> sam_find() {
    auto found = co_await ssdp_search(kSamSearchRequest, any_response);
    if (!found) co_return std::unexpected(std::move(found.error()));
    std::vector<Ipv4> candidates;
    for (const auto& f : *found) candidates.push_back(f.address);
    // Noted before the scan adds to the list, since afterwards the two sources look alike.
    const bool from_scan = candidates.empty();
    if (from_scan)
        for (const auto& f : co_await lan_port_scan(kSamScanPorts)) candidates.push_back(f.address);

    nlohmann::json sets = nlohmann::json::array();
    // Finding nothing is an empty list, not an error.
    if (candidates.empty()) co_return sets;
    // Borrows candidates, which must not change until fetch_all is done.
    const auto describe = [&candidates](std::size_t i) { return sam_device_info(candidates[i], kDescriptionLimit); };
    auto descriptions = co_await fetch_all<std::optional<nlohmann::json>>(candidates.size(), describe);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // Descriptions are matched to candidates by index. A fetch without a result and one with
        // an empty description are treated alike.
        const auto description = descriptions[i] ? *descriptions[i] : std::nullopt;
        // A scan only suggests a host; without a device description it is no television.
        if (from_scan && !has_device(description)) continue;
        // A candidate from SSDP gets here even without a description and is listed with the
        // default name and an empty mac.
        sets.push_back(sam_record(candidates[i].text(), description));
    }
    co_return sets;
}

asio::awaitable<CommandResult> sam_find_command(const nlohmann::json&) { co_return co_await sam_find(); }

}  // namespace kelv
