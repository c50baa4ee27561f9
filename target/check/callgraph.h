// The call graph the compiler writes with -fcallgraph-info=su (one .ci file per translation
// unit, in VCG form): each function's frame size and the calls it makes, with calls through a
// pointer marked as such. The worst-case stack depth from an entry is the heaviest path.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

struct Function {
    std::string title;    // the compiler's node title: the symbol, "file:symbol" for local ones
    std::string label;    // the first line of its label: the declaration as written
    std::string location; // file:line:column
    std::uint32_t frame = 0;
    enum class Frame { Static, Bounded, Dynamic } kind = Frame::Static;
    std::vector<std::string> calls; // node titles of direct callees
    std::vector<std::string> indirect_calls; // locations of calls through a pointer
};

struct CallGraph {
    std::map<std::string, Function> functions; // the functions defined in the files read
    std::map<std::string, std::string> declared; // title -> label of functions only called

    bool read(const std::string& path, std::string& error);
};

// The names a function answers to in entries and tables: its symbol and its source name.
std::vector<std::string> names_of(const Function& f);

struct IndirectRule {
    std::string caller;               // pattern over the caller's names
    std::vector<std::string> targets; // patterns over the possible callees' names
    int line = 0;
};

struct StackLimits {
    std::vector<std::string> operations; // callees that run on the platform's own stack
    std::vector<std::string> pending;    // plug-in functions whose source has not landed yet
    std::vector<IndirectRule> indirect;
    struct Entry {
        std::string name;
        std::uint32_t limit = 0;
    };
    std::vector<Entry> entries;
    bool require_entries = false; // an entry missing from the graph fails instead of being reported
};

// Prints each entry's depth and deepest path to `out` and each failure to `err`; returns the
// number of failures.
int check_stack(const CallGraph& graph, const StackLimits& limits, std::ostream& out,
                std::ostream& err);
