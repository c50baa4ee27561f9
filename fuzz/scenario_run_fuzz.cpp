// Any bytes as a scenario, and the run of one that parses: the plug-in boots on the simulated
// handheld with the game's threads, the spawned ones, the timeline's events, failures and
// sleeps the scenario asks for, and the run never crashes or aborts, its virtual time only goes
// forward and never past the end, every stretch the handheld sleeps through is jumped over,
// its trace ends with the end event, and each expectation is checked once.
//
// The scenario names no host file: an `expect shot`'s picture and a `module ... prx` image are
// taken out (their readers have fuzzers of their own). So that a run costs little whatever its
// end, it goes in slices of virtual time, and once it has run a few slices' worth where threads
// ran (a sleep's jump costs nothing) it is ended there, as a played session is.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "fuzz/temporaries.h"
#include "sim/devices/devices.h"
#include "sim/kernel/kernel.h"
#include "sim/scenario/scenario.h"
#include "sim/trace/json_read.h"

namespace {

constexpr sim::Time kSlice = 100000;
// The slices of a run in which the handheld was awake, before it is ended.
constexpr int kBusySlices = 30;

// What the trace told, read as it was written.
struct Told {
    std::size_t lines = 0;
    sim::Time last_event = 0;
    bool events_in_order = true;
    std::string last;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    temporaries_in_memory();
    sim::Scenario scenario;
    std::string error;
    if (!sim::parse_scenario(text, "fuzz.scn", scenario, error)) return 0;
    scenario.prx.reset();
    auto no_file = [](sim::ScenarioExpect& x) {
        if (x.kind == sim::ScenarioExpectKind::shot) x.text = "/nonexistent/fuzz.png";
    };
    std::size_t expectations = scenario.expects.size();
    for (sim::ScenarioExpect& x : scenario.expects) no_file(x);
    for (sim::ScenarioEvent& e : scenario.timeline)
        if (e.kind == sim::ScenarioEventKind::expect) no_file(e.expect);

    sim::RunOptions options;
    options.name = "fuzz.scn";
#ifdef QM_FUZZ_MODULE
    options.module_file = QM_FUZZ_MODULE;
#endif
    options.keep_trace = false;
    options.plugin_list = false;
    Told told;
    sim::ScenarioRun run(scenario, options);
    run.handheld().trace().add_reader([&](const std::string& line) {
        ++told.lines;
        const sim::JsonLine j = sim::JsonLine::parse(line);
        FUZZ_CHECK(j.is_object() && j.contains("t") && j.at("t").is_number_unsigned(), "a trace line has its time");
        const sim::Time t = j.at("t").get<sim::Time>();
        if (j.contains("event")) {
            told.events_in_order = told.events_in_order && t >= told.last_event;
            told.last_event = t;
        }
        told.last = line;
    });
    const sim::ScenarioRun::Status status = run.boot(error);
    if (status == sim::ScenarioRun::Status::bad_scenario) {
        FUZZ_CHECK(error.rfind("fuzz.scn:", 0) == 0, "a scenario the host cannot set up is told at its line");
        return 0;
    }
    FUZZ_CHECK(status == sim::ScenarioRun::Status::ok, "the plug-in boots");

    const sim::Kernel& kernel = run.handheld().kernel();
    sim::Time before = kernel.now();
    int busy = 0;
    sim::Time cut = scenario.end;
    for (sim::Time t = kSlice; t < scenario.end && !kernel.halted();) {
        run.handheld().run_until(t);
        const sim::Time now = kernel.now();
        FUZZ_CHECK(now >= before, "virtual time goes only forward");
        FUZZ_CHECK(now <= scenario.end + sim::kCallCost, "and not past the end");
        // A slice that ended where it was to end ran threads; one that ended far past it jumped.
        if (now < t + kSlice && ++busy >= kBusySlices) {
            cut = std::max(now, t);
            break;
        }
        before = now;
        t = std::max(t, now) / kSlice * kSlice + kSlice;
    }
    if (cut < scenario.end) {
        for (const sim::ScenarioEvent& e : scenario.timeline)
            if (e.kind == sim::ScenarioEventKind::expect && e.time <= cut) ++expectations;
        run.run_to(cut);
    } else {
        for (const sim::ScenarioEvent& e : scenario.timeline) expectations += e.kind == sim::ScenarioEventKind::expect;
        run.run();
    }
    FUZZ_CHECK(kernel.now() >= cut && kernel.now() <= cut + sim::kCallCost, "the run ends at its end");
    FUZZ_CHECK(told.events_in_order, "the events are told in the order of their times");
    FUZZ_CHECK(told.lines == run.handheld().trace().written() && told.last.find("\"event\":\"end\"") != std::string::npos,
               "the trace ends with the end event");
    FUZZ_CHECK(run.devices().expectations.outcomes().size() == expectations, "each expectation is checked once");
    std::size_t live = 0;
    for (const auto& t : kernel.threads()) live += t->state != sim::Thread::State::Ended;
    FUZZ_CHECK(live <= sim::kMaxThreads, "no more threads than the kernel holds");
    return 0;
}
