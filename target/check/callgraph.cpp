#include "callgraph.h"

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <optional>
#include <set>
#include <sstream>

#include "lists.h"

namespace {

// The quoted value after `key` in a VCG line, with its escapes undone ("\n" stays a line break).
std::optional<std::string> field(const std::string& line, const std::string& key) {
    const auto at = line.find(key + ": \"");
    if (at == std::string::npos) return std::nullopt;
    std::string value;
    for (std::size_t i = at + key.size() + 3; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') return value;
        if (c == '\\' && i + 1 < line.size()) {
            const char n = line[++i];
            value.push_back(n == 'n' ? '\n' : n);
        } else {
            value.push_back(c);
        }
    }
    return std::nullopt;
}

std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// "int entry(int)" -> "entry"; "void ns::blit(T*, int) [with T = ...]" -> "ns::blit".
std::string source_name(const std::string& label) {
    std::string s = label;
    const auto with = s.find(" [with ");
    if (with != std::string::npos) s.erase(with);
    auto paren = s.find("operator()");
    paren = paren != std::string::npos ? s.find('(', paren + 10) : s.find('(');
    if (paren != std::string::npos) s.erase(paren);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    // The name is the last word; template arguments may hold spaces, so walk back over <...>.
    int depth = 0;
    std::size_t i = s.size();
    while (i > 0) {
        const char c = s[i - 1];
        if (c == '>') ++depth;
        if (c == '<') --depth;
        if (depth == 0 && (c == ' ' || c == '*' || c == '&')) break;
        --i;
    }
    return s.substr(i);
}

std::string without_file(const std::string& title) {
    const auto colon = title.find(':');
    return colon == std::string::npos ? title : title.substr(colon + 1);
}

bool answers_to(const Function& f, const std::string& pattern) {
    for (const auto& n : names_of(f))
        if (lists::glob(pattern, n)) return true;
    return false;
}

struct Walk {
    Walk(const CallGraph& g, const StackLimits& l, std::ostream& e)
        : graph(g), limits(l), err(e), operations(l.operations.begin(), l.operations.end()),
          pending(l.pending.begin(), l.pending.end()) {}

    const CallGraph& graph;
    const StackLimits& limits;
    std::ostream& err;
    std::set<std::string> operations;
    std::map<std::string, std::uint32_t> depth; // finished functions
    std::map<std::string, std::string> next;    // the callee on the deepest path
    std::vector<std::string> stack;             // the path being walked
    std::set<std::string> reported;             // one message per faulty function
    std::set<std::string> unbounded;            // finished functions whose depth has no bound
    std::set<std::string> pending;              // callees not in the sources yet
    std::map<std::string, std::set<std::string>> missing; // function -> pending callees below it
    bool cycle_found = false;                   // the last visit closed a cycle
    int failures = 0;

    void fail(const std::string& key, const std::string& message) {
        if (reported.insert(key).second) {
            err << "error: " << message << "\n";
            ++failures;
        }
    }

    std::vector<const Function*> indirect_targets(const Function& f) {
        std::vector<const Function*> out;
        bool ruled = false;
        for (const auto& rule : limits.indirect) {
            if (!answers_to(f, rule.caller)) continue;
            ruled = true;
            for (const auto& pattern : rule.targets) {
                // A platform operation runs on the platform's stack, like a direct call of it.
                bool any = std::any_of(operations.begin(), operations.end(),
                                       [&](const std::string& op) { return lists::glob(pattern, op); });
                for (const auto& [title, g] : graph.functions)
                    if (answers_to(g, pattern)) {
                        out.push_back(&g);
                        any = true;
                    }
                if (!any)
                    fail(f.title + "|" + pattern, "the call through a pointer in " + f.label +
                                                      " may reach " + pattern +
                                                      ", which is neither in the call graph nor a platform operation");
            }
        }
        if (!ruled)
            fail(f.title + "|indirect", f.label + " (" + f.location + ") calls through a pointer at " +
                                            f.indirect_calls.front() +
                                            " whose possible targets the indirect-call table does not give");
        return out;
    }

    // Worst-case bytes of stack from entering f; 0 for a function whose depth cannot be known.
    std::uint32_t visit(const Function& f) {
        if (auto d = depth.find(f.title); d != depth.end()) return d->second;
        if (auto on = std::find(stack.begin(), stack.end(), f.title); on != stack.end()) {
            std::string cycle;
            for (auto i = on; i != stack.end(); ++i) cycle += graph.functions.at(*i).label + " -> ";
            fail(f.title + "|recursion", "recursion, whose depth has no bound: " + cycle + f.label);
            cycle_found = true;
            return 0;
        }
        const int before = failures;
        bool bad = false;
        if (f.kind == Function::Frame::Dynamic)
            fail(f.title + "|dynamic", f.label + " (" + f.location +
                                           ") has a frame of dynamic size, whose depth has no bound");
        stack.push_back(f.title);
        std::uint32_t deepest = 0;
        std::string via;
        auto consider = [&](const Function& g) {
            cycle_found = false;
            const std::uint32_t d = visit(g);
            if (cycle_found || unbounded.count(g.title)) bad = true;
            if (auto m = missing.find(g.title); m != missing.end())
                missing[f.title].insert(m->second.begin(), m->second.end());
            cycle_found = false;
            if (d > deepest || via.empty()) {
                deepest = std::max(deepest, d);
                via = g.title;
            }
        };
        for (const auto& callee : f.calls) {
            if (auto g = graph.functions.find(callee); g != graph.functions.end()) {
                consider(g->second);
            } else if (pending.count(callee)) {
                missing[f.title].insert(callee); // its depth is not known until it lands
            } else if (!operations.count(callee)) {
                // A platform operation runs on the platform's own stack; anything else must be
                // code of the module, or the module would not link.
                const auto d = graph.declared.find(callee);
                fail(f.title + "|" + callee,
                     f.label + " calls " + (d != graph.declared.end() ? d->second : callee) +
                         ", which is neither in the call graph nor a platform operation");
            }
        }
        if (!f.indirect_calls.empty())
            for (const Function* g : indirect_targets(f)) consider(*g);
        stack.pop_back();
        if (bad || failures != before) unbounded.insert(f.title);
        if (!via.empty()) next[f.title] = via;
        return depth[f.title] = f.frame + deepest;
    }
};

} // namespace

std::vector<std::string> names_of(const Function& f) {
    std::vector<std::string> out{without_file(f.title)};
    const std::string src = source_name(f.label);
    if (!src.empty()) {
        out.push_back(src);
        const auto scope = src.rfind("::");
        if (scope != std::string::npos) out.push_back(src.substr(scope + 2));
    }
    return out;
}

bool CallGraph::read(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot be opened";
        return false;
    }
    std::string line;
    int number = 0;
    std::map<std::string, Function> here;
    std::vector<std::pair<std::string, std::string>> edges; // caller, callee
    std::map<std::string, std::string> edge_location;
    while (std::getline(in, line)) {
        ++number;
        const std::string where = path + ":" + std::to_string(number);
        if (line.rfind("node:", 0) == 0) {
            const auto title = field(line, "title"), label = field(line, "label");
            if (!title || !label) {
                error = where + ": node without title or label";
                return false;
            }
            const auto parts = split_lines(*label);
            if (parts.size() < 3) { // declared only: no body, no frame
                declared.emplace(*title, parts.empty() ? *title : parts[0]);
                continue;
            }
            Function f;
            f.title = *title;
            f.label = parts[0];
            f.location = parts[1];
            std::stringstream size(parts[2]);
            std::string bytes, kind;
            if (!(size >> f.frame >> bytes >> kind) || bytes != "bytes") {
                error = where + ": frame size not understood: " + parts[2];
                return false;
            }
            if (kind == "(dynamic)")
                f.kind = Function::Frame::Dynamic;
            else if (kind == "(dynamic,bounded)")
                f.kind = Function::Frame::Bounded;
            else if (kind != "(static)") {
                error = where + ": frame kind not understood: " + kind;
                return false;
            }
            here[f.title] = f;
        } else if (line.rfind("edge:", 0) == 0) {
            const auto from = field(line, "sourcename"), to = field(line, "targetname");
            if (!from || !to) {
                error = where + ": edge without source or target";
                return false;
            }
            edges.emplace_back(*from, *to);
            edge_location[*from + "|" + *to] = field(line, "label").value_or(path);
        }
    }
    for (const auto& [from, to] : edges) {
        auto caller = here.find(from);
        if (caller == here.end()) {
            error = path + ": a call from " + from + ", which the file does not define";
            return false;
        }
        if (to == "__indirect_call")
            caller->second.indirect_calls.push_back(edge_location[from + "|" + to]);
        else if (std::find(caller->second.calls.begin(), caller->second.calls.end(), to) ==
                 caller->second.calls.end())
            caller->second.calls.push_back(to);
    }
    for (auto& [title, f] : here) {
        auto [it, fresh] = functions.emplace(title, f);
        if (!fresh && f.frame > it->second.frame) it->second = f; // keep the bigger copy
    }
    return true;
}

int check_stack(const CallGraph& graph, const StackLimits& limits, std::ostream& out,
                std::ostream& err) {
    Walk walk(graph, limits, err);
    for (const auto& entry : limits.entries) {
        std::vector<const Function*> found;
        for (const auto& [title, f] : graph.functions)
            if (answers_to(f, entry.name)) found.push_back(&f);
        if (found.empty()) {
            if (limits.require_entries) {
                err << "error: entry " << entry.name << " is not in the call graph\n";
                ++walk.failures;
            } else {
                out << "stack from " << entry.name << ": ABSENT, not in the plug-in's sources yet; "
                    << "not checked (limit " << entry.limit << " bytes)\n";
            }
            continue;
        }
        if (found.size() > 1) {
            err << "error: entry " << entry.name << " names " << found.size() << " functions\n";
            ++walk.failures;
            continue;
        }
        const Function& f = *found.front();
        const std::uint32_t depth = walk.visit(f);
        if (walk.unbounded.count(f.title)) {
            err << "error: the stack depth from " << entry.name << " cannot be bounded\n";
            continue;
        }
        out << "stack from " << entry.name << ": ";
        if (auto m = walk.missing.find(f.title); m != walk.missing.end()) {
            out << "at least " << depth << " bytes of " << entry.limit
                << " (INCOMPLETE: not in the sources yet:";
            for (const auto& name : m->second) out << " " << name;
            out << "); deepest known path:\n";
        } else {
            out << depth << " bytes of " << entry.limit << "; deepest path:\n";
        }
        for (std::string t = f.title;;) {
            const Function& g = graph.functions.at(t);
            out << "  " << std::setw(6) << g.frame << "  " << g.label << "  " << g.location << "\n";
            auto n = walk.next.find(t);
            if (n == walk.next.end()) break;
            t = n->second;
        }
        if (depth > entry.limit) {
            err << "error: the stack from " << entry.name << " can reach " << depth
                << " bytes, over its limit of " << entry.limit << "\n";
            ++walk.failures;
        }
    }
    return walk.failures;
}
