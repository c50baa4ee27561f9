// A memory stick of the user's with its plug-in list, seplugins/game.txt, through the boot a run
// makes of it: it never crashes, the list's modules start in its order and no more than the most,
// each from a line with 1 whose path leads through no link, every line that starts nothing is
// told at a line of the list, and a list the stick cannot give starts nothing and is told.
//
// Input: lines that lay out the stick, then a line "--", then the bytes of game.txt:
//    F PATH       an empty file
//    J PATH TEXT  a file that holds TEXT
//    I PATH       the module image of the build (junk where the build made none)
//    D PATH       a folder
//    L PATH       a link to a folder outside the stick, which holds every name a list may ask for
//    G file|link|folder|none   what game.txt is (file: the bytes after "--")
// A PATH is names separated by '/', relative to the stick's folder; names are cut to 32 bytes
// and may not be empty, "." or ".."; a layout line that makes nothing is passed over.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/temporaries.h"
#include "sim/devices/devices.h"
#include "sim/devices/plugin_list.h"
#include "sim/files/temporary.h"

namespace {

namespace fs = std::filesystem;

// The module image the build made, read once; empty without one.
const std::string& image() {
    static const std::string bytes = [] {
#ifdef QM_FUZZ_PRX
        std::ifstream in(QM_FUZZ_PRX, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
#else
        return std::string();
#endif
    }();
    return bytes;
}

bool sound_names(std::string_view path) {
    if (path.empty() || path.size() > 200) return false;
    for (;;) {
        const std::size_t slash = path.find('/');
        const std::string_view name = path.substr(0, slash);
        if (name.empty() || name == "." || name == ".." || name.size() > 32 ||
            name.find('\0') != std::string_view::npos)
            return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

void write(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Layout {
    std::vector<std::string> links; // stick paths (lower case) made links
    std::string list_kind = "file";
    std::string list;
};

// Makes what the layout lines say under `stick`; `outside` is the folder the links lead to.
Layout lay_out(std::string_view input, const fs::path& stick, const fs::path& outside) {
    Layout layout;
    std::error_code ec;
    fs::create_directories(stick / "seplugins", ec);
    // What is made, by its path in lower case: F a file, D a folder, L a link.
    std::map<std::string, char> made = {{"seplugins", 'D'}, {"seplugins/game.txt", 'F'}};
    std::size_t at = 0;
    while (at < input.size()) {
        const std::size_t nl = input.find('\n', at);
        const std::string_view line = input.substr(at, (nl == std::string_view::npos ? input.size() : nl) - at);
        at = nl == std::string_view::npos ? input.size() : nl + 1;
        if (line == "--") {
            layout.list = std::string(input.substr(at));
            return layout;
        }
        if (line.size() < 3 || line[1] != ' ') continue;
        const char what = line[0];
        std::string_view rest = line.substr(2);
        if (what == 'G') {
            if (rest == "link" || rest == "folder" || rest == "none") layout.list_kind = std::string(rest);
            continue;
        }
        std::string_view text;
        if (what == 'J') {
            const std::size_t blank = rest.find(' ');
            text = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
            rest = rest.substr(0, blank);
        }
        if (!sound_names(rest)) continue;
        // Each name once by any case, and nothing made through a link or inside a file: so
        // that the stick's lookup, which finds a name by any case, finds the one made.
        const std::string key = lower(std::string(rest));
        if (made.count(key)) continue;
        bool blocked = false;
        for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
            const auto parent = made.find(key.substr(0, slash));
            blocked = blocked || (parent != made.end() && parent->second != 'D');
        }
        if (blocked) continue;
        const fs::path path = stick / std::string(rest);
        fs::create_directories(path.parent_path(), ec);
        for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
            made.emplace(key.substr(0, slash), 'D');
        made.emplace(key, what == 'J' || what == 'I' ? 'F' : what);
        switch (what) {
        case 'F': write(path, ""); break;
        case 'J': write(path, text); break;
        case 'I': write(path, image().empty() ? "no image in this build" : image()); break;
        case 'D': fs::create_directories(path, ec); break;
        case 'L':
            fs::create_directory_symlink(outside, path, ec);
            if (!ec) layout.links.push_back(lower(std::string(rest)));
            break;
        default: break;
        }
    }
    return layout;
}

// Whether the stick path "ms0:/..." leads through one of the links (names without regard to
// case, as the stick finds them).
bool through_link(const std::string& path, const std::vector<std::string>& links) {
    // The names the stick resolves: after the device, empty names and "." passed over.
    std::string rest;
    for (std::size_t at = 4; at <= path.size();) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        const std::string name = path.substr(at, slash - at);
        if (!name.empty() && name != ".") {
            if (!rest.empty()) rest += '/';
            rest += lower(name);
        }
        at = slash + 1;
    }
    for (const std::string& link : links)
        if (rest.compare(0, link.size(), link) == 0 && (rest.size() == link.size() || rest[link.size()] == '/'))
            return true;
    return false;
}

int line_count(std::string_view text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines + (!text.empty() && text.back() != '\n');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    temporaries_in_memory();
    static sim::TemporaryFolder folder;
    std::string error;
    if (folder.path().empty()) FUZZ_CHECK(folder.make("qm-fuzz-list", error), "a temporary folder can be made");
    const fs::path stick = fs::path(folder.path()) / "stick";
    const fs::path outside = fs::path(folder.path()) / "outside";
    std::error_code ec;
    fs::remove_all(stick, ec);
    fs::remove_all(outside, ec);
    fs::create_directories(outside, ec);

    Layout layout = lay_out(input, stick, outside);
    // Behind every link lies what a list could want: an image under any name.
    for (const char* name : {"seplugins", "a.prx", "quillomaret.prx", "game.txt"}) write(outside / name, image());
    const fs::path list = stick / "seplugins" / "game.txt";
    fs::remove_all(list, ec);
    if (layout.list_kind == "file") write(list, layout.list);
    else if (layout.list_kind == "folder") fs::create_directories(list, ec);
    else if (layout.list_kind == "link") {
        write(outside / "list.txt", layout.list);
        fs::create_symlink(outside / "list.txt", list, ec);
    }
    // The stick's own folder named as its file lies: seplugins is a folder (made first), so only
    // a name that finds another entry by case stands in the list's place.

    sim::Scenario scenario;
    scenario.end = 1;
    sim::RunOptions options;
    options.name = "fuzz.scn";
    options.stick_folder = stick.string();
    options.module_file = (fs::path(folder.path()) / "no-module.so").string(); // where there is no list
    options.keep_trace = false;
    sim::ScenarioRun run(scenario, options);
    const sim::ScenarioRun::Status status = run.boot(error);

    const std::string file = stick.string() + "/" + sim::kPluginListFile;
    if (status == sim::ScenarioRun::Status::failed) {
        // Only where there is no list does the scenario's module boot, and it is not there.
        FUZZ_CHECK(layout.list_kind == "none", "the built-in module boots only where there is no list");
        FUZZ_CHECK(error.find("no-module.so") != std::string::npos, "the missing module is told");
        return 0;
    }
    FUZZ_CHECK(status == sim::ScenarioRun::Status::ok, "a stick's list never makes a bad scenario");
    const std::vector<std::string>& problems = run.list_problems();
    const sim::Handheld& h = run.handheld();
    std::size_t started = 0;
    while (h.module_at(started)) ++started;
    if (layout.list_kind == "link" || layout.list_kind == "folder" ||
        (layout.list_kind == "file" && layout.list.size() > sim::kMaxPluginListSize)) {
        FUZZ_CHECK(started == 0, "a list the stick cannot give starts nothing");
        FUZZ_CHECK(problems.size() == 1 && problems[0].rfind(file + ": ", 0) == 0, "and is told, once");
        return 0;
    }
    FUZZ_CHECK(started <= sim::kMaxListedModules, "a list starts at most the most modules");
    // Each line that started nothing is told at a line of the list, in order.
    const int lines = line_count(layout.list);
    int previous = 0;
    for (const std::string& p : problems) {
        FUZZ_CHECK(p.rfind(file + ":", 0) == 0, "a line's problem names the list");
        std::size_t at = file.size() + 1;
        int line = 0;
        while (at < p.size() && p[at] >= '0' && p[at] <= '9' && line < 1000000) line = line * 10 + (p[at++] - '0');
        FUZZ_CHECK(line >= 1 && line <= lines && line > previous, "at a line of the list, in order");
        FUZZ_CHECK(p.compare(at, 2, ": ") == 0 && p.size() > at + 2, "saying what is wrong");
        previous = line;
    }
    // The modules, in the list's order, each a line with 1 whose path leads through no link.
    const std::vector<sim::PluginLine> parsed = sim::parse_plugin_list(layout.list);
    std::size_t next = 0;
    for (std::size_t n = 0; n < started; ++n) {
        const std::optional<std::string> path = h.start_path(n);
        FUZZ_CHECK(path.has_value(), "a listed module starts with its path");
        while (next < parsed.size() && !(parsed[next].error.empty() && parsed[next].start && parsed[next].path == *path))
            ++next;
        FUZZ_CHECK(next < parsed.size(), "a module started is a line with 1, in the list's order");
        ++next;
        FUZZ_CHECK(!through_link(*path, layout.links), "no module is read through a link");
    }
    return 0;
}
