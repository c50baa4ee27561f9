#include "tools/cli/cli.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "sim/words/near.h"
#include "sim/words/quote.h"

namespace cli {

namespace {

constexpr std::size_t kWidth = 92;        // the help's lines, the usage line's included
constexpr std::size_t kOptionColumn = 26; // where an option's description starts at most

// Words of `text` filled into lines of at most `width` columns, the first after `first`, the
// others after `rest` (both counted in the width).
std::string fill(const std::string& text, const std::string& first, const std::string& rest,
                 std::size_t width = kWidth) {
    std::istringstream words(text);
    std::string out = first, word;
    std::size_t column = first.size();
    bool line_empty = true;
    while (words >> word) {
        if (!line_empty && column + 1 + word.size() > width) {
            out += "\n" + rest;
            column = rest.size();
            line_empty = true;
        }
        if (!line_empty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        line_empty = false;
    }
    return out + "\n";
}

// A description's paragraphs, apart by empty lines: each filled, but for one that holds a line
// break of its own (a table), which is kept as it is.
std::string paragraphs(const std::string& text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\n\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string p = text.substr(at, end - at);
        if (!out.empty()) out += "\n";
        out += p.find('\n') != std::string::npos ? p + (p.back() == '\n' ? "" : "\n") : fill(p, "", "");
        at = end + 2;
    }
    return out;
}

bool is_meta(const CLI::Option* o) {
    return o->check_lname("help") || o->check_lname("version");
}

// An option of the program's own use, which the help does not show (CLI11's empty group).
bool hidden(const CLI::Option* o) { return o->get_group().empty(); }

// An option as the usage line and the option list show it: "--trace FILE", "--raw".
std::string shown(const CLI::Option* o) {
    if (o->get_positional() && !o->nonpositional()) {
        std::string s = o->get_name(true);
        if (o->get_expected_max() > 1 || o->get_expected_min() < 0) s += "...";
        return s;
    }
    std::string s = o->get_name();
    if (!o->get_option_text().empty()) s += " " + o->get_option_text();
    return s;
}

bool repeats(const CLI::Option* o) {
    return !o->get_positional() && o->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll;
}

// The name before the first ": " or " " of a CLI11 message, which its errors start with.
std::string leading_name(const std::string& message) {
    const std::size_t end = message.find_first_of(": ");
    return message.substr(0, end);
}

std::string lowered_first(std::string s) {
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

} // namespace

const char* version() { return QM_VERSION; }

Command::Command(std::string program, std::string about)
    : program_(std::move(program)), about_(std::move(about)), app_(about_, program_) {
    // Unknown arguments are told in this program's words once the known ones are read.
    app_.allow_extras();
    app_.set_help_flag("-h,--help", "print this help and exit");
    const std::string first_word = program_.substr(0, program_.find(' '));
    app_.set_version_flag("--version", first_word + " " + version(), "print the version and exit");
}

void Command::either(CLI::Option* a, CLI::Option* b) {
    a->excludes(b);
    pairs_.push_back({a, b, false});
}

void Command::one_of(CLI::Option* a, CLI::Option* b) {
    a->excludes(b);
    pairs_.push_back({a, b, true});
}

std::optional<int> Command::parse(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = argc - 1; i >= 1; --i) args.emplace_back(argv[i]); // CLI11 takes them reversed
    try {
        app_.parse(args);
    } catch (const CLI::CallForHelp&) {
        std::fputs(help().c_str(), stdout);
        return kDone;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return kDone;
    } catch (const CLI::ParseError& e) {
        // An unknown option is the first thing wrong, though CLI11 finds a missing argument
        // first.
        if (std::optional<std::string> extra = extra_argument()) return usage_error(*extra);
        return usage_error(message_of(e));
    }
    if (std::optional<std::string> extra = extra_argument()) return usage_error(*extra);
    for (const Pair& p : pairs_)
        if (p.required && p.a->count() == 0 && p.b->count() == 0)
            return usage_error("give " + shown(p.a) + " or " + shown(p.b));
    return std::nullopt;
}

std::optional<std::string> Command::extra_argument() const {
    for (const std::string& a : app_.remaining()) {
        if (a == "--") continue;
        if (a.size() > 1 && a[0] == '-') return "unknown option " + sim::quoted(a);
        const std::vector<const CLI::Option*> positionals =
            app_.get_options([](const CLI::Option* o) { return o->get_positional(); });
        if (positionals.size() == 1 && positionals[0]->get_expected_max() == 1)
            return "one " + positionals[0]->get_name(true) + " only";
        return "unexpected argument " + sim::quoted(a);
    }
    return std::nullopt;
}

// CLI11's messages in this program's words, each naming the option as the help shows it.
std::string Command::message_of(const CLI::ParseError& e) const {
    const std::string message = e.what();
    const std::string name = leading_name(message);
    const CLI::Option* o = app_.get_option_no_throw(name);
    if (o == nullptr) return lowered_first(message);
    const std::string value = o->get_option_text();
    if (dynamic_cast<const CLI::RequiredError*>(&e)) {
        if (o->get_positional() && !o->nonpositional()) return "no " + o->get_name(true) + " given";
        return shown(o) + " is required";
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        if (message.find(" missing") != std::string::npos) return "missing " + value + " after " + name;
        if (message.find("At Most") != std::string::npos && o->get_expected_max() <= 1)
            return name + " given twice";
        return name + " takes " + value;
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&e)) {
        const std::size_t at = message.find(" excludes ");
        const CLI::Option* other = app_.get_option_no_throw(message.substr(at + 10));
        return "give " + shown(o) + " or " + (other ? shown(other) : message.substr(at + 10)) + ", not both";
    }
    if (dynamic_cast<const CLI::ValidationError*>(&e) && message.compare(name.size(), 2, ": ") == 0)
        return name + " " + message.substr(name.size() + 2);
    return lowered_first(message);
}

int Command::usage_error(const std::string& what) const {
    std::fprintf(stderr, "%s: %s\ntry '%s --help'\n", program_.c_str(), what.c_str(), program_.c_str());
    return kUsage;
}

int Command::failed(const std::string& what) const {
    std::fprintf(stderr, "%s: %s\n", program_.c_str(), what.c_str());
    return kFailed;
}

std::string Command::usage() const {
    std::vector<std::string> items;
    for (const CLI::Option* o : app_.get_options([](const CLI::Option* x) { return x->get_positional() && !x->nonpositional(); }))
        items.push_back(o->get_required() ? shown(o) : "[" + shown(o) + "]");
    for (const CLI::Option* o : app_.get_options()) {
        if (!o->nonpositional() || is_meta(o) || hidden(o)) continue;
        auto pair = std::find_if(pairs_.begin(), pairs_.end(),
                                 [&](const Pair& p) { return p.a == o || p.b == o; });
        if (pair != pairs_.end()) {
            if (pair->b == o) continue; // shown with the first of the two
            const std::string both = shown(pair->a) + " | " + shown(pair->b);
            items.push_back(pair->required ? "(" + both + ")" : "[" + both + "]");
            continue;
        }
        std::string item = o->get_required() ? shown(o) : "[" + shown(o) + "]";
        if (repeats(o)) item += "...";
        items.push_back(item);
    }
    // An item is never split: its spaces are marks until the lines are filled.
    std::string joined;
    for (std::string item : items) {
        std::replace(item.begin(), item.end(), ' ', '\x01');
        joined += item + " ";
    }
    const std::string first = "usage: " + program_ + " ";
    std::string out = fill(joined, first, std::string(first.size(), ' '));
    std::replace(out.begin(), out.end(), '\x01', ' ');
    return out;
}

std::string Command::help() const {
    std::string out = usage() + "\n" + paragraphs(about_);

    // The command's own options first, then --help and --version.
    std::vector<const CLI::Option*> options =
        app_.get_options([](const CLI::Option* o) { return o->nonpositional() && !hidden(o); });
    std::stable_partition(options.begin(), options.end(), [](const CLI::Option* o) { return !is_meta(o); });
    auto listed = [](const CLI::Option* o) { return "  " + (o->check_lname("help") ? std::string("-h, --help") : shown(o)); };
    std::size_t column = 0;
    for (const CLI::Option* o : options) column = std::max(column, listed(o).size() + 2);
    column = std::min(column, kOptionColumn);
    out += "\n";
    for (const CLI::Option* o : options) {
        std::string name = listed(o);
        if (name.size() + 2 > column) {
            out += name + "\n";
            name.clear();
        }
        name.resize(column, ' ');
        out += fill(o->get_description(), name, std::string(column, ' '));
    }
    out += "\n" + fill("Exit status: 0 done; 1 " + (failure_.empty() ? std::string("the work failed") : failure_) +
                           "; 2 bad usage.",
                       "", "");
    return out;
}

// ---- values ---------------------------------------------------------------------------------

bool parse_number(const std::string& text, std::int64_t min, std::int64_t max, std::int64_t& value) {
    const char* p = text.c_str();
    bool negative = false;
    if (*p == '-' && min < 0) {
        negative = true;
        ++p;
    }
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    if (*p == '\0') return false;
    std::uint64_t magnitude = 0;
    for (; *p != '\0'; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9') digit = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
        else return false;
        magnitude = magnitude * base + digit;
        if (magnitude > (std::uint64_t{1} << 40)) return false; // far beyond any parameter
    }
    const std::int64_t v = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    if (v < min || v > max) return false;
    value = v;
    return true;
}

CLI::Validator number_range(std::int64_t min, std::int64_t max) {
    return CLI::Validator(
        [min, max](std::string& text) {
            std::int64_t v = 0;
            if (!parse_number(text, min, max, v))
                return "takes " + std::to_string(min) + " to " + std::to_string(max) + ", not '" + text + "'";
            text = std::to_string(v);
            return std::string();
        },
        "", "");
}

namespace {
CLI::Validator not_empty(const std::string& placeholder) {
    return CLI::Validator(
        [placeholder](std::string& text) { return text.empty() ? "takes a " + placeholder + ", not ''" : std::string(); },
        "", "");
}
} // namespace

CLI::Option* path(CLI::App& app, const std::string& name, std::string& into, const std::string& description,
                  const std::string& placeholder) {
    return app.add_option(name, into, description)->option_text(placeholder)->check(not_empty(placeholder));
}

CLI::Option* path(CLI::App& app, const std::string& name, std::optional<std::string>& into,
                  const std::string& description, const std::string& placeholder) {
    return app.add_option(name, into, description)->option_text(placeholder)->check(not_empty(placeholder));
}

CLI::Option* repeated(CLI::App& app, const std::string& name, std::vector<std::string>& into,
                      const std::string& description, const std::string& placeholder) {
    return app.add_option(name, into, description)
        ->option_text(placeholder)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// ---- programs of several commands -----------------------------------------------------------

int dispatch(const char* program, const std::string& about, const std::vector<Subcommand>& commands, int argc,
             char** argv) {
    const std::string name = program;
    auto help = [&] {
        std::string out = "usage: " + name + " COMMAND [ARGS...]\n       " + name + " help COMMAND\n       " + name +
                          " --version\n\n" + paragraphs(about) + "\ncommands:\n";
        std::size_t column = 0;
        for (const Subcommand& c : commands) column = std::max(column, std::strlen(c.name) + 4);
        for (const Subcommand& c : commands) {
            std::string first = "  " + std::string(c.name);
            first.resize(column, ' ');
            out += fill(c.summary, first, std::string(column, ' '));
        }
        out += "\n'" + name + " COMMAND --help' tells more of one command.\n";
        out += "Exit status: 0 done; 1 the work failed; 2 bad usage.\n";
        return out;
    };
    auto usage_error = [&](const std::string& what) {
        std::fprintf(stderr, "%s: %s\ntry '%s --help'\n", program, what.c_str(), program);
        return kUsage;
    };
    auto find = [&](const std::string& command) -> const Subcommand* {
        for (const Subcommand& c : commands)
            if (command == c.name) return &c;
        return nullptr;
    };
    auto unknown = [&](const std::string& command) {
        std::vector<std::string_view> names;
        for (const Subcommand& c : commands) names.push_back(c.name);
        return usage_error("unknown command " + sim::quoted(command) + sim::did_you_mean(command, names));
    };

    if (argc < 2) return usage_error("no COMMAND given");
    const std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        std::fputs(help().c_str(), stdout);
        return kDone;
    }
    if (first == "--version") {
        std::printf("%s %s\n", program, version());
        return kDone;
    }
    if (first == "help") {
        if (argc == 2) {
            std::fputs(help().c_str(), stdout);
            return kDone;
        }
        if (argc > 3) return usage_error("help tells of one COMMAND");
        const Subcommand* c = find(argv[2]);
        if (!c) return unknown(argv[2]);
        char help_flag[] = "--help";
        char* args[] = {argv[2], help_flag, nullptr};
        return c->run(2, args);
    }
    if (first.size() > 1 && first[0] == '-') return usage_error("unknown option " + sim::quoted(first));
    if (const Subcommand* c = find(first)) return c->run(argc - 1, argv + 1);
    return unknown(first);
}

} // namespace cli
