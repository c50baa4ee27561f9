// The scenario parser. One directive a line; every line is checked in full before the
// scenario is accepted, so a scenario either runs as written or not at all.
#include "sim/scenario/scenario.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/operations.h"
#include "platform/platform.h"
#include "platform/records.h"
#include "sim/files/names.h"
#include "sim/files/read.h"
#include "sim/words/case.h"
#include "sim/words/near.h"
#include "sim/words/quote.h"

namespace sim {
namespace {

static_assert(ScenarioConfigSize == sizeof(ExtensionConfig));

// What a failing operation hands back, by its declared result type: a value can be chosen, a
// null pointer or nothing cannot.
enum class ResultKind { value, pointer, none };

template <class F>
struct ResultOf;
template <class R, class... A>
struct ResultOf<R(A...)> {
    static constexpr ResultKind kind = std::is_void_v<R>      ? ResultKind::none
                                       : std::is_pointer_v<R> ? ResultKind::pointer
                                                              : ResultKind::value;
    static constexpr std::size_t arguments = sizeof...(A);
};

struct Operation {
    std::string_view name;
    ResultKind result;
    std::size_t arguments;
};
#define QM_SCENARIO_OPERATION(library, flags, name, nid) \
    {#name, ResultOf<decltype(name)>::kind, ResultOf<decltype(name)>::arguments},
constexpr Operation Operations[] = {QM_PLATFORM_OPERATIONS(QM_SCENARIO_OPERATION)};
#undef QM_SCENARIO_OPERATION

constexpr std::string_view StickPrefix = "ms0:/";
constexpr std::size_t LabelMax = 32;
constexpr ScenarioTime DefaultPress = 100000;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Thrown from deep inside a line's parse and turned into the NAME:LINE message at the top;
// `line` 0 means the line being parsed.
struct ParseError {
    std::string what;
    int line = 0;
};

[[noreturn]] void fail_at(std::string what, int line = 0) {
    throw ParseError{std::move(what), line};
}

// Digits in `base`; false when there are none or a character is not one. A number too large
// for 64 bits sets `overflow`.
bool parse_digits(std::string_view s, unsigned base, std::uint64_t& out, bool& overflow) {
    if (s.empty()) return false;
    std::uint64_t v = 0;
    overflow = false;
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / base) overflow = true;
        else v = v * base + d;
    }
    out = v;
    return true;
}

// A value: decimal or 0x hex, at most `max`.
std::uint64_t parse_value(std::string_view word, std::uint64_t max, std::string_view what) {
    std::uint64_t v = 0;
    bool overflow = false;
    bool ok = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')
                  ? parse_digits(word.substr(2), 16, v, overflow)
                  : parse_digits(word, 10, v, overflow);
    if (!ok) fail_at("bad " + std::string(what) + " " + quoted(word) + ": decimal or 0x hex");
    if (overflow || v > max)
        fail_at(std::string(what) + " " + std::string(word) + " is out of range (0 to " +
                std::to_string(max) + ")");
    return v;
}

// A time: an integer with us, ms or s.
ScenarioTime parse_time(std::string_view word) {
    std::uint64_t scale = 0;
    std::string_view digits;
    if (word.size() > 2 && word.substr(word.size() - 2) == "us") {
        scale = 1;
        digits = word.substr(0, word.size() - 2);
    } else if (word.size() > 2 && word.substr(word.size() - 2) == "ms") {
        scale = 1000;
        digits = word.substr(0, word.size() - 2);
    } else if (word.size() > 1 && word.back() == 's') {
        scale = 1000000;
        digits = word.substr(0, word.size() - 1);
    }
    std::uint64_t v = 0;
    bool overflow = false;
    if (scale == 0 || !parse_digits(digits, 10, v, overflow))
        fail_at("bad time " + quoted(word) + ": an integer with us, ms or s");
    if (overflow || v > ScenarioTimeMax / scale)
        fail_at("time " + std::string(word) + " lies past the largest, " + scenario_time_text(ScenarioTimeMax) +
                " (the clock's 32-bit seconds)");
    return v * scale;
}

// The first of the '/'-separated names that would not name an entry below where the names
// start: an empty one, "." or "..".
std::optional<std::string_view> first_bad_name(std::string_view names) {
    while (true) {
        std::size_t slash = names.find('/');
        std::string_view name = names.substr(0, slash);
        if (name.empty() || name == "." || name == "..") return name;
        if (slash == std::string_view::npos) return std::nullopt;
        names.remove_prefix(slash + 1);
    }
}

// A path on the memory stick: "ms0:/" then names that stay inside the stick. One trailing
// '/' is dropped where `trailing_slash` allows it.
std::string parse_stick_path(std::string_view word, bool trailing_slash = false) {
    if (word.substr(0, StickPrefix.size()) != StickPrefix)
        fail_at(quoted(word) + " is not a memory stick path (ms0:/...)");
    std::string_view rest = word.substr(StickPrefix.size());
    if (trailing_slash && !rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.empty()) fail_at("path " + quoted(word) + " names the stick's root");
    if (std::optional<std::string_view> bad = first_bad_name(rest)) {
        if (bad->empty()) fail_at("path " + quoted(word) + " has an empty name");
        fail_at("path " + quoted(word) + " has a " + quoted(*bad) + " component");
    }
    return std::string(StickPrefix) + std::string(rest);
}

// The shot's file name, which must stay inside the shots directory.
std::string parse_shot_name(std::string_view word) {
    if (word.front() == '/' || first_bad_name(word))
        fail_at("shot file " + quoted(word) +
                " must be a relative name without '.', '..' or empty names");
    // As every file written: its name says what it holds.
    if (what_name_says(std::string(word)) != NameSays::picture)
        fail_at("shot file " + quoted(word) + " is a PNG picture: its name must end in .png");
    return std::string(word);
}

// The text of `ini` and `path`, with \n \r \t \\ \xHH replaced.
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 1 == text.size()) fail_at("text ends in a lone '\\'");
        char e = text[i + 1];
        std::uint64_t hex = 0;
        bool overflow = false;
        if (e == 'n') out.push_back('\n');
        else if (e == 'r') out.push_back('\r');
        else if (e == 't') out.push_back('\t');
        else if (e == '\\') out.push_back('\\');
        else if (e == 'x' && i + 4 <= text.size() &&
                 parse_digits(text.substr(i + 2, 2), 16, hex, overflow)) {
            out.push_back(static_cast<char>(hex));
            i += 2;
        } else {
            std::string_view shown = text.substr(i, e == 'x' ? 4 : 2);
            // The escape as it was written: its backslash one, what follows it quoted.
            fail_at("bad escape '\\" + printable(shown.substr(1)) + "' (known: \\n \\r \\t \\\\ \\xHH)");
        }
        ++i;
    }
    return out;
}

std::uint32_t parse_button(std::string_view word) {
    for (const ScenarioButtonName& b : ScenarioButtonNames)
        if (same_ignoring_case(word, b.name) || same_ignoring_case(word, b.platform_name)) return b.mask;
    if (same_ignoring_case(word, "DISC") || same_ignoring_case(word, "PSP_CTRL_DISC"))
        fail_at(quoted(word) + " is not a button: the disc changes with 'disc yes|no'");
    std::vector<std::string_view> names;
    for (const ScenarioButtonName& b : ScenarioButtonNames) {
        names.push_back(b.name);
        names.push_back(b.platform_name);
    }
    fail_at("unknown button " + quoted(word) + did_you_mean(ascii_upper(word), names));
}

const Operation& parse_operation(std::string_view word) {
    for (const Operation& op : Operations)
        if (op.name == word) return op;
    std::vector<std::string_view> names;
    for (const Operation& op : Operations) names.push_back(op.name);
    fail_at("unknown operation " + quoted(word) + did_you_mean(word, names));
}

bool parse_yes_no(std::string_view word, std::string_view directive) {
    if (word == "yes") return true;
    if (word == "no") return false;
    fail_at(std::string(directive) + " takes yes or no, not " + quoted(word));
}

// One directive's words, read left to right.
struct Words {
    std::vector<std::string_view> words;
    std::size_t next = 0;
    std::string_view usage;

    bool more() const { return next < words.size(); }
    std::string_view peek() const { return words[next]; }
    std::string_view take() {
        if (!more()) too_few();
        return words[next++];
    }
    [[noreturn]] void too_few() const {
        fail_at("too few arguments; usage: " + std::string(usage));
    }
    [[noreturn]] void unexpected(std::string_view word) const {
        fail_at("unexpected " + quoted(word) + "; usage: " + std::string(usage));
    }
    void done() const {
        if (more()) unexpected(words[next]);
    }
};

// Splits a line into words at blanks; a word that starts with '#' starts a comment.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i == line.size() || line[i] == '#') break;
        std::size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The rest of the line after the directive's word, without the blanks around it.
std::string_view rest_text(std::string_view line, std::string_view directive) {
    std::size_t i = line.find(directive) + directive.size();
    while (i < line.size() && is_blank(line[i])) ++i;
    std::size_t end = line.size();
    while (end > i && is_blank(line[end - 1])) --end;
    return line.substr(i, end - i);
}

class Parser {
public:
    explicit Parser(Scenario& s) : s_(s) {}

    // The line a message without a line of its own is about.
    int current_line() const { return line_; }

    void line(std::string_view text, int number) {
        line_ = number;
        if (text.find('\0') != std::string_view::npos) fail_at("line holds a NUL byte");
        // A CR ends a line only before its LF; anywhere else it would not be read back as
        // written (a text's CR is written \r).
        if (text.find('\r') != std::string_view::npos)
            fail_at("line holds a CR byte that does not end it (a text writes one \\r)");
        std::vector<std::string_view> words = split_words(text);
        if (words.empty()) return;
        std::string_view d = words[0];
        // The two text directives take the rest of the line as it stands, '#' included.
        if (d == "ini") {
            once(ini_line_, "ini");
            s_.ini = unescape(rest_text(text, d));
            s_.ini_line = line_;
            return;
        }
        if (d == "path") {
            once(path_line_, "path");
            std::string p = unescape(rest_text(text, d));
            if (p.find('\0') != std::string::npos) fail_at("path text holds a NUL byte");
            s_.path = std::move(p);
            return;
        }
        Words w{std::move(words), 1, {}};
        if (d == "at") return event(w);
        if (d == "file") return file(w);
        if (d == "dir") {
            w.usage = "dir PATH";
            std::string p = parse_stick_path(w.take(), true);
            w.done();
            add_entry(p, EntryKind::dir);
            s_.dirs.push_back({p, line_});
            return;
        }
        if (d == "link") {
            w.usage = "link PATH";
            std::string p = parse_stick_path(w.take());
            w.done();
            add_entry(p, EntryKind::link);
            s_.links.push_back({p, line_});
            return;
        }
        if (d == "module") {
            w.usage = "module PATH|none [prx FILE]";
            once(module_line_, "module");
            std::string_view m = w.take();
            if (w.more()) {
                if (w.take() != "prx") fail_at("after the module's path only 'prx FILE' may follow");
                std::string_view file = w.take();
                if (file.empty()) fail_at("prx needs a FILE");
                s_.prx = std::string(file);
            }
            w.done();
            if (m == "none") s_.module.reset();
            else s_.module = parse_stick_path(m);
            s_.module_line = line_;
            return;
        }
        if (d == "config") return config(w);
        if (d == "expect") {
            s_.expects.push_back(expect(w));
            return;
        }
        if (d == "mount") {
            w.usage = "mount PATH";
            once(mount_line_, "mount");
            s_.mount = parse_stick_path(w.take());
            w.done();
            return;
        }
        if (d == "format") {
            w.usage = "format N";
            once(format_line_, "format");
            s_.format = static_cast<std::uint32_t>(parse_value(w.take(), 3, "format"));
            w.done();
            return;
        }
        if (d == "display") {
            w.usage = "display none";
            once(display_line_, "display");
            std::string_view v = w.take();
            w.done();
            if (v != "none") fail_at("display takes only 'none', not " + quoted(v));
            s_.display = false;
            return;
        }
        if (d == "clock") return u32(w, "clock N", clock_line_, "clock", s_.clock);
        if (d == "alarm") return u32(w, "alarm N", alarm_line_, "alarm", s_.alarm);
        if (d == "game") {
            u32(w, "game N", game_line_, "game", s_.game);
            if (s_.game > ScenarioThreadsMax)
                fail_at("game " + std::to_string(s_.game) + " is more than the " +
                        std::to_string(ScenarioThreadsMax) + " threads the simulator starts");
            return;
        }
        if (d == "disc") {
            w.usage = "disc yes|no";
            once(disc_line_, "disc");
            s_.disc = parse_yes_no(w.take(), "disc");
            w.done();
            return;
        }
        if (d == "fail") {
            w.usage = "fail OPERATION [VALUE] [call N]";
            s_.fails.push_back(fail(w));
            return;
        }
        if (d == "end") {
            w.usage = "end TIME";
            once(end_line_, "end");
            s_.end = parse_time(w.take());
            w.done();
            return;
        }
        fail_at("unknown directive " + quoted(d) +
                did_you_mean(d, {"ini", "path", "at", "file", "dir", "link", "module", "config", "expect", "mount",
                                 "format", "display", "clock", "alarm", "game", "disc", "fail", "end"}));
    }

    // Checks that need the whole file.
    void finish(int last_line) {
        line_ = last_line;
        if (end_line_ == 0) fail_at("missing 'end TIME'");
        // The spawn that would start a thread past the most, counted after the game's.
        if (s_.game + spawn_lines_.size() > ScenarioThreadsMax)
            fail_at("this spawn starts thread " + std::to_string(ScenarioThreadsMax + 1) +
                        " of the game's and the spawned ones, more than the " +
                        std::to_string(ScenarioThreadsMax) + " the simulator starts",
                    spawn_lines_[ScenarioThreadsMax - s_.game]);
        // Still in file order here, so the first event too late is the one reported.
        for (std::size_t i = 0; i < s_.timeline.size(); ++i) {
            const ScenarioEvent& e = s_.timeline[i];
            if (e.time <= s_.end) continue;
            std::string what = press_releases_.count(i) != 0 ? "the release of this press at "
                                                             : "event at ";
            fail_at(what + scenario_time_text(e.time) + " comes after the end at " +
                        scenario_time_text(s_.end),
                    e.line);
        }
        if (s_.ini) {
            if (!s_.module)
                fail_at("ini has no module directory to live in: module is none on line " +
                            std::to_string(module_line_),
                        ini_line_);
            // The ini file is an entry of the stick like the declared ones.
            std::string dir = s_.module->substr(0, s_.module->rfind('/'));
            line_ = ini_line_;
            add_entry(dir + "/quillomaret.ini", EntryKind::ini);
        }
        std::stable_sort(s_.timeline.begin(), s_.timeline.end(),
                         [](const ScenarioEvent& a, const ScenarioEvent& b) {
                             return a.time < b.time;
                         });
    }

private:
    enum class EntryKind { file, dir, link, ini };
    // A name of the stick's tree, in lower case (the stick's names ignore ASCII case): an entry
    // declared at `line`, or 0 for a directory only implied, and the line of the first entry
    // declared inside it.
    struct EntryNode {
        EntryKind kind = EntryKind::dir;
        int line = 0;
        int first_inside = 0;
        std::unordered_map<std::string, std::unique_ptr<EntryNode>> children;
    };

    static const char* kind_name(EntryKind k) {
        switch (k) {
        case EntryKind::file: return "file";
        case EntryKind::dir: return "directory";
        case EntryKind::link: return "link";
        case EntryKind::ini: return "ini file";
        }
        return "";
    }

    // A stick entry may be declared once, and only directories (named or implied) hold others.
    // The entries are a tree of their names in lower case, so that each check walks the new
    // path's names once, however many entries there are.
    void add_entry(const std::string& path, EntryKind kind) {
        const std::string key = ascii_lower(path);
        EntryNode* node = &entries_;
        std::size_t from = 0;
        for (;;) {
            const std::size_t slash = key.find('/', from);
            const std::string name = key.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            std::unique_ptr<EntryNode>& child = node->children[name];
            if (!child) child = std::make_unique<EntryNode>();
            if (node->first_inside == 0) node->first_inside = line_;
            node = child.get();
            if (slash == std::string::npos) break;
            if (node->line != 0 && node->kind != EntryKind::dir)
                fail_at(quoted(path) + " lies inside the " + kind_name(node->kind) + " of line " +
                        std::to_string(node->line));
            from = slash + 1;
        }
        if (node->line != 0)
            fail_at(quoted(path) + " is already declared on line " + std::to_string(node->line));
        if (node->first_inside != 0 && kind != EntryKind::dir)
            fail_at(quoted(path) + " cannot be " + (kind == EntryKind::ini ? "an " : "a ") + kind_name(kind) +
                    ": line " + std::to_string(node->first_inside) + " puts an entry inside it");
        node->kind = kind;
        node->line = line_;
    }

    void once(int& seen, std::string_view directive) {
        if (seen != 0)
            fail_at(quoted(directive) + " is already given on line " + std::to_string(seen));
        seen = line_;
    }

    void u32(Words& w, std::string_view usage, int& seen, std::string_view directive,
             std::uint32_t& field) {
        w.usage = usage;
        once(seen, directive);
        field = static_cast<std::uint32_t>(
            parse_value(w.take(), std::numeric_limits<std::uint32_t>::max(), directive));
        w.done();
    }

    void file(Words& w) {
        w.usage = "file PATH [label LABEL] [size BYTES]";
        ScenarioFile f;
        f.path = parse_stick_path(w.take());
        f.line = line_;
        while (w.more()) {
            std::string_view option = w.take();
            if (option == "label") {
                if (f.label) fail_at("'label' is given twice");
                std::string_view label = w.take();
                if (label.size() > LabelMax)
                    fail_at("label " + quoted(label) + " is longer than 32 characters");
                for (char c : label)
                    if (c < 0x21 || c > 0x7E)
                        fail_at("label " + quoted(label) +
                                " holds a character outside printable ASCII");
                f.label = std::string(label);
            } else if (option == "size") {
                if (f.size) fail_at("'size' is given twice");
                f.size = parse_value(w.take(), std::numeric_limits<std::int64_t>::max(), "size");
            } else {
                w.unexpected(option);
            }
        }
        if (f.label && f.size && *f.size < ScenarioImageMinSize)
            fail_at("size " + std::to_string(*f.size) + " is smaller than an image (" +
                    std::to_string(ScenarioImageMinSize) + " bytes)");
        add_entry(f.path, EntryKind::file);
        s_.files.push_back(std::move(f));
    }

    void config(Words& w) {
        w.usage = "config OFFSET WIDTH VALUE";
        std::uint64_t offset = parse_value(w.take(), ScenarioConfigSize - 1, "config offset");
        std::string_view width_word = w.take();
        std::uint64_t width = parse_value(width_word, 32, "config width");
        if (width != 8 && width != 16 && width != 32)
            fail_at("config width " + std::string(width_word) + " is not 8, 16 or 32");
        if (offset + width / 8 > ScenarioConfigSize)
            fail_at("config field of " + std::to_string(width / 8) + " bytes at " +
                    std::to_string(offset) + " ends past the record's " +
                    std::to_string(ScenarioConfigSize) + " bytes");
        std::string_view value_word = w.take();
        std::uint64_t value =
            parse_value(value_word, std::numeric_limits<std::uint64_t>::max(), "config value");
        if (value >> width != 0)
            fail_at("config value " + std::string(value_word) + " does not fit " +
                    std::to_string(width) + " bits");
        w.done();
        for (std::uint64_t i = 0; i < width / 8; ++i)
            s_.config[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }

    ScenarioFail fail(Words& w) {
        ScenarioFail f;
        f.line = line_;
        const Operation& op = parse_operation(w.take());
        f.operation = std::string(op.name);
        // An operation that returns a pointer returns null by default, or VALUE as the address.
        if (op.result == ResultKind::pointer) f.value = 0;
        if (w.more() && w.peek() != "call") {
            std::string_view v = w.take();
            if (op.result == ResultKind::none)
                fail_at(f.operation + " returns nothing and takes no value");
            if (!v.empty() && v[0] == '-') {
                std::uint64_t magnitude = 0;
                bool overflow = false;
                if (!parse_digits(v.substr(1), 10, magnitude, overflow))
                    fail_at("bad value " + quoted(v) + ": decimal, negative decimal or 0x hex");
                if (overflow || magnitude > 0x80000000u)
                    fail_at("value " + std::string(v) + " does not fit 32 bits");
                f.value = static_cast<std::uint32_t>(0 - magnitude);
            } else {
                f.value = static_cast<std::uint32_t>(
                    parse_value(v, std::numeric_limits<std::uint32_t>::max(), "value"));
            }
        }
        if (w.more() && w.peek() == "call") {
            w.take();
            std::string_view n = w.take();
            f.call = static_cast<std::uint32_t>(
                parse_value(n, std::numeric_limits<std::uint32_t>::max(), "call number"));
            if (f.call == 0) fail_at("call number must be 1 or more");
        }
        w.done();
        return f;
    }

    // `expect WHAT...`, from the word after `expect` on.
    ScenarioExpect expect(Words& w) {
        ScenarioExpect x;
        x.line = line_;
        for (std::size_t i = w.next; i < w.words.size(); ++i)
            x.words += (x.words.empty() ? "" : " ") + std::string(w.words[i]);
        w.usage = "expect disc|menu|thread|game|alarm|drive|shot|seen|unseen ...";
        std::string_view what = w.take();
        if (what == "disc") {
            w.usage = "expect disc PATH|none";
            x.kind = ScenarioExpectKind::disc;
            std::string_view p = w.take();
            if (p != "none") x.text = parse_stick_path(p);
        } else if (what == "menu") {
            w.usage = "expect menu open|closed";
            x.kind = ScenarioExpectKind::menu;
            std::string_view v = w.take();
            if (v != "open" && v != "closed") fail_at("menu is open or closed, not " + quoted(v));
            x.open = v == "open";
        } else if (what == "thread" || what == "game") {
            w.usage = what == "thread" ? "expect thread NAME STATE" : "expect game STATE";
            x.kind = what == "thread" ? ScenarioExpectKind::thread : ScenarioExpectKind::game;
            if (what == "thread") x.text = std::string(w.take());
            x.state = parse_state(w.take());
        } else if (what == "alarm" || what == "drive") {
            w.usage = what == "alarm" ? "expect alarm N" : "expect drive N";
            x.kind = what == "alarm" ? ScenarioExpectKind::alarm : ScenarioExpectKind::drive;
            x.value = static_cast<std::uint32_t>(
                parse_value(w.take(), std::numeric_limits<std::uint32_t>::max(), what));
        } else if (what == "shot") {
            w.usage = "expect shot FILE.png [differ N]";
            x.kind = ScenarioExpectKind::shot;
            x.text = std::string(w.take());
            if (w.more()) {
                if (w.take() != "differ") w.unexpected(w.words[w.next - 1]);
                x.value = static_cast<std::uint32_t>(
                    parse_value(w.take(), std::numeric_limits<std::uint32_t>::max(), "differ"));
            }
        } else if (what == "seen" || what == "unseen") {
            w.usage = what == "seen" ? "expect seen OPERATION|EVENT [ARGUMENT...] [MEMBER=VALUE...]"
                                     : "expect unseen OPERATION|EVENT [ARGUMENT...] [MEMBER=VALUE...]";
            x.kind = what == "seen" ? ScenarioExpectKind::seen : ScenarioExpectKind::unseen;
            std::string_view name = w.take();
            const Operation* op = nullptr;
            for (const Operation& o : Operations)
                if (o.name == name) op = &o;
            const bool event = std::find(std::begin(ScenarioTraceEvents), std::end(ScenarioTraceEvents),
                                         name) != std::end(ScenarioTraceEvents);
            if (!op && !event) {
                std::vector<std::string_view> names(std::begin(ScenarioTraceEvents), std::end(ScenarioTraceEvents));
                for (const Operation& o : Operations) names.push_back(o.name);
                fail_at("unknown operation or trace event " + quoted(name) + did_you_mean(name, names));
            }
            x.call = op != nullptr;
            x.text = std::string(name);
            while (w.more()) {
                std::string_view word = w.take();
                std::size_t eq = word.find('=');
                bool member = eq != std::string_view::npos && eq > 0 &&
                              std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(eq),
                                          [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
                if (member) {
                    x.members.emplace_back(word.substr(0, eq), word.substr(eq + 1));
                    continue;
                }
                if (!x.members.empty())
                    fail_at("argument " + quoted(word) + " after a MEMBER=VALUE; the arguments come first");
                if (!x.call) fail_at("the event " + quoted(name) + " has members, not arguments: MEMBER=VALUE");
                if (x.args.size() == op->arguments)
                    fail_at(std::string(op->name) + " takes " + std::to_string(op->arguments) +
                            (op->arguments == 1 ? " argument" : " arguments"));
                x.args.emplace_back(word);
            }
        } else {
            const std::string meant =
                near_name(what, {"disc", "menu", "thread", "game", "alarm", "drive", "shot", "seen", "unseen"});
            fail_at("unknown expectation " + quoted(what) +
                    (meant.empty() ? " (known: disc, menu, thread, game, alarm, drive, shot, seen, unseen)"
                                   : "; did you mean " + meant + "?"));
        }
        w.done();
        return x;
    }

    static ScenarioThreadState parse_state(std::string_view word) {
        for (const ScenarioThreadStateName& s : ScenarioThreadStateNames)
            if (s.name == word) return s.state;
        fail_at("unknown thread state " + quoted(word) +
                " (known: running, ready, waiting, suspended, dormant, ended)");
    }

    void event(Words& w) {
        w.usage = "at TIME hold|release|press|shot|stop|disc|power|spawn|fail|heal|expect ...";
        ScenarioEvent e;
        e.time = parse_time(w.take());
        e.line = line_;
        std::string_view kind = w.take();
        if (kind == "hold" || kind == "release" || kind == "press") {
            w.usage = kind == "hold"      ? "at TIME hold BUTTON..."
                      : kind == "release" ? "at TIME release [BUTTON...]"
                                          : "at TIME press BUTTON... [for TIME]";
            ScenarioTime duration = DefaultPress;
            while (w.more()) {
                std::string_view b = w.take();
                if (kind == "press" && b == "for") {
                    duration = parse_time(w.take());
                    w.done();
                    if (duration == 0) fail_at("a press for 0s is never seen");
                    break;
                }
                e.buttons |= parse_button(b);
            }
            if (e.buttons == 0) {
                if (kind != "release") w.too_few();
                e.buttons = ScenarioAllButtons;
            }
            e.kind = kind == "release" ? ScenarioEventKind::release : ScenarioEventKind::hold;
            s_.timeline.push_back(e);
            if (kind == "press") {
                ScenarioEvent r = e;
                r.kind = ScenarioEventKind::release;
                if (e.time > ScenarioTimeMax - duration)
                    fail_at("the release of this press lies past the largest time, " +
                            scenario_time_text(ScenarioTimeMax));
                r.time = e.time + duration;
                press_releases_.insert(s_.timeline.size());
                s_.timeline.push_back(r);
            }
            return;
        }
        if (kind == "shot") {
            w.usage = "at TIME shot FILE.png";
            e.kind = ScenarioEventKind::shot;
            e.text = parse_shot_name(w.take());
            w.done();
            if (!shots_.insert(e.text).second)
                for (const ScenarioEvent& other : s_.timeline)
                    if (other.kind == ScenarioEventKind::shot && other.text == e.text)
                        fail_at("shot file " + quoted(e.text) + " is already written on line " +
                                std::to_string(other.line));
        } else if (kind == "stop" || kind == "power") {
            w.usage = kind == "stop" ? "at TIME stop" : "at TIME power";
            e.kind = kind == "stop" ? ScenarioEventKind::stop : ScenarioEventKind::power;
            w.done();
        } else if (kind == "disc") {
            w.usage = "at TIME disc yes|no";
            e.kind = ScenarioEventKind::disc;
            e.disc = parse_yes_no(w.take(), "disc");
            w.done();
        } else if (kind == "spawn") {
            w.usage = "at TIME spawn NAME";
            e.kind = ScenarioEventKind::spawn;
            e.text = std::string(w.take());
            w.done();
            spawn_lines_.push_back(line_);
        } else if (kind == "fail") {
            w.usage = "at TIME fail OPERATION [VALUE] [call N]";
            e.kind = ScenarioEventKind::fail;
            e.fail = fail(w);
        } else if (kind == "heal") {
            w.usage = "at TIME heal OPERATION";
            e.kind = ScenarioEventKind::heal;
            e.text = std::string(parse_operation(w.take()).name);
            w.done();
        } else if (kind == "expect") {
            e.kind = ScenarioEventKind::expect;
            e.expect = expect(w);
        } else {
            fail_at("unknown event " + quoted(kind) +
                    did_you_mean(kind, {"hold", "release", "press", "shot", "stop", "disc", "power", "spawn", "fail",
                                        "heal", "expect"}));
        }
        s_.timeline.push_back(std::move(e));
    }

    Scenario& s_;
    int line_ = 0;
    int ini_line_ = 0, path_line_ = 0, module_line_ = 0, mount_line_ = 0, format_line_ = 0,
        display_line_ = 0, clock_line_ = 0, alarm_line_ = 0, game_line_ = 0, disc_line_ = 0,
        end_line_ = 0;
    std::vector<int> spawn_lines_;
    EntryNode entries_; // the stick's root
    std::unordered_set<std::string> shots_;
    // Positions in the (not yet sorted) timeline of the releases that presses added.
    std::set<std::size_t> press_releases_;
};

} // namespace

std::string scenario_time_text(ScenarioTime t) {
    if (t % 1000000 == 0) return std::to_string(t / 1000000) + "s";
    if (t % 1000 == 0) return std::to_string(t / 1000) + "ms";
    return std::to_string(t) + "us";
}

bool parse_scenario(const std::string& text, const std::string& name, Scenario& out,
                    std::string& error) {
    Scenario s;
    Parser parser(s);
    int number = 0;
    try {
        // A UTF-8 byte-order mark, which some editors put at the start of every file they save,
        // is no part of the first line.
        constexpr std::string_view ByteOrderMark = "\xef\xbb\xbf";
        std::size_t start = std::string_view(text).substr(0, 3) == ByteOrderMark ? 3 : 0;
        while (start < text.size()) {
            std::size_t nl = text.find('\n', start);
            std::string_view line(text.data() + start,
                                  (nl == std::string::npos ? text.size() : nl) - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            parser.line(line, ++number);
            start = nl == std::string::npos ? text.size() : nl + 1;
        }
        parser.finish(std::max(number, 1));
    } catch (const ParseError& e) {
        error = name + ":" + std::to_string(e.line != 0 ? e.line : parser.current_line()) + ": " +
                e.what;
        return false;
    }
    out = std::move(s);
    return true;
}

bool load_scenario(const std::string& file, Scenario& out, std::string& error, bool module_given) {
    std::string text;
    if (!read_file(file, {kMaxScenarioBytes, "the most a scenario may hold"}, text, error)) return false;
    Scenario s;
    if (!parse_scenario(text, file, s, error)) return false;
    // The image's file and the pictures shots are held to are found from the scenario's folder,
    // and now, so that one that is missing stops the scenario at its line before anything runs.
    const std::string folder = file.substr(0, file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
    std::string missing;
    auto find = [&](std::string& host, int line, bool needed) {
        if (!host.empty() && host[0] != '/') host = folder + host;
        std::string head, why;
        bool more = false;
        if (needed && missing.empty() && !read_head(host, 1, head, more, why))
            missing = file + ":" + std::to_string(line) + ": " + why;
    };
    if (s.prx) find(*s.prx, s.module_line, !module_given);
    for (ScenarioEvent& e : s.timeline)
        if (e.kind == ScenarioEventKind::expect && e.expect.kind == ScenarioExpectKind::shot)
            find(e.expect.text, e.line, true);
    for (ScenarioExpect& x : s.expects)
        if (x.kind == ScenarioExpectKind::shot) find(x.text, x.line, true);
    if (!missing.empty()) {
        error = missing;
        return false;
    }
    out = std::move(s);
    return true;
}

} // namespace sim
