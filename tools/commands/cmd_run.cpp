// quillomaret-sim run: boots the simulated handheld as a scenario says, runs it to its end and
// prints a short summary. Writes only the trace file and the shots directory it is given (the
// memory stick is a temporary folder, removed when the run ends, unless --stick names one).
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/devices/devices.h"
#include "sim/scenario/scenario.h"
#include "sim/trace/json_read.h"
#include "sim/words/quote.h"
#include "tools/cli/cli.h"
#include "tools/commands/commands.h"
#include "tools/runs/installed.h"
#include "tools/runs/outputs.h"
#include "tools/runs/progress.h"
#include "tools/runs/scenario_file.h"
#include "tools/timeline/timeline.h"

namespace {

// What one event of the trace tells of the run, or "" for one that tells nothing to the user
// (a thread made, the end, which the summary tells).
std::string step_of(const sim::JsonLine& line, const std::optional<std::string>& shots, const sim::Devices& devices) {
    const std::string kind = line.at("event").get<std::string>();
    auto number = [&](const char* name) {
        const auto v = line.find(name);
        return v != line.end() && v->is_number_integer() ? std::to_string(v->get<std::int64_t>())
                                                          : std::string("nothing");
    };
    // A string member as a message shows it; "what" members are messages already.
    auto text = [&](const char* name) {
        const auto v = line.find(name);
        if (v == line.end() || !v->is_string()) return std::string();
        return std::string_view(name) == "what" ? sim::json_bytes(*v) : sim::printable(sim::json_bytes(*v));
    };
    if (kind == "load") {
        const std::string file = text("file");
        return "the loader starts the module" + (file.empty() ? std::string() : " " + file);
    }
    if (kind == "started") return "module_start returned " + number("ret");
    if (kind == "refused") return text("list") + ":" + number("line") + " starts no module: " + text("what");
    if (kind == "stop") return "module_stop returned " + number("ret");
    if (kind == "buttons") return "buttons held: " + progress::button_names(line.at("held").get<std::uint32_t>());
    if (kind == "sleep") return "the handheld sleeps";
    if (kind == "wake") return "the handheld wakes";
    if (kind == "fault") return "the module's code stops the boot: " + text("what");
    if (kind == "unreadable") return "the game cannot read the disc served, " + text("image") + ": " + text("why");
    if (kind == "shot") {
        const std::string file = text("file");
        if (!shots) return "shot " + file + " (not written: no --shots)";
        const auto unwritten = devices.unwritten_shots.find(file);
        if (unwritten != devices.unwritten_shots.end()) return "shot " + file + ", not written: " + unwritten->second;
        return "shot " + file + ", written to " + *shots + "/" + file;
    }
    return "";
}

} // namespace

int cmd_run(int argc, char** argv) {
    cli::Command command(
        "quillomaret-sim run",
        "Boots the simulated handheld as the scenario file says (" + doc_page("scenario.md") + "), runs it to its end, "
        "telling each step of its timeline as it happens, and prints a short summary. A scenario with a "
        "mistake is refused before anything runs, with its file, line and what is wrong.");
    CLI::App& app = command.app();
    std::string scenario_file;
    std::optional<std::string> trace_file, timeline_file, shots, stick;
    ModuleOptions module;
    ScenarioOverrides overrides;
    bool raw = false;
    app.add_option("SCENARIO", scenario_file, "the scenario file")->required();
    cli::path(app, "--trace", trace_file, "write the trace (JSON Lines, " + doc_page("trace.md") + ") to FILE")
        ->check(outputs::named_for(outputs::Writes::other, "the trace"));
    cli::path(app, "--timeline", timeline_file,
              "write the run's timeline in the Trace Event Format (" + doc_page("trace.md") + "), for Perfetto's UI or "
              "the Performance panel of Chromium's DevTools, to FILE")
        ->check(outputs::named_for(outputs::Writes::other, "the Trace Event Format"));
    cli::path(app, "--shots", shots, "write the scenario's shots as PNG files under DIR (made if missing)", "DIR");
    app.add_flag("--raw", raw, "with each shot also FILE.raw: the 512 x 272 frame buffer's pixels");
    module.add(command, "; it overrides the scenario's `module PATH prx FILE`");
    overrides.add(command);
    cli::path(app, "--stick", stick,
              "the memory stick's folder: a new or empty one is filled as the scenario says and kept afterwards; "
              "one that holds something is the stick as it is, only read: what the scenario's file, dir, link and "
              "ini lines set up must be on it already (as an earlier run of the scenario left it), and a line it "
              "does not hold is refused at its line; its seplugins/game.txt boots the modules it lists when the scenario has no `module` line "
              "(default: a temporary folder, removed when the run ends, also by a signal or an abort that ends it)",
              "DIR");
    command.failure("the scenario cannot be read or holds a mistake, the boot cannot be made, the module's code "
                    "stopped it (an access outside its memory, a call of an unbound stub), a shot or the trace "
                    "could not be written, or an expectation of the scenario failed (each is told with its line)");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;
    if (raw && !shots) return command.usage_error("--raw writes beside the shots: give --shots DIR");
    if (std::optional<int> status = module.absent("run")) return *status;
    if (std::optional<int> status = outputs::overlap(
            command, {{"SCENARIO", scenario_file}, {"--module", module.module_file}, {"--prx", module.prx_file}},
            {{"--trace", trace_file}, {"--timeline", timeline_file}}))
        return *status;

    sim::Scenario scenario;
    if (!load_scenario(command, scenario_file, scenario, module.module_file || module.prx_file)) return cli::kFailed;
    overrides.apply(scenario);

    sim::RunOptions options;
    options.name = scenario_file;
    module.apply(options);
    options.shots = shots;
    options.raw = raw;
    // A folder that holds something is a stick of the user's, used as it is: what the scenario
    // sets up must be on it already (as after an earlier run of the scenario), and nothing is
    // made in it.
    if (stick)
        if (std::string e = sim::keep_stick_in(options, *stick); !e.empty()) return command.failed(e);
    // Every output is made before the run, so that one that cannot be made stops it first; each
    // takes its name once the run has run, and one of a run that could not start is dropped,
    // leaving what the name held.
    sim::OutputFile trace, timeline_out;
    if (!outputs::open(command, trace, trace_file) || !outputs::open(command, timeline_out, timeline_file))
        return cli::kFailed;
    sim::OutputFolder shots_folder;
    if (shots && !outputs::hold_folder(command, shots_folder, *shots)) return cli::kFailed;
    options.trace_stream = trace.stream();

    // The trace is written to its file as the run goes and read by what tells the run (its
    // steps, its expectations, its timeline) as it is written; memory keeps none of it.
    options.keep_trace = false;
    int status = cli::kDone;
    {
        sim::ScenarioRun run(scenario, options);
        // The events are taken as they happen, and each is told after the slice it falls in.
        // Calls, and the events a run writes most (the threads' states, the frames), tell the
        // user nothing here: they are not kept.
        progress::NewLines lines(run.handheld().trace(), [](const std::string& text) {
            return text.find("\"event\":") != std::string::npos &&
                   text.find("\"event\":\"state\"") == std::string::npos &&
                   text.find("\"event\":\"frame\"") == std::string::npos;
        });
        std::optional<timeline::Recorder> timeline;
        if (timeline_file) timeline.emplace(run.handheld().trace(), scenario_file + " (its trace)");
        std::string error;
        switch (run.boot(error)) {
        case sim::ScenarioRun::Status::bad_scenario:
            std::fprintf(stderr, "%s\n", error.c_str());
            status = cli::kFailed;
            break;
        case sim::ScenarioRun::Status::failed:
            status = command.failed(error);
            break;
        case sim::ScenarioRun::Status::ok: {
            // Each line of the stick's list that starts nothing is told at its line, and the boot
            // goes on without it as the handheld's does; a list that was to start modules and
            // started none fails the run.
            for (const std::string& p : run.list_problems()) std::fprintf(stderr, "%s\n", p.c_str());
            if (!run.list_problems().empty() && !run.handheld().module_at(0)) status = cli::kFailed;
            std::size_t told_outcomes = 0;
            progress::run_in_slices(run, scenario.end, [&] {
                std::vector<std::pair<sim::Time, std::string>> steps;
                lines.each([&](const std::string& text) {
                    const sim::JsonLine line = sim::JsonLine::parse(text);
                    if (!line.contains("event")) return;
                    if (std::string step = step_of(line, shots, run.devices()); !step.empty())
                        steps.emplace_back(line.at("t").get<sim::Time>(), std::move(step));
                });
                const std::vector<sim::ExpectOutcome>& outcomes = run.devices().expectations.outcomes();
                for (; told_outcomes < outcomes.size(); ++told_outcomes) {
                    const sim::ExpectOutcome& o = outcomes[told_outcomes];
                    steps.emplace_back(o.checked, "expect " + sim::printable(o.expect->words) +
                                                      (o.ok ? ": ok" : ": FAILED, found " + sim::printable(o.found)));
                }
                std::stable_sort(steps.begin(), steps.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
                for (const auto& [t, step] : steps)
                    std::printf("  %s  %s\n", progress::seconds(t, 6).c_str(), step.c_str());
                std::fflush(stdout);
            });
            sim::Devices& d = run.devices();
            for (const std::string& p : d.problems) status = command.failed(p);
            if (const std::string why = run.handheld().stopped(); !why.empty())
                status = command.failed("the boot stopped: " + why);
            std::size_t shots_taken = 0;
            for (const sim::ScenarioEvent& e : scenario.timeline)
                shots_taken += e.kind == sim::ScenarioEventKind::shot;
            std::size_t suspended = 0;
            for (auto& t : run.handheld().kernel().threads())
                suspended += t->suspended && t->state != sim::Thread::State::Ended;
            std::printf("%s: ran to %s of virtual time\n", scenario_file.c_str(),
                        progress::seconds(run.handheld().kernel().now(), 6).c_str());
            const sim::Handheld& h = run.handheld();
            if (!h.module_at(0)) std::printf("  no module started: the stick's plug-in list starts none\n");
            for (std::size_t n = 0; h.module_at(n); ++n) {
                // One module is the module; of a list's several, each is named by its path.
                const std::string of = h.module_at(1) ? " of " + h.start_path(n).value_or("(no path)") : "";
                std::printf("  module_start%s returned %s\n", of.c_str(),
                            h.start_result(n) ? std::to_string(*h.start_result(n)).c_str()
                                              : "nothing (it had not returned)");
            }
            std::printf("  mounted: %s\n", d.extension.mounted() ? sim::printable(*d.extension.mounted()).c_str() : "nothing");
            std::printf("  reported path: \"%s\"\n", sim::printable(d.extension.reported()).c_str());
            std::printf("  wake alarm: %u, clock: %u\n", d.syscon.alarm(),
                        d.syscon.clock(run.handheld().kernel().now()));
            std::printf("  game: %llu frames, showing \"%s\"\n",
                        static_cast<unsigned long long>(d.game.frames()), d.game.disc_text().c_str());
            std::printf("  threads left suspended: %zu\n", suspended);
            // The run has written its last line.
            const bool traced = outputs::commit(command, trace);
            if (!traced) status = cli::kFailed;
            std::printf("  trace: %zu lines%s%s\n", run.handheld().trace().written(),
                        trace_file && traced ? ", written to " : "", trace_file && traced ? trace_file->c_str() : "");
            if (shots_taken)
                std::printf("  shots: %zu%s%s\n", shots_taken, shots ? ", written under " : " (not written: no --shots)",
                            shots ? shots->c_str() : "");
            if (timeline) {
                if (timeline->write(timeline_out, error))
                    std::printf("  timeline: written to %s\n", timeline_file->c_str());
                else
                    status = command.failed(error);
            }
            const sim::Expectations& expectations = d.expectations;
            if (!expectations.outcomes().empty())
                std::printf("  expectations: %zu, %zu failed\n", expectations.outcomes().size(), expectations.failed());
            for (const sim::ExpectOutcome& o : expectations.outcomes())
                if (!o.ok) {
                    std::fprintf(stderr, "%s\n", o.message(scenario_file).c_str());
                    status = cli::kFailed;
                }
            break;
        }
        }
    }
    return status;
}
