#pragma once
// The one packaged page: the start page, stored compressed with Brotli.

#include <optional>
#include <string>
#include <string_view>

namespace kelv {

// The packaged address's path that serves it.
inline constexpr std::string_view kStartPagePath = "/index.html";

// The page's HTML; nothing if the packaged bytes do not decompress.
std::optional<std::string> start_page_html();

// Size of the page as packaged (compressed).
std::size_t start_page_packaged_size();

}  // namespace kelv
