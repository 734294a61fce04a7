#include "lan/tv_error.hpp"

#include <nlohmann/json.hpp>

#include "lib/text.hpp"

namespace kelv {

nlohmann::json tv_error_object(const TvError& error) {
    return {{"ok", false}, {"err", error.code}, {"detail", utf8_prefix(error.detail, kTvErrorDetailLimit)}};
}

}  // namespace kelv
