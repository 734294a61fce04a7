/*
 * Turns a TvError into the JSON the page reads, its code as a fixed word and its detail shortened.
 */
#include "lan/tv_error.hpp"

#include <nlohmann/json.hpp>

#include "lib/text.hpp"

namespace kelv {

std::string_view tv_error_code_text(TvErrorCode code) {
    switch (code) {
        case TvErrorCode::timeout: return "timeout";
        case TvErrorCode::connect: return "connect";
        case TvErrorCode::denied: return "denied";
        case TvErrorCode::unauthorized: return "unauthorized";
        case TvErrorCode::registration: return "registration";
        case TvErrorCode::error: return "error";
        case TvErrorCode::bad_mac: return "bad mac";
    }
    // Reached only for a value outside the enumerators.
    return "error";
}

nlohmann::json tv_error_object(const TvError& error) {
    // Each inner pair starts with a string, so nlohmann builds an object, not an array.
    return {{"ok", false},
            {"err", std::string(tv_error_code_text(error.code))},
            {"detail", utf8_prefix(error.detail, kTvErrorDetailLimit)}};
}

}  // namespace kelv
