// Any bytes as a trace (JSON Lines), read as `timeline` reads it, line by line: it never crashes
// or throws past its interface; a refused trace gets one message "NAME:LINE: what" naming the
// line that broke it; an accepted one keeps within the timeline's limits, its states and spans
// in order, and writes a Trace Event file that is valid UTF-8 (nlohmann's strict writer) and
// says each name as the trace does; its labels never overlap and its picture has a bound.
//
// Seeds (corpus/timeline/): the first 80 lines of the demo's trace (demo-head), an empty one,
// and one for each way a trace from someone else goes past what the timeline takes: a repeat of
// 10^11 write-backs (183 bytes that once asked for 16 GB), arguments nested 100,000 deep,
// names that are not UTF-8 (a Latin-1 file name, a byte 0xFF, a control byte), a repeat past
// the largest time, a thread id past 32 bits, 200 threads (more than the picture's rows),
// labels of events close together and at the picture's right edge, and a thread's state line
// back in time and a number past 64 bits (the fuzzer's first finds: the spans overlapped, and
// nlohmann's out_of_range went past the reader).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "sim/trace/json_read.h"
#include "tools/timeline/timeline.h"

namespace {

constexpr std::string_view NAME = "fuzz.jsonl";

void check_refusal(const std::string& error, std::size_t line) {
    const std::string prefix = std::string(NAME) + ":" + std::to_string(line) + ": ";
    FUZZ_CHECK(error.compare(0, prefix.size(), prefix) == 0 && error.size() > prefix.size(),
               "a refused trace names the line that broke it and what is wrong");
}

void check_run(const timeline::Run& run) {
    FUZZ_CHECK(run.threads.size() <= timeline::kMostThreads, "no more threads than the limit");
    FUZZ_CHECK(run.frames.size() <= timeline::kMostFrames, "no more frames than the limit");
    for (const timeline::Thread& t : run.threads) {
        timeline::Time last = 0;
        for (const timeline::Span& s : t.states) {
            FUZZ_CHECK(s.begin >= last && s.begin < s.end && s.end <= run.end, "a thread's states follow each other");
            last = s.end;
        }
        for (const timeline::Span& c : t.calls) FUZZ_CHECK(c.begin <= c.end && c.end <= run.end, "a call lies in the run");
    }
    for (std::size_t i = 1; i < run.frames.size(); ++i) FUZZ_CHECK(run.frames[i - 1] <= run.frames[i], "frames in order");

    // The Trace Event file: strict UTF-8, and it reads back; each thread named as the trace does.
    std::string written;
    try {
        written = timeline::trace_events(run).dump();
    } catch (const nlohmann::json::exception&) {
        FUZZ_CHECK(false, "the Trace Event file is written whole, as valid UTF-8");
    }
    const sim::JsonLine back = sim::JsonLine::parse(written);
    std::size_t named = 0;
    for (const sim::JsonLine& e : back.at("traceEvents")) {
        if (e.at("name") != "thread_name" || e.at("pid") != 1) continue;
        const timeline::Thread& t = run.threads.at(named++);
        FUZZ_CHECK(sim::json_bytes(e.at("args").at("name")).compare(0, t.name.size() + 2, t.name + " (") == 0,
                   "a thread's name says the trace's bytes");
    }
    FUZZ_CHECK(named == run.threads.size(), "every thread is named");

    // The labels: each written one clear of the others of its lane, inside the picture.
    const std::vector<timeline::LabelPlace> labels = timeline::place_labels(run);
    std::vector<int> lane_end(timeline::kLabelLanes, 0);
    for (const timeline::LabelPlace& l : labels) {
        if (l.lane == timeline::kLabelLanes) continue;
        FUZZ_CHECK(l.lane >= 0 && l.lane < timeline::kLabelLanes && l.left >= lane_end[static_cast<std::size_t>(l.lane)],
                   "a label clears the labels before it in its lane");
        FUZZ_CHECK(l.left >= 0 && l.left + l.width <= 1600, "a label lies inside the picture");
        lane_end[static_cast<std::size_t>(l.lane)] = l.left + l.width;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    timeline::Reader reader{std::string(NAME)};
    std::size_t n = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = std::min(text.find('\n', at), text.size());
        std::string error;
        ++n;
        if (!reader.line(text.substr(at, nl - at), error)) {
            check_refusal(error, n);
            return 0;
        }
        at = nl + 1;
    }
    const timeline::Run run = reader.finish();
    check_run(run);
    // The picture, of a short trace only: drawing costs the same whatever the trace holds, and
    // the fuzzer's time is better spent on the reader.
    if (size < 512) {
        const timeline::Picture p = timeline::draw(run, run.end / 3, run.end / 3 * 2);
        FUZZ_CHECK(p.width == 1600 && p.height > 0 && p.height < 5000 &&
                       p.rgb.size() == static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 3,
                   "the picture has its bound");
    }
    return 0;
}
