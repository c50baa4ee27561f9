#include "tools/runs/progress.h"

#include <algorithm>
#include <cinttypes>

#include "sim/scenario/scenario.h"

namespace progress {

void run_in_slices(sim::ScenarioRun& run, sim::Time end, const std::function<void()>& told) {
    // A later run_until goes on where the last one stopped, so the slices make the same run as
    // one call to the end.
    const sim::Kernel& kernel = run.handheld().kernel();
    for (sim::Time t = kSlice; t < end && !kernel.halted();) {
        run.handheld().run_until(t);
        told();
        // The next slice ends after the time reached, which a sleep may have moved far past t.
        t = std::max(t, kernel.now()) / kSlice * kSlice + kSlice;
    }
    run.run();
    told();
}

NewLines::NewLines(sim::Trace& trace, std::function<bool(const std::string&)> wanted) : trace_(trace) {
    reader_ = trace.add_reader([this, wanted = std::move(wanted)](const std::string& line) {
        if (!wanted || wanted(line)) lines_.push_back(line);
    });
}

NewLines::~NewLines() { trace_.remove_reader(reader_); }

std::string button_names(std::uint32_t held) {
    std::string names;
    for (const sim::ScenarioButtonName& b : sim::ScenarioButtonNames)
        if (held & b.mask) {
            if (!names.empty()) names += ' ';
            names += b.name;
        }
    if (names.empty()) names = "none";
    if (!(held & PSP_CTRL_DISC)) names += " (no disc)";
    return names;
}

std::string seconds(sim::Time t, int decimals) {
    std::uint64_t scale = 1000000;
    for (int i = 0; i < decimals; ++i) scale /= 10;
    char b[48];
    std::snprintf(b, sizeof b, "%" PRIu64 ".%0*" PRIu64 " s", t / 1000000, decimals, t % 1000000 / scale);
    return b;
}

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
