// quillomaret-sim ppsspp: a scenario on PPSSPP's web build in headless Chromium, the module
// image of `make prx` loaded there by the firmware extension's stand-in (tools/ppsspp/,
// docs/ppsspp.md). With --serve, the same page for a person to play in their own browser.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "sim/files/output.h"
#include "sim/files/read.h"
#include "sim/files/temporary.h"
#include "sim/scenario/scenario.h"
#include "tools/cli/cli.h"
#include "tools/commands/commands.h"
#include "tools/play/keys.h"
#include "tools/ppsspp/harness.h"
#include "tools/runs/installed.h"
#include "tools/runs/outputs.h"
#include "tools/runs/scenario_file.h"

extern char** environ;

namespace {

// The folders and programs of this build (cmake/ppsspp.cmake).
ppsspp::Files build_files() {
    ppsspp::Files f;
    f.node = QM_NODE;
    f.driver = QM_PPSSPP_HARNESS "/driver.js";
    f.chromium = QM_CHROMIUM;
    f.core = QM_PPSSPP_DIR "/core";
    f.system = QM_PPSSPP_DIR "/system";
    f.page = QM_PPSSPP_HARNESS "/page";
    f.plugin = QM_HANDHELD_DIR "/quillomaret.prx";
    f.extension = QM_HANDHELD_DIR "/extension.prx";
    f.game = QM_HANDHELD_DIR "/game.prx";
    return f;
}

pid_t g_driver = 0;

// An interrupt or a termination of this program is the driver's to answer (it closes
// Chromium, or stops serving), so it is passed on.
void pass_on(int signal) {
    if (g_driver > 0) kill(g_driver, signal);
}

// Runs the driver on the plan; its exit status, or -1 when it cannot be started.
int run_driver(const ppsspp::Files& files, const std::string& plan) {
    const char* argv[] = {files.node.c_str(), files.driver.c_str(), plan.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, files.node.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return -1;
    g_driver = pid;
    struct sigaction forward {}, old_int{}, old_term{};
    forward.sa_handler = pass_on;
    sigaction(SIGINT, &forward, &old_int);
    sigaction(SIGTERM, &forward, &old_term);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    g_driver = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A key of play's keyboard (SDL's name) as the page names it (KeyboardEvent.code): a letter's
// KeyZ, an arrow's ArrowUp, Return Enter, the others alike.
std::string page_key(const std::string& key) {
    if (key.size() == 1) return "Key" + key;
    if (key == "Up" || key == "Down" || key == "Left" || key == "Right") return "Arrow" + key;
    if (key == "Return") return "Enter";
    return key;
}

const char* status_word(ppsspp::Check::Status s) {
    switch (s) {
    case ppsspp::Check::Status::ok: return "ok";
    case ppsspp::Check::Status::failed: return "FAILED";
    case ppsspp::Check::Status::skipped: return "skipped";
    }
    return "?";
}

bool copy_out(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(to.parent_path(), ec);
    std::string bytes;
    if (!sim::read_file(from.string(), {256u << 20, "a file of the run"}, bytes, error)) return false;
    return sim::write_file(to.string(), bytes.data(), bytes.size(), error);
}

} // namespace

int cmd_ppsspp(int argc, char** argv) {
    cli::Command command(
        "quillomaret-sim ppsspp",
        "Runs the scenario on PPSSPP's web build in headless Chromium (" + doc_page("ppsspp.md") + "): the memory "
        "stick laid out as it says, the game of make prx booted as PPSSPP's game, the firmware extension's stand-in as "
        "PPSSPP's plug-in, which starts the module image of make prx with its path; the timeline played at the "
        "frames of its times. Each expectation PPSSPP lets the harness see (shot, disc, seen and unseen of the "
        "extension's calls, from the stand-in's log) is checked; each other one is told as skipped. A line that "
        "PPSSPP cannot play (a button its port lacks, a failure, stop, disc, power, spawn, a link) is refused.");
    CLI::App& app = command.app();
    std::string scenario_file;
    std::optional<std::string> out;
    bool keep_log = false, serve = false;
    std::optional<std::uint32_t> port;
    app.add_option("SCENARIO", scenario_file, "the scenario file")->required();
    cli::path(app, "--out", out, "write the scenario's shots (PPSSPP's 480 x 272 frames, PNG) under DIR", "DIR");
    app.add_flag("--keep-log", keep_log,
                 "keep PPSSPP's log (ppsspp.log) and the stand-in's (calls.log) in the --out folder");
    app.add_flag("--serve", serve,
                 "serve the page on 127.0.0.1 and print its address, for a person to play in their own browser "
                 "with the keyboard, until interrupted; the timeline is not played");
    cli::number(app, "--port", port, 1, 65535, "the port --serve listens on (default: any free one)", "N");
    command.failure("the scenario cannot be read, holds a mistake or asks what PPSSPP cannot play, PPSSPP or "
                    "Chromium did not run it, a shot could not be written, or an expectation failed");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;
    if (keep_log && !out) return command.usage_error("--keep-log keeps the logs in the --out folder: give --out DIR");
    if (port && !serve) return command.usage_error("--port is the port of --serve");
    if (serve && (out || keep_log)) return command.usage_error("--serve plays no timeline: it takes no --out");

    sim::Scenario scenario;
    if (!load_scenario(command, scenario_file, scenario)) return cli::kFailed;
    // The --out folder is made and held before PPSSPP starts, as every command's output folder is:
    // one that cannot be made stops the run first, and two runs into one folder take turns.
    sim::OutputFolder out_folder;
    if (out && !outputs::hold_folder(command, out_folder, *out)) return cli::kFailed;

    // The run's stick, plan and the driver's output, removed when the command ends, also by a
    // signal that ends it.
    sim::TemporaryFolder work_folder;
    std::string error;
    if (!work_folder.make("quillomaret-ppsspp", error)) return command.failed(error);
    const std::string& work = work_folder.path();

    const ppsspp::Files files = build_files();
    ppsspp::Run run;
    if (!ppsspp::prepare(scenario, scenario_file, files, work, run, error)) return command.failed(error);
    if (serve) {
        run.plan["serve"] = true;
        if (port) run.plan["port"] = *port;
        // The keys of play, less those of the buttons the port lacks.
        nlohmann::json keys = nlohmann::json::object();
        for (const play::Key& k : play::kKeys)
            if (k.button & ppsspp::kPortButtons) keys[page_key(k.name)] = k.button_name;
        run.plan["keys"] = keys;
    }
    const std::string plan = work + "/plan.json";
    const std::string plan_text = run.plan.dump();
    if (!sim::write_file(plan, plan_text.data(), plan_text.size(), error)) return command.failed(error);

    const int driver = run_driver(files, plan);
    if (serve) return driver == 0 || driver == 130 || driver == 143 ? cli::kDone : cli::kFailed;
    if (driver != 0) {
        if (out && keep_log) {
            std::string ignored;
            copy_out(std::filesystem::path(work) / "out/ppsspp.log", std::filesystem::path(*out) / "ppsspp.log", ignored);
        }
        return command.failed(driver < 0 ? files.node + ": cannot be started" : "the run on PPSSPP failed");
    }
    if (!ppsspp::evaluate(work, run, error)) return command.failed(error);

    int status = cli::kDone;
    if (out) {
        for (const std::string& shot : run.shots)
            if (!copy_out(std::filesystem::path(work) / "out/shots/scenario" / shot, std::filesystem::path(*out) / shot, error))
                status = command.failed(error);
        if (keep_log) {
            if (!copy_out(std::filesystem::path(work) / "out/ppsspp.log", std::filesystem::path(*out) / "ppsspp.log", error))
                status = command.failed(error);
            std::error_code ec;
            if (std::filesystem::exists(std::filesystem::path(work) / "out/files/0", ec) &&
                !copy_out(std::filesystem::path(work) / "out/files/0", std::filesystem::path(*out) / "calls.log", error))
                status = command.failed(error);
        }
    }
    std::size_t passed = 0, failed = 0, skipped = 0;
    for (const ppsspp::Check& c : run.checks) {
        const std::string when = c.at_end ? "at the end" : "at " + sim::scenario_time_text(c.time);
        std::string line = when + " expect " + c.expect->words + ": " + status_word(c.status);
        if (c.status != ppsspp::Check::Status::ok) line += " (" + c.found + ")";
        std::printf("%s\n", line.c_str());
        if (c.status == ppsspp::Check::Status::ok) ++passed;
        if (c.status == ppsspp::Check::Status::skipped) ++skipped;
        if (c.status == ppsspp::Check::Status::failed) {
            ++failed;
            status = command.failed(scenario_file + ":" + std::to_string(c.expect->line) + ": " + when + " expected " +
                                    c.expect->words + ", found " + c.found);
        }
    }
    std::printf("%zu passed, %zu failed, %zu skipped\n", passed, failed, skipped);
    // The stand-in tells `ready` once it has started the plug-ins; a run in which it never did
    // tested nothing of the plug-in, whatever its expectations found.
    if (run.stand_in && !run.stand_in_ready)
        status = command.failed("the firmware extension's stand-in never told `ready` in " +
                                std::string(ppsspp::kStandInLog) + ": the plug-in was not started (" +
                                doc_page("ppsspp.md") + ")");
    return status;
}
