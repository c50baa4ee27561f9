#include "sim/devices/plugin_list.h"

#include <cstdio>

#include "sim/devices/memstick.h"
#include "sim/words/quote.h"

namespace sim {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

// What is wrong with one line (CR and trailing blanks taken off), or empty.
std::string check(std::string_view text, PluginLine& out) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
            char buf[64];
            std::snprintf(buf, sizeof buf, "a control byte 0x%02X in the line", static_cast<unsigned char>(c));
            return buf;
        }
    if (blank(text.front())) return "a blank before the module's path: the line starts with the path";
    std::size_t last = text.size();
    while (last > 0 && !blank(text[last - 1])) --last;
    if (last == 0) {
        std::string what = text == "1" || text == "0" ? "no module path before the " : "no 1 or 0 after the module's path ";
        what += text == "1" || text == "0" ? std::string(text) : quoted(text);
        return what;
    }
    std::string_view state = text.substr(last);
    std::size_t end = last;
    while (end > 0 && blank(text[end - 1])) --end;
    out.path = std::string(text.substr(0, end));
    if (state != "1" && state != "0")
        return quoted(state).append(" ends the line where 1 (start the module) or 0 (leave it) must");
    out.start = state == "1";
    return {};
}


} // namespace

std::string stick_unreadable(int error, std::string_view file) {
    switch (error) {
    case io_error::kNoEntry: return "no such file on the stick";
    case io_error::kIsDirectory: return "a directory, not " + std::string(file);
    case io_error::kNotDirectory: return "a file stands where a directory must be";
    case io_error::kAccess: return "'..' or a link on the way";
    case io_error::kNameTooLong: return "a name longer than 255 bytes, or a path longer than 1024";
    case io_error::kNoDevice: return "not a path on ms0:/, the memory stick";
    default: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "cannot be read (0x%08X)", static_cast<unsigned>(error));
        return buf;
    }
    }
}

std::vector<PluginLine> parse_plugin_list(std::string_view text) {
    std::vector<PluginLine> lines;
    int number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, (nl == std::string_view::npos ? text.size() : nl) - start);
        start = nl == std::string_view::npos ? text.size() : nl + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        while (!line.empty() && blank(line.back())) line.remove_suffix(1);
        if (line.empty()) continue;
        PluginLine l;
        l.line = number;
        if (number == 1 && line.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
            // What the firmware makes of the mark is not known: it may be read as part of the
            // first path, so the line is not taken to mean either.
            check(line.substr(kByteOrderMark.size()), l);
            l.start = false;
            l.error = "the list starts with a UTF-8 byte-order mark (\\xef\\xbb\\xbf), which the firmware may "
                      "read as part of the first module's path: the line starts nothing (save the list without "
                      "the mark)";
        } else {
            l.error = check(line, l);
        }
        lines.push_back(std::move(l));
    }
    return lines;
}

std::vector<ListedModule> load_plugin_list(MemoryStick& stick, std::string_view text) {
    std::vector<ListedModule> modules;
    std::size_t started = 0;
    for (PluginLine& l : parse_plugin_list(text)) {
        if (l.error.empty() && !l.start) continue;
        ListedModule m;
        m.line = l.line;
        m.path = l.path;
        if (!l.error.empty()) {
            m.refused = l.error;
        } else if (started == kMaxListedModules) {
            m.refused = printable(l.path) + ": the list starts " + std::to_string(kMaxListedModules) +
                        " modules already, as many as the simulator loads";
        } else {
            std::vector<std::uint8_t> image;
            int error = 0;
            if (!stick.read_file(l.path, image, kMaxPluginImage + 1, &error))
                m.refused = printable(l.path) + ": " + stick_unreadable(error);
            else if (image.size() > kMaxPluginImage)
                m.refused = printable(l.path) + ": larger than the handheld's " + std::to_string(kMaxPluginImage >> 20) +
                            " MiB of memory";
            else
                m.module = Module::load_image(l.path, image, m.refused);
            started += m.module != nullptr;
        }
        modules.push_back(std::move(m));
    }
    return modules;
}

} // namespace sim
