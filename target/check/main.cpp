// qm-target-check: the checks of the handheld build.
//
//   qm-target-check object --operations FILE [--pending FILE] [--state FILE]
//                          [--image-limit BYTES] [--defined NAME]... OBJECT
//   qm-target-check stack --operations FILE [--pending FILE] [--indirect FILE]
//                         --entry NAME=BYTES...
//                         [--require-entries] CALLGRAPH.ci|OBJECT.o...
//
// Exit status 0 when every check holds, 1 when one fails or an input cannot be read or holds a
// mistake, 2 on bad usage.
#include <iostream>
#include <string>
#include <vector>

#include "callgraph.h"
#include "elf_object.h"
#include "lists.h"
#include "object_check.h"
#include "tools/cli/cli.h"

namespace {

// A byte count as every number of the command line is written (cli::parse_number).
bool parse_bytes(const std::string& text, std::uint32_t& out) {
    std::int64_t v = 0;
    if (!cli::parse_number(text, 0, 999999999, v)) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

// --pending FILE: plug-in symbols whose sources have not landed yet.
const char kPending[] =
    "plug-in symbols whose sources have not landed yet: such a symbol left undefined, or called, is reported "
    "as absent instead of failing, and a stack depth that passes through one is reported as incomplete, a "
    "lower bound";

int run_object(int argc, char** argv) {
    cli::Command command(
        "qm-target-check object",
        "Checks the module object: every undefined symbol is an operation of the operation list FILE; no C++ "
        "runtime sections or references; no instruction the handheld's CPU lacks; only relocations its loader "
        "applies; the loaded image within BYTES (default 12288). Prints the imports, the allocated sections and "
        ".bss beside the state that the --state table sizes (lines \"name bytes [what]\"). Each --defined NAME "
        "must be defined in the object (the entries the loader reaches).");
    CLI::App& app = command.app();
    std::string operations, pending, state, object;
    ObjectLimits limits;
    app.add_option("OBJECT", object, "the module object")->required();
    cli::path(app, "--operations", operations, "the platform's operations, one a line")->required();
    cli::path(app, "--pending", pending, kPending);
    cli::path(app, "--state", state, "the state the plug-in's folders hold, lines \"name bytes [what]\"");
    cli::number(app, "--image-limit", limits.image_limit, 0, 999999999, "the most bytes the loaded image may have",
                "BYTES");
    cli::repeated(app, "--defined", limits.defined, "a symbol the object must define", "NAME");
    command.failure("a check failed, or an input cannot be read or holds a mistake");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;
    std::string error;
    if (!lists::read_operations(operations, limits.operations, error)) return command.failed(error);
    if (!pending.empty() && !lists::read_names(pending, limits.pending, error))
        return command.failed(error);
    if (!state.empty()) {
        std::vector<lists::Row> rows;
        if (!lists::read_table(state, rows, error)) return command.failed(error);
        for (const auto& r : rows) {
            StateEntry e;
            e.name = r.key;
            if (r.words.empty() || !parse_bytes(r.words[0], e.bytes))
                return command.failed(state + ":" + std::to_string(r.line) + ": needs \"name bytes\"");
            for (std::size_t w = 1; w < r.words.size(); ++w)
                e.what += (w > 1 ? " " : "") + r.words[w];
            limits.state.push_back(e);
        }
    }
    elf::Object o;
    if (!elf::read(object, o, error)) return command.failed(error);
    std::cout << object << ":\n";
    const int failures = check_object(o, limits, std::cout, std::cerr);
    if (failures) std::cerr << object << ": " << failures << " check(s) failed\n";
    return failures ? 1 : 0;
}

int run_stack(int argc, char** argv) {
    cli::Command command(
        "qm-target-check stack",
        "Sums frame sizes along the call graphs of -fcallgraph-info=su and checks the worst-case depth from each "
        "entry against its limit; recursion, frames of dynamic size, unknown callees and calls through a pointer "
        "that the --indirect table (lines \"caller: target...\", patterns with '*') does not resolve fail. "
        "Platform operations run on the platform's stack and count 0. An entry absent from the graphs is "
        "reported, or fails with --require-entries. For an OBJECT x.o the graph the compiler wrote beside it, "
        "x.ci, is read.");
    CLI::App& app = command.app();
    std::string operations, pending, indirect;
    std::vector<std::string> files, entries;
    StackLimits limits;
    app.add_option("CALLGRAPH.ci|OBJECT.o", files, "the call graphs")->required();
    cli::path(app, "--operations", operations, "the platform's operations, one a line")->required();
    cli::path(app, "--pending", pending, kPending);
    cli::path(app, "--indirect", indirect, "the targets of calls through a pointer, lines \"caller: target...\"");
    cli::repeated(app, "--entry", entries, "an entry and the most stack its calls may take", "NAME=BYTES")
        ->required()
        ->check(CLI::Validator(
            [](std::string& text) {
                const auto eq = text.find('=');
                std::uint32_t bytes = 0;
                return eq == std::string::npos || eq == 0 || !parse_bytes(text.substr(eq + 1), bytes)
                           ? "takes NAME=BYTES, not '" + text + "'"
                           : std::string();
            },
            "", ""));
    app.add_flag("--require-entries", limits.require_entries, "an entry absent from the graphs fails");
    command.failure("a check failed, or an input cannot be read or holds a mistake");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;
    for (const std::string& e : entries) {
        StackLimits::Entry entry;
        entry.name = e.substr(0, e.find('='));
        parse_bytes(e.substr(e.find('=') + 1), entry.limit);
        limits.entries.push_back(entry);
    }
    std::string error;
    if (!lists::read_operations(operations, limits.operations, error)) return command.failed(error);
    if (!pending.empty() && !lists::read_names(pending, limits.pending, error))
        return command.failed(error);
    if (!indirect.empty()) {
        std::vector<lists::Row> rows;
        if (!lists::read_table(indirect, rows, error)) return command.failed(error);
        for (const auto& r : rows) {
            if (r.words.empty())
                return command.failed(indirect + ":" + std::to_string(r.line) +
                                   ": needs \"caller: target...\"");
            limits.indirect.push_back({r.key, r.words, r.line});
        }
    }
    CallGraph graph;
    for (auto f : files) {
        // The compiler writes an object's call graph beside it: x.cpp.o -> x.cpp.ci.
        if (f.size() > 2 && f.compare(f.size() - 2, 2, ".o") == 0) f.replace(f.size() - 2, 2, ".ci");
        if (!graph.read(f, error)) return command.failed(error);
    }
    const int failures = check_stack(graph, limits, std::cout, std::cerr);
    if (failures) std::cerr << "stack: " << failures << " check(s) failed\n";
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    return cli::dispatch("qm-target-check", "The checks of the handheld build.",
                         {
                             {"object", run_object, "check the module object: imports, runtime, instructions, "
                                                    "relocations, size"},
                             {"stack", run_stack, "check the worst-case stack depth from each entry"},
                         },
                         argc, argv);
}
