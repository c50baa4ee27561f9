// qm-target-check: the checks of the handheld build.
//
//   qm-target-check object --operations FILE [--pending FILE] [--state FILE]
//                          [--image-limit BYTES] [--defined NAME]... OBJECT
//   qm-target-check stack --operations FILE [--pending FILE] [--indirect FILE]
//                         --entry NAME=BYTES...
//                         [--require-entries] CALLGRAPH.ci|OBJECT.o...
//
// Exit status 0 when every check holds, 1 when one fails, 2 on bad usage or unreadable input.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "callgraph.h"
#include "elf_object.h"
#include "lists.h"
#include "object_check.h"

namespace {

const char* const kUsage =
    "usage: qm-target-check object --operations FILE [--pending FILE] [--state FILE]\n"
    "                              [--image-limit BYTES] [--defined NAME]... OBJECT\n"
    "       qm-target-check stack --operations FILE [--pending FILE] [--indirect FILE]\n"
    "                             --entry NAME=BYTES...\n"
    "                             [--require-entries] CALLGRAPH.ci|OBJECT.o...\n"
    "\n"
    "object  checks the module object: every undefined symbol is an operation of the operation\n"
    "        list FILE; no C++ runtime sections or references; no instruction the handheld's CPU\n"
    "        lacks; only relocations its loader applies; the loaded image within BYTES (default\n"
    "        12288). Prints the imports, the allocated sections and .bss beside the state that\n"
    "        the --state table sizes (lines \"name bytes [what]\"). Each --defined NAME must be\n"
    "        defined in the object (the entries the loader reaches).\n"
    "stack   sums frame sizes along the call graphs of -fcallgraph-info=su and checks the\n"
    "        worst-case depth from each entry against its limit; recursion, frames of dynamic\n"
    "        size, unknown callees and calls through a pointer that the --indirect table\n"
    "        (lines \"caller: target...\", patterns with '*') does not resolve fail. Platform\n"
    "        operations run on the platform's stack and count 0. An entry absent from the\n"
    "        graphs is reported, or fails with --require-entries. For an OBJECT x.o the graph\n"
    "        the compiler wrote beside it, x.ci, is read.\n"
    "--pending FILE names plug-in symbols whose sources have not landed yet: such a symbol\n"
    "        left undefined, or called, is reported as absent instead of failing, and a stack\n"
    "        depth that passes through one is reported as incomplete, a lower bound.\n"
    "\n"
    "Exit status: 0 all checks hold, 1 a check failed, 2 bad usage or unreadable input.\n";

int usage(const std::string& message) {
    std::cerr << "qm-target-check: " << message << "\n" << kUsage;
    return 2;
}

int input_error(const std::string& message) {
    std::cerr << "qm-target-check: " << message << "\n";
    return 2;
}

bool parse_bytes(const std::string& text, std::uint32_t& out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 9)
        return false;
    out = std::uint32_t(std::stoul(text));
    return true;
}

int run_object(const std::vector<std::string>& args) {
    std::string operations, pending, state, object;
    ObjectLimits limits;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--operations" && has_value) {
            operations = args[++i];
        } else if (a == "--pending" && has_value) {
            pending = args[++i];
        } else if (a == "--defined" && has_value) {
            limits.defined.push_back(args[++i]);
        } else if (a == "--state" && has_value) {
            state = args[++i];
        } else if (a == "--image-limit" && has_value) {
            if (!parse_bytes(args[++i], limits.image_limit))
                return usage("--image-limit takes a byte count");
        } else if (!a.empty() && a[0] == '-') {
            return usage("unknown option or missing value: " + a);
        } else if (object.empty()) {
            object = a;
        } else {
            return usage("one object only");
        }
    }
    if (operations.empty() || object.empty()) return usage("object needs --operations and an OBJECT");
    std::string error;
    if (!lists::read_operations(operations, limits.operations, error)) return input_error(error);
    if (!pending.empty() && !lists::read_names(pending, limits.pending, error))
        return input_error(error);
    if (!state.empty()) {
        std::vector<lists::Row> rows;
        if (!lists::read_table(state, rows, error)) return input_error(error);
        for (const auto& r : rows) {
            StateEntry e;
            e.name = r.key;
            if (r.words.empty() || !parse_bytes(r.words[0], e.bytes))
                return input_error(state + ":" + std::to_string(r.line) + ": needs \"name bytes\"");
            for (std::size_t w = 1; w < r.words.size(); ++w)
                e.what += (w > 1 ? " " : "") + r.words[w];
            limits.state.push_back(e);
        }
    }
    elf::Object o;
    if (!elf::read(object, o, error)) return input_error(error);
    std::cout << object << ":\n";
    const int failures = check_object(o, limits, std::cout, std::cerr);
    if (failures) std::cerr << object << ": " << failures << " check(s) failed\n";
    return failures ? 1 : 0;
}

int run_stack(const std::vector<std::string>& args) {
    std::string operations, pending, indirect;
    std::vector<std::string> files;
    StackLimits limits;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--operations" && has_value) {
            operations = args[++i];
        } else if (a == "--pending" && has_value) {
            pending = args[++i];
        } else if (a == "--indirect" && has_value) {
            indirect = args[++i];
        } else if (a == "--entry" && has_value) {
            const std::string e = args[++i];
            const auto eq = e.find('=');
            StackLimits::Entry entry;
            if (eq == std::string::npos || eq == 0 || !parse_bytes(e.substr(eq + 1), entry.limit))
                return usage("--entry takes NAME=BYTES");
            entry.name = e.substr(0, eq);
            limits.entries.push_back(entry);
        } else if (a == "--require-entries") {
            limits.require_entries = true;
        } else if (!a.empty() && a[0] == '-') {
            return usage("unknown option or missing value: " + a);
        } else {
            files.push_back(a);
        }
    }
    if (operations.empty() || limits.entries.empty() || files.empty())
        return usage("stack needs --operations, at least one --entry and the call graph files");
    std::string error;
    if (!lists::read_operations(operations, limits.operations, error)) return input_error(error);
    if (!pending.empty() && !lists::read_names(pending, limits.pending, error))
        return input_error(error);
    if (!indirect.empty()) {
        std::vector<lists::Row> rows;
        if (!lists::read_table(indirect, rows, error)) return input_error(error);
        for (const auto& r : rows) {
            if (r.words.empty())
                return input_error(indirect + ":" + std::to_string(r.line) +
                                   ": needs \"caller: target...\"");
            limits.indirect.push_back({r.key, r.words, r.line});
        }
    }
    CallGraph graph;
    for (auto f : files) {
        // The compiler writes an object's call graph beside it: x.cpp.o -> x.cpp.ci.
        if (f.size() > 2 && f.compare(f.size() - 2, 2, ".o") == 0) f.replace(f.size() - 2, 2, ".ci");
        if (!graph.read(f, error)) return input_error(error);
    }
    const int failures = check_stack(graph, limits, std::cout, std::cerr);
    if (failures) std::cerr << "stack: " << failures << " check(s) failed\n";
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (args.empty()) return usage("no command");
    const std::string command = args[0];
    args.erase(args.begin());
    if (command == "object") return run_object(args);
    if (command == "stack") return run_stack(args);
    return usage("unknown command: " + command);
}
