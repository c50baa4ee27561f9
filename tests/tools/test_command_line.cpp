// The command line of every program of the build under one rule: CLI11 parses every command's
// arguments, every usage error is told as "PROGRAM: what is wrong" and "try 'PROGRAM --help'"
// with exit status 2, an input that cannot be read fails the work with status 1, --version
// prints the project's version, and `help COMMAND` is `COMMAND --help`. The usage lines the
// docs show are the ones --help prints, and the version is the one the menu's title says.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/handheld/command.h"

namespace {

const std::string kSource = QM_SOURCE_DIR;

// The programs of the build by the name their messages give; a program this build lacks has
// no file.
const std::map<std::string, std::string> kPrograms = {
    {"quillomaret-sim", QM_SIM},
    {"qm-prx", QM_PRX},
    {"qm-target-check", QM_TARGET_CHECK},
    {"quillomaret-bench-idle", QM_BENCH_IDLE},
    {"quillomaret-bench-text", QM_BENCH_TEXT},
    {"quillomaret-bench-frame", QM_BENCH_FRAME},
    {"quillomaret-bench-mips", QM_BENCH_MIPS},
    {"quillomaret-bench-image", QM_BENCH_IMAGE},
    {"replay-hotkey", QM_REPLAY_HOTKEY},
};

// What every command is probed with besides what all take: an option that needs a value, and
// the arguments that name an input that is not there, with the start of the line it then says
// (a benchmark that runs a command passes that command's messages on first).
struct Probe {
    std::vector<std::string> needs_value; // the option and what the help calls its value
    std::vector<std::string> missing_input;
    std::string says;
};

const std::map<std::string, Probe> kProbes = {
    {"quillomaret-sim run", {{"--trace", "FILE"}, {"none.scn"}, "quillomaret-sim run: none.scn: cannot read: "}},
    {"quillomaret-sim check", {{"--prx", "FILE"}, {"none.scn"}, "quillomaret-sim check: none.scn: cannot read: "}},
    {"quillomaret-sim demo", {{"--out", "DIR"}, {"--prx", "none.prx"}, "quillomaret-sim demo: "}},
    {"quillomaret-sim play", {{"--stick", "DIR"}, {"none.scn"}, "quillomaret-sim play: none.scn: cannot read: "}},
    // The hotkey checker tells what the module makes of a file it cannot read.
    {"quillomaret-sim hotkey", {{}, {"none.ini"}, "none.ini: cannot be read"}},
    {"quillomaret-sim render",
     {{"--out", "FILE"}, {"--text-file", "none.txt", "--out", "o.png"}, "quillomaret-sim render: none.txt: "}},
    {"quillomaret-sim width", {{"--scale", "N"}, {"--text-file", "none.txt"}, "quillomaret-sim width: none.txt: "}},
    {"quillomaret-sim font", {{"--dump", "FILE"}, {"--dump", "no/such/font.bin"}, "quillomaret-sim font: no/such/"}},
    {"quillomaret-sim prx-info", {{}, {"none.prx"}, "quillomaret-sim prx-info: none.prx: cannot read: "}},
    {"quillomaret-sim stick", {{"--preview", "FILE.png"}, {"none"}, "quillomaret-sim stick: none: No such file"}},
    {"quillomaret-sim faults", {{"--jobs", "N"}, {"none.scn"}, "quillomaret-sim faults: none.scn: cannot read: "}},
    {"quillomaret-sim ppsspp", {{"--out", "DIR"}, {"none.scn"}, "quillomaret-sim ppsspp: none.scn: cannot read: "}},
    {"quillomaret-sim timeline",
     {{"--out", "FILE.png"}, {"none.jsonl", "--out", "o.png"}, "quillomaret-sim timeline: none.jsonl: cannot read: "}},
    {"qm-prx tables", {{"-o", "TABLES.o"}, {"-o", "t.o", "none.o"}, "qm-prx tables: "}},
    {"qm-prx image", {{"--limit", "BYTES"}, {"-o", "m.prx", "none.elf"}, "qm-prx image: "}},
    {"qm-target-check object",
     {{"--operations", "FILE"}, {"--operations", "none.h", "x.o"}, "qm-target-check object: none.h"}},
    {"qm-target-check stack",
     {{"--entry", "NAME=BYTES"}, {"--operations", "none.h", "--entry", "a=1", "x.ci"}, "qm-target-check stack: none.h"}},
    {"quillomaret-bench-idle", {{"--minutes", "N"}, {}, ""}},
    {"quillomaret-bench-text", {{}, {}, ""}},
    {"quillomaret-bench-frame", {{}, {}, ""}},
    {"quillomaret-bench-mips", {{"--prx", "FILE"}, {"--prx", "none.prx"}, "quillomaret-bench-mips: "}},
    {"quillomaret-bench-image", {{"--rounds", "N"}, {"--rounds", "1", "--prx", "none.prx"}, "quillomaret-bench-image: "}},
    {"replay-hotkey", {{}, {"none.bin"}, "replay-hotkey: cannot read 'none.bin'"}},
};

std::vector<std::string> split(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string joined(const std::vector<std::string>& words, std::size_t from = 0) {
    std::string s;
    for (std::size_t i = from; i < words.size(); ++i) s += (s.empty() ? "" : " ") + words[i];
    return s;
}

// The commands of a program that has several: the names its help lists under "commands:".
std::vector<std::string> commands_of(const std::string& help) {
    std::vector<std::string> names;
    const std::size_t at = help.find("\ncommands:\n");
    if (at == std::string::npos) return names;
    std::istringstream in(help.substr(at + 11));
    for (std::string line; std::getline(in, line) && !line.empty();)
        if (line.compare(0, 2, "  ") == 0 && line[2] != ' ') names.push_back(split(line)[0]);
    return names;
}

// A command of the build: the words that call it, its program's file, and its help.
struct Command {
    std::string name; // "quillomaret-sim run", "replay-hotkey"
    std::string file;
    std::vector<std::string> words; // the arguments before its own ("run")
    std::string help;
};

// Every command of every program the build has, found from the programs' own help; apart, the
// commands of the parts the build lacks, which say so in place of a help ("quillomaret-sim
// ppsspp" in the sanitized build, which leaves the PPSSPP harness out).
struct Commands {
    std::vector<Command> present;
    std::set<std::string> absent;
};

Commands every_command() {
    Commands all;
    CommandFolder folder;
    for (const auto& [program, file] : kPrograms) {
        if (file.empty()) continue;
        const CommandResult top = folder.run_program(file, {"--help"});
        EXPECT_EQ(top.status, 0) << program;
        const std::vector<std::string> names = commands_of(top.out);
        if (names.empty()) {
            all.present.push_back({program, file, {}, top.out});
            continue;
        }
        for (const std::string& n : names) {
            const CommandResult help = folder.run_program(file, {n, "--help"});
            if (help.status == 2 && help.err.find("this build has no") != std::string::npos) {
                all.absent.insert(program + " " + n);
                continue;
            }
            EXPECT_EQ(help.status, 0) << program << " " << n << "\n" << help.err;
            all.present.push_back({program + " " + n, file, {n}, help.out});
        }
    }
    return all;
}

const Commands& build_commands() {
    static const Commands all = every_command();
    return all;
}

const std::vector<Command>& commands() { return build_commands().present; }

std::vector<std::string> with(std::vector<std::string> words, const std::vector<std::string>& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

std::string usage_error(const std::string& command, const std::string& what) {
    return command + ": " + what + "\ntry '" + command + " --help'\n";
}

TEST(CommandLine, EveryCommandHasOneRuleOfErrorsAndStatuses) {
    ASSERT_GE(commands().size(), 9u);
    for (const Command& c : commands()) {
        SCOPED_TRACE(c.name);
        auto probe = kProbes.find(c.name);
        ASSERT_NE(probe, kProbes.end()) << "no probe of " << c.name;
        CommandFolder folder;
        auto run = [&](const std::vector<std::string>& args) { return folder.run_program(c.file, with(c.words, args)); };

        EXPECT_EQ(c.help.rfind("usage: " + c.name, 0), 0u) << c.help;
        const CommandResult bad = run({"--bogus"});
        EXPECT_EQ(bad.status, 2);
        EXPECT_EQ(bad.err, usage_error(c.name, "unknown option '--bogus'"));
        EXPECT_EQ(bad.out, "");

        if (!probe->second.needs_value.empty()) {
            const CommandResult missing = run({probe->second.needs_value[0]});
            EXPECT_EQ(missing.status, 2);
            EXPECT_EQ(missing.err, usage_error(c.name, "missing " + probe->second.needs_value[1] + " after " +
                                                           probe->second.needs_value[0]));
            EXPECT_EQ(missing.out, "");
        }
        if (!probe->second.missing_input.empty()) {
            const CommandResult none = run(probe->second.missing_input);
            EXPECT_EQ(none.status, 1) << none.err;
            EXPECT_TRUE(none.err.rfind(probe->second.says, 0) == 0 ||
                        none.err.find("\n" + probe->second.says) != std::string::npos)
                << none.err;
        }

        const CommandResult version = run({"--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, split(c.name)[0] + " " QM_VERSION "\n");
        EXPECT_EQ(version.err, "");

        const CommandResult help = run({"--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out, c.help);
        EXPECT_EQ(help.err, "");
        EXPECT_NE(help.out.find("\nExit status: 0 done; 1 "), std::string::npos) << help.out;
    }
}

// A program of several commands takes --version, --help and `help COMMAND` itself, and tells
// a wrong first word as any command tells a usage error.
TEST(CommandLine, AProgramOfCommandsHelpsWithEach) {
    for (const char* program : {"quillomaret-sim", "qm-prx", "qm-target-check"}) {
        const std::string& file = kPrograms.at(program);
        if (file.empty()) continue;
        SCOPED_TRACE(program);
        CommandFolder folder;
        const CommandResult version = folder.run_program(file, {"--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, std::string(program) + " " QM_VERSION "\n");

        const struct {
            std::vector<std::string> args;
            std::string says;
        } errors[] = {
            {{}, "no COMMAND given"},
            {{"bogus"}, "unknown command 'bogus'"},
            {{"--bogus"}, "unknown option '--bogus'"},
            {{"help", "bogus"}, "unknown command 'bogus'"},
        };
        for (const auto& e : errors) {
            const CommandResult r = folder.run_program(file, e.args);
            EXPECT_EQ(r.status, 2) << e.says;
            EXPECT_EQ(r.err, usage_error(program, e.says));
            EXPECT_EQ(r.out, "");
        }
        // What the command line holds is quoted as every message quotes bytes.
        const CommandResult control = folder.run_program(file, {"--\x1b[2J"});
        EXPECT_EQ(control.err, usage_error(program, "unknown option '--\\x1b[2J'"));
        // A command one letter off a known one is told with the one meant.
        const std::string first = commands_of(folder.run_program(file, {"--help"}).out).at(0);
        for (const std::vector<std::string>& typo : {std::vector<std::string>{first + first.back()},
                                                      std::vector<std::string>{"help", first.substr(1)}}) {
            const CommandResult r = folder.run_program(file, typo);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, usage_error(program, "unknown command '" + typo.back() + "'; did you mean " + first + "?"));
        }
        const CommandResult top = folder.run_program(file, {"help"});
        EXPECT_EQ(top.status, 0);
        EXPECT_EQ(top.out, folder.run_program(file, {"--help"}).out);
        for (const Command& c : commands()) {
            if (c.file != file) continue;
            const CommandResult help = folder.run_program(file, {"help", c.words[0]});
            EXPECT_EQ(help.status, 0) << c.name;
            EXPECT_EQ(help.out, c.help) << c.name;
        }
    }
}

// Every command that boots a module takes it the one way: --module FILE, a path like every other
// file argument (a bare name is a file of the current folder, never a library the dynamic loader
// looks for on its path), or --prx FILE, not both.
TEST(CommandLine, EveryCommandThatBootsAModuleTakesItAsAPath) {
    CommandFolder folder;
    std::filesystem::copy_file(QM_MODULE, folder.path() + "/q.so");
    folder.write("s.scn", "end 1s\n");
    const std::string campaign = kSource + "/tests/faults/mode0.scn";
    const struct {
        std::vector<std::string> args;
        bool boots; // a run is made here (play needs a display)
    } booting[] = {
        {{"run", "s.scn"}, true},
        {{"check", "s.scn"}, true},
        {{"demo", "--out", "d"}, true},
        {{"faults", campaign, "--list"}, true},
        {{"play"}, false},
    };
    for (const auto& c : booting) {
        SCOPED_TRACE(c.args[0]);
        const std::string name = "quillomaret-sim " + c.args[0];
        const CommandResult both = folder.run(with(c.args, {"--module", "q.so", "--prx", "q.prx"}));
        EXPECT_EQ(both.status, 2);
        EXPECT_EQ(both.err, usage_error(name, "give --module FILE or --prx FILE, not both"));
        if (!c.boots) continue;
        const CommandResult here = folder.run(with(c.args, {"--module", "q.so"}));
        EXPECT_EQ(here.status, 0) << here.out << here.err;
        // A library the program itself has loaded, by the name the loader knows it by.
        const CommandResult library = folder.run(with(c.args, {"--module", "libpng16.so.16"}));
        EXPECT_EQ(library.status, 1);
        EXPECT_NE((library.out + library.err).find("libpng16.so.16: cannot load module: ./libpng16.so.16: "),
                  std::string::npos)
            << library.out << library.err;
    }
}

// ---- the usage lines of the docs ------------------------------------------------------------

// A word of a usage line: an option, a placeholder (FILE, FILE.png, NAME=BYTES,
// CALLGRAPH.ci|OBJECT.o), or one of those in brackets, parentheses or alternatives.
bool usage_word(std::string w) {
    while (!w.empty() && (w.front() == '[' || w.front() == '(')) w.erase(0, 1);
    while (!w.empty() && (w.back() == ']' || w.back() == ')' || w.back() == '.')) w.pop_back();
    if (w.empty() || w == "|" || w[0] == '-') return true;
    // Each alternative of a placeholder: capitals, digits, '_' and '=', and a lower-case
    // extension after a '.'.
    std::size_t at = 0;
    while (at <= w.size()) {
        const std::size_t end = std::min(w.find('|', at), w.size());
        const std::string part = w.substr(at, end - at);
        const std::size_t dot = part.find('.');
        const std::string name = part.substr(0, dot), extension = dot == std::string::npos ? "" : part.substr(dot + 1);
        if (name.empty() || name[0] < 'A' || name[0] > 'Z') return false;
        for (char c : name)
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '=')) return false;
        for (char c : extension)
            if (c < 'a' || c > 'z') return false;
        at = end + 1;
    }
    return true;
}

struct DocUsage {
    std::string where; // FILE:LINE
    std::string command;
    std::string text; // the words, one space apart
};

// The usage lines of the docs: an indented line that calls a program of the build (by its name
// or from build/tools/ or build/bench/) with nothing but options and placeholders, and the lines
// under it that go on with more of them.
std::vector<DocUsage> usages_in(const std::string& file) {
    std::vector<DocUsage> found;
    std::istringstream in(CommandFolder::slurp(kSource + "/" + file));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].compare(0, 4, "    ") != 0) continue;
        std::vector<std::string> words = split(lines[i]);
        if (words.empty()) continue;
        for (const char* folder : {"build/tools/", "build/bench/"})
            if (words[0].rfind(folder, 0) == 0) words[0].erase(0, std::string(folder).size());
        if (!kPrograms.count(words[0])) continue;
        std::string command = words[0];
        std::size_t first = 1;
        if (words.size() > 1 && words[1][0] >= 'a' && words[1][0] <= 'z' &&
            (words[0] == "quillomaret-sim" || words[0] == "qm-prx" || words[0] == "qm-target-check")) {
            command += " " + words[1];
            first = 2;
        }
        bool usage = words.size() > first; // a program called with nothing is an example
        for (std::size_t w = first; w < words.size(); ++w) usage &= usage_word(words[w]);
        if (!usage) continue; // an example
        for (std::size_t j = i + 1; j < lines.size() && lines[j].compare(0, 6, "      ") == 0; ++j) {
            const std::vector<std::string> more = split(lines[j]);
            if (more.empty() || (more[0][0] != '[' && more[0][0] != '(' && more[0][0] != '-')) break;
            words.insert(words.end(), more.begin(), more.end());
        }
        found.push_back({file + ":" + std::to_string(i + 1), command, joined(words, first)});
    }
    return found;
}

// The usage line of a help, its words one space apart, less "usage: " and the command.
std::string usage_of(const Command& c) {
    const std::string lines = c.help.substr(0, c.help.find("\n\n"));
    return joined(split(lines), 1 + split(c.name).size());
}

// The docs show each command's usage as its --help does, and every command of quillomaret-sim
// is shown somewhere.
TEST(CommandLine, TheDocsShowTheUsageTheHelpPrints) {
    std::map<std::string, const Command*> by_name;
    for (const Command& c : commands()) by_name[c.name] = &c;
    std::set<std::string> shown;
    for (const char* file : {"README.md", "docs/devices.md", "docs/faults.md", "docs/handheld.md", "docs/play.md",
                             "docs/render.md", "docs/scenario.md", "docs/trace.md", "docs/ppsspp.md"}) {
        for (const DocUsage& u : usages_in(file)) {
            auto c = by_name.find(u.command);
            if (c == by_name.end()) {
                // A program or a part the build lacks; a command no program has is a mistake of
                // the docs.
                EXPECT_TRUE(kPrograms.at(split(u.command)[0]).empty() || build_commands().absent.count(u.command))
                    << u.where << ": no command " << u.command;
                continue;
            }
            EXPECT_EQ(u.text, usage_of(*c->second)) << u.where << ": " << u.command;
            shown.insert(u.command);
        }
    }
    for (const Command& c : commands()) {
        if (c.name.rfind("quillomaret-sim ", 0) == 0) {
            EXPECT_TRUE(shown.count(c.name)) << "the docs show no usage of " << c.name;
        }
    }
}

// ---- the version ----------------------------------------------------------------------------

// The menu's title says the version the programs print, the CMake project's VERSION: in the
// module the simulated handheld loads, and in the image a user installs.
TEST(CommandLine, TheMenuTitleSaysTheProjectVersion) {
    const std::string title = " Quillomaret Ver" QM_VERSION " ";
    for (const std::string& file : {std::string(QM_MODULE), std::string(QM_MODULE_IMAGE)}) {
        if (file.empty()) continue;
        const std::string bytes = CommandFolder::slurp(file);
        ASSERT_FALSE(bytes.empty()) << file;
        const std::size_t at = bytes.find(" Quillomaret Ver");
        ASSERT_NE(at, std::string::npos) << file;
        EXPECT_EQ(bytes.substr(at, title.size()), title) << file;
    }
    CommandFolder folder;
    EXPECT_EQ(folder.run({"--version"}).out, "quillomaret-sim " QM_VERSION "\n");
}

} // namespace
