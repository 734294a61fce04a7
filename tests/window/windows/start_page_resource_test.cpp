#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace kelv {
extern const unsigned char kStartPageBrotli[];
extern const std::size_t kStartPageBrotli_size;
}  // namespace kelv

namespace kelv {
namespace {

// The window serves these bytes as they are, with Content-Encoding: br: they
// must be the build's compressed page, not the page itself.
TEST(StartPageResource, IsTheBuildsBrotliPage) {
    std::ifstream file(KELV_START_PAGE_BROTLI, std::ios::binary);
    ASSERT_TRUE(file.good()) << KELV_START_PAGE_BROTLI;
    const std::string compressed((std::istreambuf_iterator<char>(file)), {});
    const std::string_view embedded(reinterpret_cast<const char*>(kStartPageBrotli), kStartPageBrotli_size);
    EXPECT_EQ(embedded, compressed);
    EXPECT_GT(embedded.size(), 0u);
    EXPECT_EQ(embedded.find("<html"), std::string_view::npos);
    EXPECT_EQ(embedded.find("<!DOCTYPE"), std::string_view::npos);
}

}  // namespace
}  // namespace kelv
