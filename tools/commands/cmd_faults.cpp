// quillomaret-sim faults: the fault campaign. The scenario runs once clean; then once for every
// call the module made in it, with that one call failing, each run a boot of its own in a
// process of its own, so that a run that crashes or hangs is judged and the campaign goes on.
// Writes only the report it is given; the runs' memory sticks live in one temporary folder,
// removed at the end.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/trace/json.h"
#include "sim/files/temporary.h"
#include "sim/scenario/scenario.h"
#include "tools/cli/cli.h"
#include "tools/commands/commands.h"
#include "tools/runs/outputs.h"
#include "tools/faults/fault_campaign.h"
#include "tools/runs/installed.h"
#include "tools/runs/progress.h"
#include "tools/runs/scenario_file.h"

namespace {

// Drives the campaign from a parent process that never boots a faulty run itself. cmd_faults first
// has the clean run judged in a child, then observes it again in its own process to learn the
// calls, and turns them into a list of faults. run_all forks a child for each entry; child_run
// boots the scenario there and sends its findings down a pipe as text lines. parse_result joins
// those lines with the exit status, the processor time and the error output. The results reach
// emit in list order, which prints them, counts them and sets the exit status.
const char* const kInvariants[] = {"ended", "thawed", "alarm", "disc", "recovers"};

// The numeric values matter: note() uses them as indexes into counts, and the summary prints
// counts[0], counts[1] and counts[2] as ok, expected and broke. A new order here must be followed
// there.
enum class Verdict { ok, expected, broke };

struct Result {
    std::vector<faults::Finding> findings;
    bool done = false;
};

// One finding without an expected reason decides the run, wherever it stands in the list. Two
// findings, the first required by a rule and the second not, give broke; no findings at all give
// ok.
Verdict verdict_of(const Result& r) {
    Verdict v = Verdict::ok;
    for (const faults::Finding& f : r.findings) {
        if (f.expected.empty()) return Verdict::broke;
        v = Verdict::expected;
    }
    return v;
}

// ---- one run in a child process -----------------------------------------------------------

// Findings travel as lines of tab-separated fields; tabs and line feeds never occur in them.
std::string clean_field(std::string s) {
    for (char& c : s)
        if (c == '\t' || c == '\n') c = ' ';
    return s;
}

// A write to a pipe may take only part of the text. If 65536 of 100000 bytes go through, the next
// turn starts at byte 65536. On a real error it gives up in silence; the parent then misses the
// DONE line and reports the run as stopped.
void write_all(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// The body of one child. Findings are gathered in memory and sent in one go at the end, so a crash
// during the run sends nothing, and the parent judges it by the signal alone.
[[noreturn]] void child_run(const sim::Scenario& scenario, const faults::Observation* clean,
                            const faults::Fault* fault, sim::RunOptions options, int out_fd) {
    std::string message;
    {
        // A copy, because the failing call is added to it. judge() below still gets the scenario
        // as it was written, with the fault passed beside it.
        sim::Scenario s = scenario;
        if (fault) {
            sim::ScenarioFail f;
            f.operation = fault->op;
            f.call = static_cast<std::uint32_t>(fault->call);
            // Added to whatever calls the scenario already makes fail, which stay in force.
            s.fails.push_back(f);
        }
        faults::Observation seen;
        std::string error;
        if (!faults::observe(s, options, seen, error)) {
            // The third field, the expected reason, is left empty, so a run that cannot boot
            // counts as broke.
            message = "F\tended\t\tthe run could not boot: " + clean_field(error) + "\n";
        } else {
            // The clean run has no earlier observation to be compared with, so it is judged
            // against itself.
            for (const faults::Finding& f : faults::judge(scenario, clean ? *clean : seen, fault, seen))
                message += "F\t" + f.invariant + "\t" + clean_field(f.expected) + "\t" + clean_field(f.what) + "\n";
        }
    }
    // The block above has ended, so the scenario copy and the observation are already destroyed: a
    // crash in their destructors also comes before DONE. DONE must stay the last line, since it
    // tells the parent that the findings are complete.
    write_all(out_fd, message + "DONE\n");
    ::close(out_fd);
    // _exit writes out no stdio buffers, so it is done here. _exit also runs no destructors or
    // exit handlers, which would act on the copies of the parent's objects that the fork left in
    // this process.
    std::fflush(nullptr);
    ::_exit(0);
}

// How long a run may take before it is judged a hang. Processor time is what a spinning run
// uses up, and it grows at the same pace however busy the machine is; wall time also catches a
// run that waits without using the processor, but a busy machine stretches it.
struct Limits {
    // In seconds, like the wall limit. The help texts of --cpu-limit and --wall-limit repeat both
    // defaults, so they change together.
    int cpu = 30;
    int wall = 60;
};

// The parent's record of a child that has not been reaped. A descriptor becomes -1 when its pipe
// reaches the end; when both are -1 the child is ready to be reaped.
struct Child {
    // The run's place in the list. Children finish in any order, and this puts the result back in
    // its slot.
    std::size_t index = 0;
    pid_t pid = -1;
    int out_fd = -1, err_fd = -1;
    std::string out, err;
    std::chrono::steady_clock::time_point deadline;
    // Set when the parent itself sends SIGKILL at the wall deadline, so that parse_result can tell
    // that kill from the kernel's at the processor-time limit.
    bool killed = false;
};

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// Builds the result from three sources: the lines the child sent, the way it ended, and its error
// output. Findings already received are kept when the ending adds one more.
Result parse_result(const Child& c, int status, const rusage& usage, const Limits& limits) {
    Result r;
    std::size_t i = 0;
    while (i < c.out.size()) {
        std::size_t j = c.out.find('\n', i);
        // A last piece with no line feed was cut off in the middle, so it is dropped and not half
        // read.
        if (j == std::string::npos) break;
        const std::string line = c.out.substr(i, j - i);
        i = j + 1;
        if (line == "DONE") {
            r.done = true;
            continue;
        }
        // F \t invariant \t expected \t what
        std::vector<std::string> field;
        std::size_t a = 0;
        // Cuts at the first three tabs and leaves the rest as the fourth field. "F", "ended", an
        // empty field and "text" come out as four fields, the empty one included.
        for (int k = 0; k < 3; ++k) {
            std::size_t b = line.find('\t', a);
            if (b == std::string::npos) break;
            field.push_back(line.substr(a, b - a));
            a = b + 1;
        }
        field.push_back(line.substr(a));
        // The line carries the expected reason before the description, while a Finding is filled
        // with the description first, hence 3 before 2. A line with fewer fields or another tag is
        // skipped.
        if (field.size() == 4 && field[0] == "F") r.findings.push_back({field[1], field[3], field[2]});
    }
    // The kernel stops a run at its processor-time limit with SIGXCPU, and with SIGKILL a
    // second later if that signal was caught or ignored.
    const double cpu = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    // SIGKILL alone proves nothing. It counts as the processor limit only if the parent did not
    // send it and the time used has reached the limit: with a limit of 30, a SIGKILL after 2 s of
    // processor time is reported as a crash.
    const bool out_of_cpu = WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU ||
                                                    (WTERMSIG(status) == SIGKILL && !c.killed && cpu >= limits.cpu));
    // At most one of these branches adds a finding, and the order matters: a run killed by the
    // parent also ended by a signal and would otherwise be called a crash. A run that exits with 0
    // after DONE adds nothing.
    if (c.killed)
        r.findings.push_back({"ended", "no end after " + std::to_string(limits.wall) + " s of wall time: a hang", ""});
    else if (out_of_cpu)
        r.findings.push_back({"ended", "no end after " + std::to_string(limits.cpu) + " s of CPU time: a hang", ""});
    else if (WIFSIGNALED(status))
        r.findings.push_back({"ended", std::string("crashed with signal ") + std::to_string(WTERMSIG(status)) +
                                           " (" + strsignal(WTERMSIG(status)) + ")", ""});
    else if (!r.done || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        r.findings.push_back({"ended", "the run stopped with status " +
                                           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1), ""});
    // A sanitizer's report, whether or not it stopped the run.
    std::size_t k = 0;
    // Unlike the lines above, a last line without a line feed is still looked at, since a dying
    // process may leave its message unfinished.
    while (k < c.err.size()) {
        std::size_t e = c.err.find('\n', k);
        if (e == std::string::npos) e = c.err.size();
        const std::string line = c.err.substr(k, e - k);
        k = e + 1;
        if (line.find("runtime error:") != std::string::npos ||
            (line.find("ERROR: ") != std::string::npos && line.find("Sanitizer") != std::string::npos)) {
            r.findings.push_back({"ended", "sanitizer: " + clean_field(line), ""});
            // The first report is enough to judge the run; one mistake can fill many lines.
            break;
        }
    }
    return r;
}

// Runs `count` runs, `jobs` at a time; `start(i, fd)` is what run i's child does (it never
// returns). `finished(i, result)` is called in order of i.
template <class Start, class Finished>
bool run_all(std::size_t count, int jobs, const Limits& limits, Start start, Finished finished) {
    // active holds the children now running, next is the first run not yet started, and reported
    // is the first one not yet told. A slot in results stays empty until its child has been
    // reaped.
    std::vector<Child> active;
    std::vector<std::optional<Result>> results(count);
    std::size_t next = 0, reported = 0;
    while (reported < count) {
        while (next < count && static_cast<int>(active.size()) < jobs) {
            int out_pipe[2], err_pipe[2];
            if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
                std::fprintf(stderr, "quillomaret-sim faults: pipe: %s\n", std::strerror(errno));
                return false;
            }
            // Text still waiting in the parent's buffers would be copied by fork, and the child's
            // own flush would write it a second time.
            std::fflush(nullptr);
            const pid_t pid = ::fork();
            if (pid < 0) {
                std::fprintf(stderr, "quillomaret-sim faults: fork: %s\n", std::strerror(errno));
                return false;
            }
            if (pid == 0) {
                // The child has no use for the parent's reading ends. Left open, they would keep
                // its siblings' pipes readable even after the parent had closed them.
                for (const Child& c : active) {
                    ::close(c.out_fd);
                    ::close(c.err_fd);
                }
                ::close(out_pipe[0]);
                ::close(err_pipe[0]);
                // What the run prints must not mix with the campaign's lines on standard output.
                // Findings are not affected, as they go through the out pipe's own descriptor.
                const int null_fd = ::open("/dev/null", O_WRONLY);
                if (null_fd >= 0) ::dup2(null_fd, 1);
                ::dup2(err_pipe[1], 2);
                // The run's processor time, and no core file from a run stopped at its limit.
                const rlimit cpu = {static_cast<rlim_t>(limits.cpu), static_cast<rlim_t>(limits.cpu) + 1};
                const rlimit no_core = {0, 0};
                ::setrlimit(RLIMIT_CPU, &cpu);
                ::setrlimit(RLIMIT_CORE, &no_core);
                // This must not return: the child would carry on in the parent's loop and fork
                // runs of its own.
                start(next, out_pipe[1]);
            }
            ::close(out_pipe[1]);
            ::close(err_pipe[1]);
            // The parent has just closed its writing ends. The child now holds the last ones, so
            // the parent reads end of file when it exits, and children forked later cannot inherit
            // them and hold the pipe open.
            Child c;
            c.index = next++;
            c.pid = pid;
            c.out_fd = out_pipe[0];
            c.err_fd = err_pipe[0];
            c.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.wall);
            active.push_back(std::move(c));
        }

        // Entries 2k and 2k+1 belong to active[k], so active must not change until the reading
        // loop below is over. poll passes over a descriptor of -1 and reports nothing for it.
        std::vector<pollfd> fds;
        for (const Child& c : active) {
            fds.push_back({c.out_fd, POLLIN, 0});
            fds.push_back({c.err_fd, POLLIN, 0});
        }
        auto soonest = std::chrono::steady_clock::time_point::max();
        for (const Child& c : active) soonest = std::min(soonest, c.deadline);
        // Sleeps no longer than to the nearest deadline, and at most a second: 2500 ms left gives
        // 1000, and a deadline already passed gives 0.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - std::chrono::steady_clock::now());
        ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait.count(), 0, 1000)));

        for (std::size_t k = 0; k < active.size(); ++k) {
            Child& c = active[k];
            for (int which = 0; which < 2; ++which) {
                // A reference, so that the -1 written after closing lands in the Child.
                int& fd = which == 0 ? c.out_fd : c.err_fd;
                if (fd < 0 || !(fds[2 * k + which].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[8192];
                // One read per turn, which does not block after poll has reported the pipe.
                // Anything beyond 8192 bytes is picked up in the next round.
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0) {
                    std::string& into = which == 0 ? c.out : c.err;
                    // Past 1 MiB the bytes are still read but dropped. If reading stopped, a
                    // talkative child would block on a full pipe and look like a hang.
                    if (into.size() < (1u << 20)) into.append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    ::close(fd);
                    fd = -1;
                }
            }
            if (!c.killed && std::chrono::steady_clock::now() >= c.deadline) {
                ::kill(c.pid, SIGKILL);
                c.killed = true;
            }
        }
        // Pipes are closed at the child's exit (or its kill): then it is reaped.
        for (std::size_t k = 0; k < active.size();) {
            Child& c = active[k];
            // A killed child is not kept waiting for end of file, because a process it started
            // could still hold the pipes open.
            if ((c.out_fd >= 0 || c.err_fd >= 0) && !c.killed) {
                ++k;
                continue;
            }
            int status = 0;
            rusage usage{};
            // wait4 gives the processor time of this one child, which parse_result needs; a total
            // over all children would be of no use.
            if (::wait4(c.pid, &status, 0, &usage) < 0) status = 0;
            if (c.out_fd >= 0) ::close(c.out_fd);
            if (c.err_fd >= 0) ::close(c.err_fd);
            results[c.index] = parse_result(c, status, usage, limits);
            active.erase(active.begin() + static_cast<std::ptrdiff_t>(k));
        }
        // Results are held back until every earlier one is in: if run 3 ends before run 2, it is
        // told right after run 2.
        while (reported < count && results[reported]) {
            finished(reported, *results[reported]);
            ++reported;
        }
    }
    return true;
}

// One line of the report. The clean run comes with an empty operation and call 0, and both are
// then written as a default Json value.
std::string json_line(const std::string& op, std::uint64_t call, const char* verdict,
                      const std::vector<faults::Finding>& findings) {
    sim::Json o = sim::Json::object();
    o.set("operation", op.empty() ? sim::Json() : sim::Json(op));
    o.set("call", call ? sim::Json(static_cast<unsigned long long>(call)) : sim::Json());
    o.set("verdict", verdict);
    sim::Json list = sim::Json::array();
    for (const faults::Finding& f : findings) {
        sim::Json j = sim::Json::object();
        j.set("invariant", f.invariant);
        j.set("what", f.what);
        j.set("expected", f.expected.empty() ? sim::Json() : sim::Json(f.expected));
        list.push(std::move(j));
    }
    o.set("findings", std::move(list));
    return o.dump() + "\n";
}

const char* verdict_name(Verdict v) {
    return v == Verdict::ok ? "ok" : v == Verdict::expected ? "expected" : "BROKE";
}

// Joins findings for the terminal, for example "ended: A; alarm: B (required: C)", where only the
// second has an expected reason.
std::string describe(const std::vector<faults::Finding>& findings) {
    std::string s;
    for (const faults::Finding& f : findings) {
        s += (s.empty() ? "" : "; ") + f.invariant + ": " + f.what;
        if (!f.expected.empty()) s += " (required: " + f.expected + ")";
    }
    return s;
}

} // namespace

int cmd_faults(int argc, char** argv) {
    cli::Command command(
        "quillomaret-sim faults",
        "The fault campaign. Runs the scenario once clean, then once for every platform or extension call the "
        "module made in it, with that call failing (fail OPERATION call N), and checks after each run that it "
        "ended (no crash, no hang, no sanitizer report, the watcher polling again), that no game thread is left "
        "suspended, that the wake alarm is the one set before the menu opened, that after the switch the "
        "extension serves the old image or the new one, and that a second hotkey press, with nothing failing, "
        "switches as in the clean run. A break the rules require is named as expected. See " + doc_page("faults.md") + ".\n\n"
        "The scenario must open the menu twice and switch each time.\n\n"
        "Prints one line per run (operation, occurrence, verdict, what broke) and a summary; on standard error "
        "'run N of M' counts the runs told, on a terminal on one line that is written over.");
    CLI::App& app = command.app();
    std::string scenario_file;
    std::optional<std::string> report_file;
    ModuleOptions module;
    // sysconf gives -1 when it does not know the number; the clamp turns that into 1 job.
    int jobs = static_cast<int>(std::clamp(::sysconf(_SC_NPROCESSORS_ONLN), 1L, 4096L));
    Limits limits;
    bool every = false, coarse = false, list_only = false;
    app.add_option("SCENARIO", scenario_file, "the scenario file")->required();
    cli::number(app, "--jobs", jobs, 1, 4096, "runs side by side (default: the number of processors)");
    cli::path(app, "--report", report_file, "also write every run's result as JSON Lines to FILE")
        ->check(outputs::named_for(outputs::Writes::other, "JSON Lines"));
    CLI::Option* every_option = app.add_flag("--every", every,
                                             "fail every call of the clean run's trace, not only one of those alike "
                                             "in a stretch of the run");
    CLI::Option* coarse_option = app.add_flag("--coarse", coarse,
                                              "fail only the first call of each operation a thread makes in a "
                                              "stretch of the run (for slow builds)");
    command.either(every_option, coarse_option);
    app.add_flag("--list", list_only,
                 "print the calls the campaign would fail, one a line, after the clean run, and run none of them");
    cli::number(app, "--cpu-limit", limits.cpu, 1, 86400,
                "a run that uses more processor time is a hang (default 30); a busy machine does not stretch it",
                "SECONDS");
    cli::number(app, "--wall-limit", limits.wall, 1, 86400,
                "a run that takes longer is a hang (default 60), for a run that waits without using the "
                "processor; a busy machine stretches it",
                "SECONDS");
    module.add(command);
    command.failure("a run broke an invariant, or the campaign could not run: the scenario cannot be read, holds a "
                    "mistake or cannot serve a campaign, the clean run broke, or the report could not be written");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;
    if (std::optional<int> status = module.absent("faults")) return *status;
    // --every and --coarse were declared as alternatives above, so the order of these tests does
    // not choose between them.
    const faults::Selection selection = every    ? faults::Selection::every
                                        : coarse ? faults::Selection::coarse
                                                 : faults::Selection::alike;

    // Checked before the report is opened, so that a report path naming one of the inputs is
    // refused first.
    if (std::optional<int> status = outputs::overlap(
            command, {{"SCENARIO", scenario_file}, {"--module", module.module_file}, {"--prx", module.prx_file}},
            {{"--report", report_file}}))
        return *status;
    sim::Scenario scenario;
    if (!load_scenario(command, scenario_file, scenario, module.module_file || module.prx_file)) return cli::kFailed;
    for (const sim::ScenarioEvent& e : scenario.timeline)
        if (e.kind == sim::ScenarioEventKind::shot) {
            std::fprintf(stderr, "%s:%d: a campaign takes no shots\n", scenario_file.c_str(), e.line);
            return cli::kFailed;
        }

    // The report takes its name once the campaign has been judged, a failed one included.
    sim::OutputFile report_out;
    // Opened before any run, so that a path that cannot be written ends the command at once and
    // not after a long campaign.
    if (!outputs::open(command, report_out, report_file)) return cli::kFailed;
    std::FILE* report = report_out.stream();

    // The runs' sticks, removed at the end whatever became of the runs, and by a signal that
    // ends the campaign.
    std::error_code ec;
    sim::TemporaryFolder folder;
    if (std::string why; !folder.make("quillomaret-faults", why))
        return command.failed("cannot make a temporary folder: " + why);
    const std::string& work = folder.path();
    sim::RunOptions base;
    base.name = scenario_file;
    module.apply(base);
    // Gives each run a stick folder of its own, so runs side by side do not share files. For the
    // forked runs it is called inside the child.
    auto options_for = [&](const std::string& name) {
        sim::RunOptions o = base;
        o.stick_folder = work + "/" + name;
        std::filesystem::create_directories(o.stick_folder, ec);
        return o;
    };

    int status = cli::kDone;
    std::size_t counts[3] = {0, 0, 0};
    std::vector<std::string> broken_invariants, expected_invariants;
    // A run is counted once, by its verdict, while its findings are sorted one by one. An
    // invariant can therefore end up in both lists, but only once in each.
    auto note = [&](Verdict v, const std::vector<faults::Finding>& findings) {
        ++counts[static_cast<int>(v)];
        for (const faults::Finding& f : findings) {
            auto& into = f.expected.empty() ? broken_invariants : expected_invariants;
            if (std::find(into.begin(), into.end(), f.invariant) == into.end()) into.push_back(f.invariant);
        }
    };
    progress::Counter counter(stderr, ::isatty(STDERR_FILENO) == 1);
    auto emit = [&](const std::string& op, std::uint64_t call, const std::string& label, const Result& r) {
        const Verdict v = verdict_of(r);
        // An empty operation marks the clean run, which is left out of the counts of runs with a
        // call failing.
        if (!op.empty()) note(v, r.findings);
        counter.clear();
        std::printf("%-44s %s%s%s\n", label.c_str(), verdict_name(v), r.findings.empty() ? "" : "  ",
                    describe(r.findings).c_str());
        std::fflush(stdout);
        if (report) std::fputs(json_line(op, call, verdict_name(v), r.findings).c_str(), report);
        // Only a break that no rule requires makes the command fail, and no later run sets the
        // status back.
        if (v == Verdict::broke) status = cli::kFailed;
    };

    // The clean run: first in a process of its own, judged like any other, then again here to
    // learn its calls.
    faults::Observation clean;
    bool clean_ok = false;
    std::string error;
    // If the child cannot be started, the callback is not called and clean_ok stays false, which
    // ends the campaign below.
    run_all(1, 1, limits, [&](std::size_t i, int fd) { child_run(scenario, nullptr, nullptr, options_for("clean-" + std::to_string(i)), fd); },
            [&](std::size_t, const Result& r) {
                emit("", 0, "clean run", r);
                // Stricter than for the other runs: even an expected break stops the campaign
                // here.
                clean_ok = verdict_of(r) == Verdict::ok;
                for (const faults::Finding& f : r.findings)
                    if (std::find(broken_invariants.begin(), broken_invariants.end(), f.invariant) ==
                        broken_invariants.end())
                        broken_invariants.push_back(f.invariant);
            });
    // Done in this process because the child sent back only its findings, not the observation that
    // the fault list is made from. The child goes first, so that a crash or hang shows there and
    // not here.
    if (clean_ok && !faults::observe(scenario, options_for("clean"), clean, error)) {
        command.failed(error);
        clean_ok = false;
    }
    std::vector<faults::Fault> list;
    bool campaign = false;
    if (!clean_ok) {
        status = command.failed(scenario_file + ": the clean run broke an invariant; no campaign");
    } else if (std::string problem = faults::campaign_problem(clean); !problem.empty()) {
        status = command.failed(scenario_file + ": " + problem);
    } else {
        campaign = true;
        list = faults::fault_list(clean, selection);
        auto label = [&](const faults::Fault& f) { return f.op + " call " + std::to_string(f.call); };
        if (list_only) {
            for (const faults::Fault& f : list) std::printf("%s\n", label(f).c_str());
        } else {
            const bool ran = run_all(
                list.size(), jobs, limits,
                [&](std::size_t i, int fd) { child_run(scenario, &clean, &list[i], options_for("run-" + std::to_string(i + 1)), fd); },
                [&](std::size_t i, const Result& r) {
                    emit(list[i].op, list[i].call, label(list[i]), r);
                    // i counts from 0, hence the 1. run_all reports in order, so the number shown
                    // only goes up.
                    counter.show(i + 1, list.size());
                });
            counter.clear();
            if (!ran) status = cli::kFailed;
        }
    }

    if (!clean_ok) {
        // Nothing is known of the invariants when the run every other is judged against broke.
        std::printf("%s: the campaign failed: its clean run broke, so no run with a call failing was made\n",
                    scenario_file.c_str());
        std::string broken;
        for (const std::string& inv : broken_invariants) broken += (broken.empty() ? "" : ", ") + inv;
        if (!broken.empty()) std::printf("  broken in the clean run: %s\n", broken.c_str());
    } else if (campaign && list_only) {
        std::printf("%s: %zu runs with one call failing, none of them run\n", scenario_file.c_str(), list.size());
    } else if (campaign) {
        std::printf("%s: %zu runs with one call failing: %zu ok, %zu with breaks the rules require, %zu broke\n",
                    scenario_file.c_str(), list.size(), counts[0], counts[1], counts[2]);
        // Each invariant in one list: held in every run, broken only where the rules require
        // it, or broken.
        auto among = [](const std::vector<std::string>& names, const char* name) {
            return std::find(names.begin(), names.end(), name) != names.end();
        };
        std::string lists[3];
        // These names must match the ones the findings carry, since a finding under another name
        // would appear in none of the three lists. Broken is tested first: an invariant broken as
        // required in one run and without a reason in another is listed only as broken.
        for (const char* inv : kInvariants) {
            std::string& into = among(broken_invariants, inv)     ? lists[2]
                                : among(expected_invariants, inv) ? lists[1]
                                                                  : lists[0];
            into += std::string(into.empty() ? "" : ", ") + inv;
        }
        std::printf("  invariants held: %s\n", lists[0].empty() ? "none" : lists[0].c_str());
        if (!lists[1].empty()) std::printf("  broken only where the rules require it: %s\n", lists[1].c_str());
        if (!lists[2].empty()) std::printf("  broken: %s\n", lists[2].c_str());
    }
    folder.remove();
    // Reached after a failed campaign too, so its report is still kept. A report that cannot be
    // finished turns a good campaign into a failure.
    if (!outputs::commit(command, report_out)) status = cli::kFailed;
    return status;
}
