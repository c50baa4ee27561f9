// quillomaret-sim faults as a user calls it: the campaign of every UMD mode over the plug-in,
// which must hold every invariant but where the rules require a break; the verdicts a module
// that mishandles failures must earn; the report; bad usage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/trace/json_read.h"
#include "tests/handheld/command.h"

namespace {

const std::string kSource = QM_SOURCE_DIR;

std::string campaign(int mode) { return kSource + "/tests/faults/mode" + std::to_string(mode) + ".scn"; }

// A sanitized boot costs ten times a plain one. There the campaign fails one call of each
// operation a thread makes in a stretch of the run, which still holds every call named below.
#ifdef QM_SANITIZE
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Runs side by side in one campaign: QM_TEST_JOBS from the environment, or as many as CTest
// counts as the test's processors, so that `ctest -j N` keeps N processors busy and no more.
std::string jobs() {
    const char* n = std::getenv("QM_TEST_JOBS");
    return n && *n ? n : std::to_string(QM_TEST_JOBS);
}

// A hang is judged by processor time, which a busy machine does not stretch; the wall-time
// limit is one that only a run waiting for ever reaches.
std::vector<std::string> faults_args(const std::string& scenario, const std::string& cpu_limit) {
    return {"faults", scenario, "--jobs", jobs(), "--cpu-limit", cpu_limit, "--wall-limit", "1000"};
}

std::vector<std::string> campaign_args(int mode) {
    std::vector<std::string> args = faults_args(campaign(mode), "30");
    if (kSanitized) args.push_back("--coarse");
    return args;
}

// The broken module's runs: well under a second of processor time each, sanitized, but for
// the one that spins for ever.
std::vector<std::string> broken_args(const std::string& cpu_limit) {
    std::vector<std::string> args = faults_args(kSource + "/tests/faults/broken.scn", cpu_limit);
    args.insert(args.end(), {"--module", BROKEN_MODULE});
    return args;
}

// The line the campaign printed for one run.
std::string line_of(const std::string& out, const std::string& run) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(run + " ", 0) == 0) return line;
    return "";
}

struct Verdict {
    std::string run, verdict;
};

struct ModeCase {
    int mode;
    const char* bring_in; // the call whose failure loses the disc of the first switch
    std::vector<Verdict> also;
};

void PrintTo(const ModeCase& c, std::ostream* out) { *out << "mode " << c.mode; }

class Campaign : public ::testing::TestWithParam<ModeCase> {};

TEST_P(Campaign, HoldsEveryInvariantButWhereTheRulesRequireABreak) {
    CommandFolder folder;
    const CommandResult r = folder.run(campaign_args(GetParam().mode));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" 0 broke\n"), std::string::npos) << r.out;
    EXPECT_NE(line_of(r.out, "clean run").find(" ok"), std::string::npos) << r.out;

    // The breaks the rules require, named as expected.
    std::vector<Verdict> required = {
        {std::string(GetParam().bring_in) + " call 1", "expected  disc: after switch 1 the extension serves nothing"},
        {"sceKernelCreateThread call 1", "expected  recovers: the second press did not open the menu"},
        {"sceSysconReadAlarm call 1", "expected  alarm: the wake alarm is 0, not 500"},
        // The last thaw's resume of the game's first thread.
        {"sceKernelResumeThread call 10", "expected  thawed: game thread"},
    };
    required.insert(required.end(), GetParam().also.begin(), GetParam().also.end());
    for (const auto& c : required) EXPECT_NE(line_of(r.out, c.run).find(c.verdict), std::string::npos) << c.run << "\n" << r.out;
    // A failing resume within the switch is undone by the thaw that closes the menu.
    EXPECT_NE(line_of(r.out, "sceKernelResumeThread call 1").find(" ok"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(EveryMode, Campaign,
                         ::testing::Values(
                             // Mode 0 reads a hotkey file of START + SELECT: unread, it gives
                             // L + R + NOTE, which the scenario never presses. Mode 1's file
                             // names the default, so there nothing breaks.
                             ModeCase{0, "sctrlSEMountUmdFromFile",
                                      {{"sceIoOpen call 1", "expected  recovers: the second press did not open"}}},
                             ModeCase{1, "sctrlSEMountUmdFromFile", {{"sceIoOpen call 1", " ok"}}},
                             // A record that fills nothing reads as mode 0, which mounts itself.
                             ModeCase{2, "sceIoDevctl",
                                      {{"sctrlSEGetConfig call 1", "expected  recovers: the second switch made"}}},
                             ModeCase{3, "scePowerRequestSuspend",
                                      {{"sceSysconWriteAlarm call 1", " ok"}}},
                             ModeCase{4, "sceIoDevctl", {}}),
                         [](const auto& param_info) { return "mode" + std::to_string(param_info.param.mode); });

// The number of runs a campaign's summary gives.
int runs_of(const std::string& out) {
    const std::size_t at = out.find(" runs with one call failing");
    if (at == std::string::npos) return -1;
    const std::size_t from = out.rfind(' ', at - 1) + 1;
    return std::stoi(out.substr(from, at - from));
}

TEST(FaultsCommand, AModuleThatMishandlesFailuresBreaksTheInvariants) {
    CommandFolder folder;
    std::vector<std::string> args = broken_args("5");
    args.insert(args.end(), {"--report", "report.jsonl"});
    const CommandResult r = folder.run(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const struct {
        std::string run, verdict;
    } cases[] = {
        {"extension_get_image_path call 1", "BROKE  ended: "}, // a crash, or the sanitizer's report of it
        // Its spin, stopped by the kernel long before the campaign's limit.
        {"sceSysconReadAlarm call 1", "BROKE  ended: the boot stopped: thread QUILLOMARET (id "},
        {"sceSysconReadAlarm call 1", "ran 2 s of processor time without a platform call, and was stopped at "},
        {"sceKernelGetThreadmanIdList call 5", "BROKE  thawed: game thread"}, // the last thaw's listing
        {"sceKernelDelayThread call 1", "BROKE  ended: sanitizer: broken_module.cpp:1:1: runtime error"},
        {"sctrlSEMountUmdFromFile call 1", "expected  disc:"},
    };
    for (const auto& c : cases) EXPECT_NE(line_of(r.out, c.run).find(c.verdict), std::string::npos) << c.run << "\n" << r.out;
    // Off a terminal the count of runs is a line of its own after each run told.
    const int runs = runs_of(r.out);
    ASSERT_GT(runs, 0) << r.out;
    for (int n = 1; n <= runs; ++n)
        EXPECT_NE(r.err.find("run " + std::to_string(n) + " of " + std::to_string(runs) + "\n"), std::string::npos)
            << n << "\n" << r.err;
    // The summary names each invariant once.
    EXPECT_NE(r.out.find(" broke\n  invariants held: alarm\n  broken only where the rules require it: disc\n"
                         "  broken: ended, thawed, recovers\n"),
              std::string::npos)
        << r.out;

    // The report: the clean run, then a line per run in the order printed.
    std::ifstream in(folder.path() + "/report.jsonl");
    std::vector<sim::JsonLine> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(sim::JsonLine::parse(line));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_TRUE(lines[0].at("operation").is_null());
    EXPECT_EQ(lines[0].at("verdict").get<std::string>(), "ok");
    bool hang = false;
    for (const sim::JsonLine& j : lines)
        if (j.at("operation") == "sceSysconReadAlarm") {
            EXPECT_EQ(j.at("verdict").get<std::string>(), "BROKE");
            const sim::JsonLine& f = j.at("findings").at(0);
            EXPECT_EQ(f.at("invariant").get<std::string>(), "ended");
            EXPECT_TRUE(f.at("expected").is_null());
            hang = true;
        }
    EXPECT_TRUE(hang);
    // Only the report was written; the runs' sticks are gone.
    EXPECT_EQ(folder.contents(), (std::vector<std::string>{".tmp", "report.jsonl"}));
}

// Whether `part` is `whole` with some of its lines left out.
bool within(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    auto at = whole.begin();
    for (const std::string& line : part) {
        at = std::find(at, whole.end(), line);
        if (at == whole.end()) return false;
        ++at;
    }
    return true;
}

// The calls each selection fails, listed after the clean run and not run: every trace line;
// fewer, the alike ones left out; fewer still, one per operation of a thread in a stretch.
TEST(FaultsCommand, EveryFailsMoreCallsAndCoarseFewer) {
    CommandFolder folder;
    std::vector<std::vector<std::string>> lists;
    for (const char* selection : {"--every", "", "--coarse"}) {
        std::vector<std::string> args = broken_args("30");
        args.push_back("--list");
        if (*selection) args.push_back(selection);
        const CommandResult r = folder.run(args);
        EXPECT_EQ(r.status, 0) << selection << "\n" << r.err;
        std::istringstream in(r.out);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_GE(lines.size(), 2u) << r.out;
        EXPECT_NE(lines.front().find("clean run"), std::string::npos) << r.out;
        EXPECT_NE(lines.front().find(" ok"), std::string::npos) << r.out;
        const std::vector<std::string> calls(lines.begin() + 1, lines.end() - 1);
        for (const std::string& c : calls) EXPECT_NE(c.find(" call "), std::string::npos) << c;
        EXPECT_EQ(runs_of(r.out), static_cast<int>(calls.size())) << r.out;
        EXPECT_NE(lines.back().find("none of them run"), std::string::npos) << r.out;
        lists.push_back(calls);
    }
    EXPECT_GT(lists[0].size(), lists[1].size());
    EXPECT_GT(lists[1].size(), lists[2].size());
    EXPECT_GT(lists[2].size(), 10u);
    EXPECT_TRUE(within(lists[1], lists[0]));
    EXPECT_TRUE(within(lists[2], lists[1]));
    EXPECT_EQ(folder.contents(), std::vector<std::string>{".tmp"});
}

TEST(FaultsCommand, AReportThatCannotBeWrittenIsAFailure) {
    CommandFolder folder;
    const CommandResult r = folder.run({"faults", kSource + "/tests/faults/broken.scn", "--module", BROKEN_MODULE,
                                        "--report", "no/such/dir/report.jsonl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no/such/dir/report.jsonl: No such file or directory"), std::string::npos) << r.err;
}

// A clean run that crashes, or that spins for ever and is stopped at either limit: the campaign
// has failed, and its summary says so rather than which invariants held.
TEST(FaultsCommand, ACleanRunThatBreaksEndsTheCampaign) {
    CommandFolder folder;
    std::ifstream in(kSource + "/tests/faults/broken.scn");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    folder.write("crash.scn", text + "fail extension_get_image_path\n");
    folder.write("hang.scn", text + "fail sceSysconReadAlarm\n");
    const struct {
        std::vector<std::string> args;
        const char* verdict;
    } cases[] = {
        {{"crash.scn"}, "BROKE  ended: "},
        {{"hang.scn", "--cpu-limit", "1", "--wall-limit", "1000"}, "BROKE  ended: no end after 1 s of CPU time: a hang"},
        {{"hang.scn", "--cpu-limit", "1000", "--wall-limit", "1"}, "BROKE  ended: no end after 1 s of wall time: a hang"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"faults", "--module", BROKEN_MODULE};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandResult r = folder.run(args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_NE(line_of(r.out, "clean run").find(c.verdict), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("the clean run broke an invariant; no campaign"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("\n" + c.args[0] + ": the campaign failed: its clean run broke, so no run with a "
                             "call failing was made\n  broken in the clean run: ended\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("invariants held"), std::string::npos) << r.out;
    }
    // A run stopped at a limit leaves no core file.
    EXPECT_EQ(folder.contents(), (std::vector<std::string>{".tmp", "crash.scn", "hang.scn"}));
}

// What a terminal shows of what is written to it: a carriage return goes back to the start of
// the line, ESC [ K clears the line from there on, a line feed starts the next line.
std::vector<std::string> screen_lines(const std::string& written) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t column = 0;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const char c = written[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.push_back(line);
            line.clear();
            column = 0;
        } else if (written.compare(i, 3, "\033[K") == 0) {
            line.resize(column);
            i += 2;
        } else {
            if (column < line.size()) line[column] = c;
            else line += c;
            ++column;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Whether a line holds "run N of M".
bool holds_a_count(const std::string& line) {
    for (std::size_t at = line.find("run "); at != std::string::npos; at = line.find("run ", at + 1)) {
        std::size_t i = at + 4;
        const auto digits = [&] {
            const std::size_t from = i;
            while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
            return i > from;
        };
        if (digits() && line.compare(i, 4, " of ") == 0 && (i += 4, digits())) return true;
    }
    return false;
}

// On a terminal the count of runs is one line, written over as the runs are told and taken
// off before each line of a run and at the end: every line the campaign prints stands whole,
// and no count is left on the screen.
TEST(FaultsCommand, OnATerminalTheCountIsOneLineWrittenOver) {
    CommandFolder folder;
    const std::string tmp = folder.path() + "/.tmp";
    std::filesystem::create_directories(tmp);
    const std::string scenario = campaign(1), jobs_text = jobs();
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    // A machine without pseudo-terminals (a chroot or container with no devpts) cannot show
    // what a terminal would: that says nothing of the command.
    if (pid < 0 && (errno == ENOENT || errno == ENODEV || errno == ENXIO || errno == EACCES))
        GTEST_SKIP() << "no pseudo-terminal to run on: " << std::strerror(errno);
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
        if (::chdir(folder.path().c_str()) != 0 || ::setenv("TMPDIR", tmp.c_str(), 1) != 0) ::_exit(127);
        ::execl(QM_SIM, QM_SIM, "faults", scenario.c_str(), "--coarse", "--jobs", jobs_text.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string written;
    char buffer[4096];
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) written.append(buffer, static_cast<std::size_t>(n));
    ::close(terminal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << written;

    EXPECT_NE(written.find("\rrun 1 of "), std::string::npos) << written;
    const std::vector<std::string> lines = screen_lines(written);
    ASSERT_GT(lines.size(), 3u) << written;
    EXPECT_EQ(lines.front().rfind("clean run ", 0), 0u) << lines.front();
    std::size_t runs = 0;
    for (const std::string& line : lines) {
        EXPECT_FALSE(holds_a_count(line)) << line;
        runs += line.find(" call ") != std::string::npos && line.find(" runs with one call failing") == std::string::npos;
    }
    EXPECT_EQ(static_cast<int>(runs), runs_of(written)) << written;
}

// Bad usage exits 2, a scenario that cannot serve a campaign is a failure of the work, 1.
TEST(FaultsCommand, RefusesWhatCannotServeACampaign) {
    CommandFolder folder;
    folder.write("bad.scn", "end 1s\nat 2s stop\n");
    folder.write("once.scn", "file ms0:/ISO/a.iso label A\nfile ms0:/ISO/b.iso label B\nmount ms0:/ISO/a.iso\n"
                             "at 200ms press L R NOTE\nat 400ms press RIGHT\nat 600ms press CIRCLE\nend 4s\n");
    folder.write("shot.scn", "at 1s shot a.png\nend 2s\n");
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"faults"}, 2, "no SCENARIO given"},
        {{"faults", "once.scn", "--jobs", "0"}, 2, "--jobs takes 1 to 4096, not '0'"},
        {{"faults", "once.scn", "--jobs"}, 2, "missing N after --jobs"},
        {{"faults", "once.scn", "--cpu-limit", "0"}, 2, "--cpu-limit takes 1 to 86400, not '0'"},
        {{"faults", "once.scn", "--wall-limit", "x"}, 2, "--wall-limit takes 1 to 86400, not 'x'"},
        {{"faults", "once.scn", "--report"}, 2, "missing FILE after --report"},
        {{"faults", "once.scn", "--every", "--coarse"}, 2, "give --every or --coarse, not both"},
        {{"faults", "once.scn", "--bogus"}, 2, "unknown option '--bogus'"},
        {{"faults", "once.scn", "once.scn"}, 2, "one SCENARIO only"},
        {{"faults", "bad.scn"}, 1, "bad.scn:2: "},
        {{"faults", "shot.scn"}, 1, "shot.scn:1: a campaign takes no shots"},
        {{"faults", "once.scn"}, 1, "the clean run opened the menu 1 time(s) and switched 1 time(s)"},
    };
    for (const auto& c : cases) {
        const CommandResult r = folder.run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(folder.contents(), (std::vector<std::string>{".tmp", "bad.scn", "once.scn", "shot.scn"}));

    const CommandResult help = folder.run({"faults", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: quillomaret-sim faults SCENARIO", 0), 0u) << help.out;
    EXPECT_TRUE(help.err.empty());
}

} // namespace
