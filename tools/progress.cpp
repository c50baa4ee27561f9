#include "tools/progress.h"

namespace progress {

void Counter::show(std::size_t done, std::size_t total) {
    if (terminal_) {
        std::fprintf(out_, "\rrun %zu of %zu\033[K", done, total);
        shown_ = true;
    } else {
        std::fprintf(out_, "run %zu of %zu\n", done, total);
    }
    std::fflush(out_);
}

void Counter::clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    shown_ = false;
}

} // namespace progress
