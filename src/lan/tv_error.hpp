#pragma once
// The television code's error value and the JSON object the page receives
// for it (as a successful answer carrying ok false).

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kelv {

// What went wrong, as the page reads it in "err" (tv_error_code_text).
enum class TvErrorCode {
    timeout,       // the set did not answer in time
    connect,       // no connection, or it was lost
    denied,        // the viewer or the set refused the pairing
    unauthorized,  // the set refused the token
    registration,  // the set refused a registration with a key
    error,         // the set answered with an error
    bad_mac,       // a Wake-on-LAN address that is not one
};

struct TvError {
    TvErrorCode code;
    std::string detail;  // for people; may be long

    bool operator==(const TvError&) const = default;
};

// "timeout", "connect", "denied", "unauthorized", "registration", "error",
// "bad mac".
std::string_view tv_error_code_text(TvErrorCode code);

// The page sees at most this many Unicode scalar values of a detail.
inline constexpr std::size_t kTvErrorDetailLimit = 200;

// {"detail": first 200 scalar values of detail, "err": code, "ok": false}
nlohmann::json tv_error_object(const TvError& error);

}  // namespace kelv
