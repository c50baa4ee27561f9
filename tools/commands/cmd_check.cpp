// quillomaret-sim check: runs scenarios to their end and tells, a line each, whether every
// expectation of each held, then how many passed and failed. Writes nothing but its report
// (each scenario's memory stick is a temporary folder, removed when its run ends).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/devices/devices.h"
#include "sim/scenario/scenario.h"
#include "tools/cli/cli.h"
#include "tools/commands/commands.h"
#include "tools/runs/installed.h"
#include "tools/runs/scenario_file.h"

namespace {

// What came of one scenario: why it failed, "" when it passed, and its count of expectations.
struct Outcome {
    bool unreadable = false; // the file could not be read: told on standard error
    std::string failure;
    std::size_t expectations = 0;
};

Outcome check_one(const std::string& file, const sim::RunOptions& defaults, const ScenarioOverrides& overrides) {
    Outcome out;
    sim::Scenario scenario;
    std::string error;
    // A module the command line names takes the place of the scenario's image.
    if (!sim::load_scenario(file, scenario, error, !defaults.plugin_list)) {
        out.unreadable = scenario_unreadable(file, error);
        out.failure = error;
        return out;
    }
    overrides.apply(scenario);
    sim::RunOptions options = defaults;
    options.name = file;
    // The expectations read the trace as it is written; no one reads it afterwards.
    options.keep_trace = false;
    sim::ScenarioRun run(scenario, options);
    switch (run.boot(error)) {
    case sim::ScenarioRun::Status::bad_scenario: out.failure = error; return out;
    case sim::ScenarioRun::Status::failed: out.failure = file + ": " + error; return out;
    case sim::ScenarioRun::Status::ok: break;
    }
    run.run();
    if (const std::string why = run.handheld().stopped(); !why.empty()) {
        out.failure = file + ": the boot stopped: " + why;
        return out;
    }
    const std::vector<sim::ExpectOutcome>& outcomes = run.devices().expectations.outcomes();
    out.expectations = outcomes.size();
    std::vector<int> more;
    for (const sim::ExpectOutcome& o : outcomes) {
        if (o.ok) continue;
        if (out.failure.empty()) out.failure = o.message(file);
        else more.push_back(o.expect->line);
    }
    if (!more.empty()) {
        out.failure += " (and " + std::to_string(more.size()) + " more on line" + (more.size() > 1 ? "s" : "");
        for (std::size_t i = 0; i < more.size(); ++i) out.failure += (i ? ", " : " ") + std::to_string(more[i]);
        out.failure += ")";
    }
    return out;
}

} // namespace

int cmd_check(int argc, char** argv) {
    cli::Command command(
        "quillomaret-sim check",
        "Runs each scenario to its end and checks its `expect` lines (" + doc_page("scenario.md") + "): prints a line a "
        "scenario, `ok` with its file, or its file and line with what was expected and what was found, and "
        "last `N passed, N failed`. A folder stands for every *.scn file in it, in the order of their names. A "
        "scenario that cannot be read, holds a mistake or whose run the module's code stopped counts as failed.");
    CLI::App& app = command.app();
    std::vector<std::string> paths;
    ModuleOptions module;
    ScenarioOverrides overrides;
    app.add_option("SCENARIO|DIR", paths, "the scenario files, or folders of them")->required();
    module.add(command, " in every scenario");
    overrides.add(command);
    command.failure("a scenario failed: an expectation did not hold, or the scenario could not be read, held a "
                    "mistake or its run was stopped; a folder held no scenario");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;
    if (std::optional<int> status = module.absent("check")) return *status;

    sim::RunOptions defaults;
    module.apply(defaults);

    std::size_t passed = 0, failed = 0;
    auto report = [&](const std::string& file) {
        const Outcome o = check_one(file, defaults, overrides);
        if (o.unreadable) {
            command.failed(o.failure);
            ++failed;
        } else if (!o.failure.empty()) {
            std::printf("FAIL  %s\n", o.failure.c_str());
            ++failed;
        } else {
            std::printf("ok    %s (%zu expectation%s)\n", file.c_str(), o.expectations, o.expectations == 1 ? "" : "s");
            ++passed;
        }
        std::fflush(stdout);
    };
    for (const std::string& path : paths) {
        std::error_code ec;
        if (!std::filesystem::is_directory(path, ec)) {
            report(path);
            continue;
        }
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(path, ec))
            if (entry.path().extension() == ".scn" && !entry.is_directory(ec)) files.push_back(entry.path().string());
        if (ec) {
            command.failed(path + ": cannot read: " + ec.message());
            ++failed;
            continue;
        }
        std::sort(files.begin(), files.end());
        if (files.empty()) {
            command.failed(path + ": holds no scenario (*.scn)");
            ++failed;
        }
        for (const std::string& f : files) report(f);
    }
    std::printf("%zu passed, %zu failed\n", passed, failed);
    return failed ? cli::kFailed : cli::kDone;
}
