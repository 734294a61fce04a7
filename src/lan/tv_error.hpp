#pragma once
// The television code's error value and the JSON object the page receives
// for it (as a successful answer carrying ok false).

#include <cstddef>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kelv {

struct TvError {
    std::string code;    // a short English word: "timeout", "connect", "denied", ...
    std::string detail;  // for people; may be long

    bool operator==(const TvError&) const = default;
};

// The page sees at most this many Unicode scalar values of a detail.
inline constexpr std::size_t kTvErrorDetailLimit = 200;

// {"detail": first 200 scalar values of detail, "err": code, "ok": false}
nlohmann::json tv_error_object(const TvError& error);

}  // namespace kelv
