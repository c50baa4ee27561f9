// The hotkey command's report of what the module made of a hotkey file: the names it does not
// know with the name meant, the text it ignores, the default and the disc's bit. Apart from the
// handheld the file is read on, so that the fuzzer of the hints makes the report as the command
// does, from the plug-in's own operations.
#include "tools/stick/hotkey_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "module/hotkey.h"
#include "platform/platform.h"
#include "sim/scenario/scenario.h"
#include "sim/words/case.h"
#include "sim/words/near.h"
#include "sim/words/quote.h"

namespace stick {

namespace {

// One name of the first line as the module splits it: its column (1-based, its first
// non-space byte), the text the file holds there, the name the module reads from it (with its
// spaces dropped) and whether the module knows it.
struct Name {
    std::int32_t column;
    std::string text;
    std::string name;
    bool known;
};

struct Reading {
    std::uint32_t hotkey = 0;
    std::string line; // the first line as the module's reader returns it
    std::vector<Name> names;
    std::vector<std::pair<std::string, std::uint32_t>> table;
};

using Table = std::vector<std::pair<std::string, std::uint32_t>>;

bool in_table(const Table& table, const std::string& name) {
    return std::any_of(table.begin(), table.end(), [&](const auto& e) { return e.first == name; });
}

// The mask of a name as the module compares it (ASCII case ignored), 0 for none.
std::uint32_t mask_of(const Table& table, const std::string& name) {
    const std::string word = sim::ascii_upper(name);
    for (const auto& [full, mask] : table)
        if (full == word) return mask;
    return 0;
}

// The button a name stands for in the scenario language's words, in any case: a short name
// (L, START), a name of the table without its prefix (LTRIGGER), either after the prefix
// (PSP_CTRL_L), or a platform name the table lacks (PSP_CTRL_HOME). "" if none.
std::string platform_name_of(const Table& table, const std::string& name) {
    const std::string word = sim::ascii_upper(name);
    const std::string prefix = BUTTON_NAME_PREFIX;
    for (const sim::ScenarioButtonName& b : sim::ScenarioButtonNames)
        if (word == b.platform_name) return std::string(b.platform_name);
    const std::string rest = word.rfind(prefix, 0) == 0 ? word.substr(prefix.size()) : word;
    for (const auto& [full, mask] : table)
        if (full == prefix + rest) return full;
    for (const sim::ScenarioButtonName& b : sim::ScenarioButtonNames)
        if (rest == b.name) return std::string(b.platform_name);
    return "";
}

// What a name the module does not know may have meant, as the message goes on: "" when
// nothing is near.
std::string hint(const Table& table, const std::string& name) {
    if (std::string meant = platform_name_of(table, name); !meant.empty())
        return in_table(table, meant) ? "did you mean " + meant + "?" : meant + " is not a button a hotkey can hold";

    // Buttons joined by another mark than '|'.
    for (const char mark : {'+', ','}) {
        if (name.find(mark) == std::string::npos) continue;
        std::string joined;
        bool all = true;
        std::size_t at = 0;
        while (all && at <= name.size()) {
            std::size_t end = std::min(name.find(mark, at), name.size());
            const std::string meant = platform_name_of(table, name.substr(at, end - at));
            all = in_table(table, meant);
            joined += (joined.empty() ? "" : "|") + meant;
            at = end + 1;
        }
        if (all) return "names are separated by '|': did you mean " + joined + "?";
    }

    // One letter off a name of the table, with its prefix or without, or off a short name of
    // one.
    const std::string word = sim::ascii_upper(name);
    for (const auto& [full, mask] : table) {
        const std::string_view whole = full;
        if (sim::one_letter_off(word, whole) || sim::one_letter_off(word, whole.substr(sizeof BUTTON_NAME_PREFIX - 1)))
            return "did you mean " + full + "?";
        for (const sim::ScenarioButtonName& b : sim::ScenarioButtonNames)
            if (b.platform_name == full && sim::one_letter_off(word, b.name)) return "did you mean " + full + "?";
    }
    return "";
}

// The names of a hotkey's buttons in the order the docs write them (L before R: the scenario
// language's table), then any of the module's table that one lacks, in the module's order.
std::string names_of(const Table& table, std::uint32_t hotkey) {
    std::vector<std::string> names;
    for (const sim::ScenarioButtonName& b : sim::ScenarioButtonNames)
        if (in_table(table, std::string(b.platform_name)) && (hotkey & b.mask) == b.mask)
            names.emplace_back(b.platform_name);
    for (const auto& [name, mask] : table)
        if ((hotkey & mask) == mask && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    std::string joined;
    for (const std::string& n : names) joined += (joined.empty() ? "" : "|") + n;
    return joined;
}

// The first line split as hotkey_load splits it, with the module's own operations.
Reading split(std::uint32_t hotkey, const char* line, const HotkeyModule& module) {
    Reading out;
    out.hotkey = hotkey;
    out.line = line;
    std::int32_t i = 0;
    while (line[i] != '\0') {
        std::int32_t start = i;
        while (line[start] == ' ') ++start;
        char token[HOTKEY_LINE_SIZE];
        i = module.read_name(line, i, token, HOTKEY_LINE_SIZE);
        // The file's text of the name: up to where the module's reader ended it, less the
        // spaces after it.
        std::int32_t end = start;
        while (line[end] != '\0' && line[end] != '|' && line[end] != '\r') ++end;
        while (end > start && line[end - 1] == ' ') --end;
        if (token[0] != '\0')
            out.names.push_back(
                {start + 1, std::string(line + start, line + end), token, module.mask_by_name(token) != 0});
    }
    for (int n = 0; module.masks[n] != 0; ++n)
        out.table.emplace_back(std::string(BUTTON_NAME_PREFIX) + module.names[n], module.masks[n]);
    return out;
}

} // namespace

// A mask in the button word's width, so that every hotkey prints alike (the disc's bit is the
// word's 25th).
std::string hotkey_hex(std::uint32_t hotkey) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", hotkey);
    return b;
}

HotkeyReport report_hotkey(const std::optional<std::string>& file, const std::string& unreadable,
                           std::uint32_t hotkey, const char* line, const HotkeyModule& module) {
    const std::string content = file.value_or("");
    const Reading reading = split(hotkey, line, module);
    HotkeyReport report;
    auto say = [&](const std::string& where, const std::string& what) { report.remarks.push_back({where, what}); };
    const std::string default_applies =
        ": the default hotkey " + hotkey_hex(HOTKEY_DEFAULT) + " (L + R + NOTE) applies";

    if (!file) {
        say("", "cannot be read (" + unreadable + ")" + default_applies);
    } else {
        bool known = false;
        for (const Name& n : reading.names) {
            known |= n.known;
            if (!n.known) {
                const std::string meant = hint(reading.table, n.name);
                say(":1:" + std::to_string(n.column), "unknown button name '" + sim::printable(n.text) + "' is ignored" +
                                                          (meant.empty() ? "" : "; " + meant));
            }
        }
        // What the one read of 256 bytes holds, and where the first line ends in it.
        const std::size_t got = std::min<std::size_t>(content.size(), HOTKEY_READ_SIZE);
        std::size_t k = 0;
        while (k < got && content[k] != '\n' && content[k] != '\0') ++k;
        if (k < got && content[k] == '\0')
            say(":1:" + std::to_string(k + 1), "text after a NUL byte is ignored");
        else if (k < got && content.size() > k + 1)
            say(":2", "text after the first line is ignored");
        else if (k == got && content.size() >= HOTKEY_READ_SIZE)
            say(":1:256", "text past byte 255 is ignored");

        // The watcher inverts the disc's bit before it tests the hotkey, so the bit is held
        // only while no disc is in.
        if (reading.hotkey & PSP_CTRL_DISC)
            for (const Name& n : reading.names)
                if (n.known && mask_of(reading.table, n.name) == PSP_CTRL_DISC) {
                    say(":1:" + std::to_string(n.column),
                        "PSP_CTRL_DISC is held only while no disc is in (the watcher inverts its bit): this hotkey "
                        "opens the menu once the disc is taken out, and never while it is in");
                    break;
                }
        if (!known)
            say("", std::string(reading.line.empty()       ? "the first line is empty"
                                : reading.names.empty() ? "the first line names no button"
                                                        : "no name is a known button") +
                        default_applies);
    }


    report.hotkey = reading.hotkey;
    report.names = names_of(reading.table, reading.hotkey);
    return report;
}

} // namespace stick
