// Writes the packaged start page's HTML to standard output, so the baseline
// window of the start-up benchmark can show exactly the same page.
#include <cstdio>

#include "shell/start_page.hpp"

int main() {
    const auto html = kelv::start_page_html();
    if (!html) return 1;
    std::fwrite(html->data(), 1, html->size(), stdout);
    return 0;
}
