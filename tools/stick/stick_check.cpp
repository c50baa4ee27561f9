// Touches the host: the stick's folders are listed with readdir, in the host's order, and every
// name is looked at with lstat, so that no link is followed out of the stick.
#include "tools/stick/stick_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "menu/menu.h"
#include "module/hotkey.h"
#include "sim/devices/devices.h"
#include "sim/devices/memstick.h"
#include "sim/devices/plugin_list.h"
#include "sim/kernel/loader.h"
#include "sim/scenario/scenario.h"
#include "sim/words/case.h"
#include "sim/words/quote.h"
#include "target/prx/module_image.h"
#include "tools/stick/disc_image.h"
#include "tools/stick/hotkey_file.h"

namespace stick {

namespace {

// Ends in a slash because relative paths are joined straight onto it, as in stick_path_of.
constexpr const char* kStick = "ms0:/";
// Kept in lower case, since file names are put through ascii_lower before they are compared with
// it.
constexpr const char* kModuleFile = "quillomaret.prx";
constexpr const char* kListLine = "ms0:/seplugins/quillomaret.prx 1";
// What make prx allows the image's loaded bytes.
constexpr std::uint32_t kLoadedBudget = 12288;
// The menu's title, which the image holds, and the version after it.
constexpr std::string_view kTitle = " Quillomaret Ver";
// How far the look for images goes: folders deep, and entries in all.
constexpr int kMaxDepth = 16;
// Counts folders, links and files alike, not just images. An entry past this number is not handed
// to the walk's callback.
constexpr std::size_t kMaxEntries = 100000;
// The part of a hotkey file the plug-in reads, and the byte after it that tells whether more
// follows.
constexpr std::uint64_t kHotkeyRead = HOTKEY_READ_SIZE + 1;

// Only the tail of the name is lowered, so the ending must be passed in lower case. The size test
// comes first because the start of the tail would wrap below zero for a name shorter than the
// ending.
bool ends_with(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && sim::ascii_lower(s.substr(s.size() - end.size())) == end;
}

bool is_image_name(std::string_view name) { return ends_with(name, ".iso") || ends_with(name, ".cso"); }

// A path without a slash is its own base name, and one that ends in a slash gives an empty name.
// "ms0:/seplugins/A.prx" gives "A.prx".
std::string_view base_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string printable(std::string_view s) { return sim::printable(s); }
std::string in_quotes(std::string_view s) { return sim::quoted(s); }

// A stick path's place inside the stick's folder: what follows its device ("ms0:", in any
// case) and the slashes after it.
std::string inside(std::string_view path) {
    std::string_view rest = path;
    // A path with no stick device is taken as already inside the folder. It is set back to the
    // whole path here, so nothing hangs on what a failed stick_path leaves in it.
    // "ms0:/ISO/a.iso", "/ISO/a.iso" and "ISO/a.iso" all come out as "ISO/a.iso".
    if (!sim::stick_path(path, rest)) rest = path;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return std::string(rest);
}

// The stick path of a path inside its folder ("ISO/a.iso" is "ms0:/ISO/a.iso").
std::string stick_path_of(const std::string& relative) { return kStick + relative; }

// A host folder's entries in the order the host lists them, "." and ".." left out.
struct HostEntry {
    std::string name;
    // The type of the entry itself: a link has the type of a link, so the S_ISREG and S_ISDIR
    // tests on it turn links away without further care.
    mode_t mode = 0;
};

// Gives false only when the folder cannot be opened. The entries are left unsorted, because
// folder_of_images needs the host's order; walk sorts its own copy.
bool list_host(const std::string& folder, std::vector<HostEntry>& out) {
    out.clear();
    // O_NOFOLLOW makes the open fail when the last part of the path is a link, and O_DIRECTORY
    // when it is anything but a folder. This still holds if the entry was swapped after its type
    // was read.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* d = fdopendir(fd);
    if (!d) {
        // The descriptor passes to the DIR only when fdopendir succeeds, so it is closed by hand
        // on this path alone; otherwise closedir closes it.
        close(fd);
        return false;
    }
    while (const dirent* e = readdir(d)) {
        const std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st {};
        // Looks the name up from the open folder's descriptor, not by its path again, so it is the
        // same folder that is being listed. An entry that cannot be looked at, such as one removed
        // meanwhile, is passed over.
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // The name is copied because the next readdir may overwrite the entry it stands in.
        out.push_back({std::string(n), st.st_mode});
    }
    closedir(d);
    return true;
}

// What kind of file system holds the folder: a mounted stick's FAT lists in the stick's own
// order, which is the order the handheld lists.
bool on_fat(const std::string& folder) {
    struct statfs fs {};
    // A folder whose file system cannot be told counts as not FAT, so the report then gives the
    // cautious wording about the order.
    if (statfs(folder.c_str(), &fs) != 0) return false;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == 0x4d44 /* MSDOS_SUPER_MAGIC */ || type == 0x2011BAB0 /* EXFAT_SUPER_MAGIC */;
}

// The state of one check. The report is held by reference and must outlive the Checker; the checks
// append their verdicts to it in the order they run. Files are reached in two ways: through the
// stick object with "ms0:/" paths, and through the host with paths joined to the folder.
struct Checker {
    std::string folder;
    StickReport& report;
    sim::MemoryStick stick;

    Checker(const std::string& f, StickReport& r) : folder(f), report(r), stick(f) {}

    void say(Verdict::Kind kind, const std::string& text) { report.verdicts.push_back({kind, text}); }
    void stop(const std::string& text) { say(Verdict::Kind::stop, text); }
    void ok(const std::string& text) { say(Verdict::Kind::ok, text); }
    void note(const std::string& text) { say(Verdict::Kind::note, text); }

    // Every file named like the module's on the stick (within the depth the look goes), for
    // a hint where a line's path is wrong.
    std::vector<std::string> modules_on_stick() {
        std::vector<std::string> found;
        walk("", 0, [&](const std::string& relative, const HostEntry& e) {
            if (S_ISREG(e.mode) && sim::ascii_lower(e.name) == kModuleFile) found.push_back(stick_path_of(relative));
        });
        // The walk sorts names level by level, which is not the order of whole paths: it visits
        // folder "a" before "a-b", yet "a-b/x" sorts before "a/x", as '-' is a smaller byte than
        // '/'. Sorting here makes the hint's order, and the first path that plugin_list offers,
        // that of the paths.
        std::sort(found.begin(), found.end());
        return found;
    }

    // Calls `each` for every entry under the folder's `relative` path, folders before their
    // entries, in byte order of name; links are not followed.
    std::size_t walked = 0;
    // The path is relative to the stick's folder, and empty for that folder itself at depth 0.
    // With a limit of 16, a folder 16 levels down is still listed and one at 17 is not. A folder
    // that cannot be listed is passed over without a word.
    template <class F> void walk(const std::string& relative, int depth, F&& each) {
        std::vector<HostEntry> entries;
        if (depth > kMaxDepth || !list_host(relative.empty() ? folder : folder + "/" + relative, entries)) return;
        std::sort(entries.begin(), entries.end(), [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
        for (const HostEntry& e : entries) {
            // The count is a member so that all levels of the recursion share it. Once it is past
            // the limit, each outer level returns at its own next entry, so the whole walk
            // unwinds. The count then stands above kMaxEntries, which is how images() tells that
            // the walk was cut short.
            if (++walked > kMaxEntries) return;
            const std::string path = relative.empty() ? e.name : relative + "/" + e.name;
            each(path, e);
            if (S_ISDIR(e.mode)) walk(path, depth + 1, each);
        }
    }

    void plugin_list();
    bool module_image(const std::string& path);
    void hotkey_file(const std::string& module_path);
    void images(const std::optional<std::string>& mounted);
    void folder_of_images(const std::string& relative, std::optional<std::string> served, bool choose);
};

std::string at_line(int line) { return std::string(sim::kPluginList) + ":" + std::to_string(line) + ": "; }

// Sorts the list's lines into those about this plug-in and those about others, and settles on the
// first that would start it. Only when there is one does it go on to the image, and from there to
// the hotkey file.
void Checker::plugin_list() {
    const std::string list = sim::kPluginList;
    std::vector<std::uint8_t> bytes;
    int error = 0;
    const std::string add = "add the line '" + std::string(kListLine) + "' (make the file if there is none)";
    // One byte more than the limit is asked for, so that a list over the limit can be told from
    // one that just fills it.
    if (!stick.read_file(list, bytes, sim::kMaxPluginListSize + 1, &error)) {
        switch (error) {
        case sim::io_error::kNoEntry:
            stop(list + ": no such file, so the firmware starts no plug-in: make it, holding the line '" + kListLine + "'");
            break;
        case sim::io_error::kAccess:
            stop(list + ": a symbolic link, which a memory stick cannot hold, so the firmware finds no plug-in list: put "
                        "the file itself there");
            break;
        case sim::io_error::kIsDirectory: stop(list + ": a folder, not the plug-in list"); break;
        default: stop(list + ": " + sim::stick_unreadable(error) + ", so the firmware starts no plug-in");
        }
        return;
    }
    if (bytes.size() > sim::kMaxPluginListSize) {
        stop(list + ": over " + std::to_string(sim::kMaxPluginListSize) +
             " bytes, more than the firmware reads of its plug-in list: no plug-in starts");
        return;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    // The plug-in's line: the first that starts a file named as its module is, or whose image
    // is this project's module; failing that, what keeps it from starting.
    std::optional<sim::PluginLine> chosen;
    // What is wrong with the lines that mean this plug-in. Whether these are stops or notes is
    // known only after the last line: with a chosen line they are side matters, without one they
    // are why the plug-in does not start.
    std::vector<std::string> keeps_off;
    for (const sim::PluginLine& l : sim::parse_plugin_list(text)) {
        const std::string& path = l.path;
        const bool named_ours = sim::ascii_lower(base_name(path)) == kModuleFile;
        if (!l.error.empty()) {
            // A wrong line's path is what stands before its last blank: the module's file name
            // anywhere in it makes it the plug-in's line.
            const std::string what = at_line(l.line) + l.error +
                                     (l.error.find("starts nothing") == std::string::npos ? ": the line starts nothing" : "");
            if (sim::ascii_lower(path).find(kModuleFile) != std::string::npos) keeps_off.push_back(what);
            else note(what);
            continue;
        }
        std::vector<std::uint8_t> image;
        int read_error = 0;
        // Read even when the file name already settles whose line it is, since a line can be
        // chosen only if its file can be read.
        const bool readable = stick.read_file(path, image, sim::kMaxPluginImage + 1, &read_error);
        bool ours = named_ours;
        if (readable && !ours) {
            qm::prx::ImageFault fault;
            const auto m = qm::prx::read_module_image(image, fault);
            // A renamed copy is known by the module name inside the image. A file that is no
            // module image gives no name and so counts as another plug-in.
            ours = m && m->name == sim::kModuleName;
        }
        // Lines of other plug-ins never hinder this one, so they give notes only.
        if (!ours) {
            if (!l.start) note(at_line(l.line) + "leaves " + in_quotes(l.path) + " off (0 at the line's end)");
            else if (!readable) note(at_line(l.line) + "starts " + in_quotes(path) + ", another plug-in, which the stick "
                                     "does not hold");
            else note(at_line(l.line) + "also starts " + in_quotes(path) + ", another plug-in");
            continue;
        }
        // The order of the tests from here on matters: a line that is turned off is never chosen,
        // and so cannot make a later, working line look like a second copy.
        if (!l.start) {
            keeps_off.push_back(at_line(l.line) + in_quotes(path) + " is turned off (0 at the line's end): change the 0 to 1");
            continue;
        }
        if (chosen) {
            note(at_line(l.line) + "starts " + in_quotes(path) + " again, after line " + std::to_string(chosen->line) +
                 ": two copies of the plug-in would each answer the hotkey");
            continue;
        }
        if (!readable) {
            std::string hint;
            // Builds one list from all the finds: the first is led in by "; the stick holds " and
            // the others by a comma. With no finds the hint stays empty.
            for (const std::string& p : modules_on_stick()) hint += (hint.empty() ? "; the stick holds " : ", ") + p;
            keeps_off.push_back(at_line(l.line) + in_quotes(path) + ": " + sim::stick_unreadable(read_error) + hint);
            // The line is not chosen, so a later line that names a readable file still can be.
            continue;
        }
        chosen = l;
    }

    if (!chosen) {
        // Nothing in the list even mentions the plug-in, so the advice is to add a line. The place
        // of a stray copy is given only when it differs from the path in that advice.
        if (keeps_off.empty()) {
            std::string where;
            const std::vector<std::string> found = modules_on_stick();
            if (!found.empty() && found.front() != "ms0:/seplugins/quillomaret.prx")
                where = " (the stick holds " + found.front() + ": the line names where it lies)";
            stop(list + ": no line starts the plug-in: " + add + where);
        }
        for (const std::string& k : keeps_off) stop(k);
        return;
    }
    for (const std::string& k : keeps_off) note(k);
    // Set before the image is checked, so the report names the path even when module_image then
    // finds a reason to stop.
    report.module_path = chosen->path;
    std::string as_stored;
    if (const std::optional<std::string> s = stick.stored_path(chosen->path)) as_stored = *s;
    ok(at_line(chosen->line) + "starts the plug-in, " + in_quotes(chosen->path));
    // Compared without the device, so that "MS0:" against "ms0:" alone raises no note; a
    // difference in the folders or the file name does.
    if (!as_stored.empty() && inside(as_stored) != inside(chosen->path))
        note(at_line(chosen->line) + "names " + in_quotes(chosen->path) + ", which the stick stores as " + in_quotes(as_stored) +
             ": found all the same, as the stick takes names in any case");
    // The hotkey matters only for a plug-in that starts, so its file is left alone when the image
    // check fails.
    if (module_image(chosen->path)) hotkey_file(chosen->path);
}

// Whether the file the list starts is this project's module image, by every rule the image
// reader checks, its module information, its version and its size; false when it will not
// start.
bool Checker::module_image(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    // The path is one that plugin_list has just read with the same limit. Here too the extra byte
    // shows a file that is too large.
    stick.read_file(path, bytes, sim::kMaxPluginImage + 1);
    if (bytes.size() > sim::kMaxPluginImage) {
        // The shift by 20 turns bytes into MiB: 2097152 bytes would print as 2.
        stop(path + ": larger than the handheld's " + std::to_string(sim::kMaxPluginImage >> 20) + " MiB of memory");
        return false;
    }
    qm::prx::ImageFault fault;
    const auto image = qm::prx::read_module_image(bytes, fault);
    if (!image) {
        stop(path + ": not a module image the handheld loads: rule '" + fault.rule + "' broken: " + fault.detail);
        return false;
    }
    // A line may have been chosen for its file name alone, so the name inside the image has the
    // last word here.
    if (image->name != sim::kModuleName) {
        stop(path + ": the module image of another module, " + in_quotes(image->name) + ", not this project's plug-in (" +
             sim::kModuleName + ")");
        return false;
    }
    // Where the loader has no image support, this trial load is left out and the verdict rests on
    // the image reader's rules.
    if (!sim::Module::image_support_missing()) {
        std::string refused;
        if (!sim::Module::load_image(path, bytes, refused)) {
            stop(path + ": the handheld's loader refuses it: " + refused);
            return false;
        }
    }
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string version;
    if (const std::size_t at = all.find(kTitle); at != std::string_view::npos) {
        const std::size_t from = at + kTitle.size();
        // The version runs from the title to the next blank: "Ver1.2 x" gives "1.2". With no blank
        // after it, find gives npos and substr stops at the end of the bytes. A blank straight
        // after the title gives an empty version, which is treated like a missing title.
        version = std::string(all.substr(from, all.find(' ', from) - from));
    }
    char size[160];
    std::snprintf(size, sizeof size, "%u bytes, %u of them loaded (make prx allows %u)", image->file_size,
                  image->file_bytes, kLoadedBudget);
    ok(path + ": the plug-in's module image, " + in_quotes(image->name) +
       (version.empty() ? std::string() : ", version " + printable(version)) + ", " + size +
       "; every rule of the module image format holds");
    // The version and the loaded size speak of how the image was made, not of whether it loads, so
    // from here on there are only notes and the result stays true.
    if (version.empty()) note(path + ": its menu's title names no version: not an image of this project's make prx");
    else if (version != QM_VERSION)
        note(path + ": version " + printable(version) + ", and this program is " + QM_VERSION +
             ": make dist makes the bundle of this one");
    if (image->file_bytes > kLoadedBudget)
        note(path + ": more loaded bytes than make prx allows: not an image make prx made");
    return true;
}

// The hotkey the hotkey file beside the module gives, with what is wrong with the file in the
// words of the hotkey command.
void Checker::hotkey_file(const std::string& module_path) {
    const std::size_t slash = module_path.rfind('/');
    // The file is looked for in the folder of the module the list starts: for
    // "ms0:/seplugins/quillomaret.prx" that is "ms0:/seplugins/".
    const std::string ini = module_path.substr(0, slash) + "/" + sim::kIniName;
    std::vector<std::uint8_t> bytes;
    int error = 0;
    std::optional<std::string> content;
    std::string unreadable;
    if (stick.read_file(ini, bytes, kHotkeyRead, &error)) {
        content = std::string(bytes.begin(), bytes.end());
    } else if (error == sim::io_error::kNoEntry) {
        // A missing file is a normal state with a known hotkey, unlike a file that is there but
        // cannot be read, which goes on to read_hotkey_file with no content and a word for the
        // reason.
        report.hotkey = HOTKEY_DEFAULT;
        ok(ini + ": no such file, so the hotkey is the default " + hotkey_hex(HOTKEY_DEFAULT) + " (L + R + NOTE)");
        return;
    } else {
        unreadable = error == sim::io_error::kIsDirectory ? "a folder" : error == sim::io_error::kAccess ? "a link" : "unreadable";
    }
    HotkeyReport hotkey;
    std::string why;
    if (!read_hotkey_file(content, unreadable, hotkey, why)) {
        // report.hotkey is left unset on this path, and the verdict is a note, so it does not by
        // itself make the check stop.
        note(ini + ": cannot be read as the plug-in reads it: " + why);
        return;
    }
    report.hotkey = hotkey.hotkey;
    ok(ini + ": the hotkey is " + hotkey_hex(hotkey.hotkey) + " " + hotkey.names);
    for (const HotkeyRemark& r : hotkey.remarks) note(ini + r.where + ": " + r.what);
}

// The folder of the served image, or every folder that holds images.
void Checker::images(const std::optional<std::string>& mounted) {
    // With an image named, only its folder is checked and no walk is made; without one, every
    // folder with an image name in it is checked.
    if (mounted) {
        // A stick path, a host path of a file in the folder, or a path inside it.
        std::string relative = *mounted;
        std::string_view rest;
        std::error_code ec;
        // Only asks whether the path has a stick device; the rest it hands back is not used, as
        // inside() also strips the slashes.
        if (sim::stick_path(relative, rest)) {
            relative = inside(relative);
        } else if (!relative.empty() && relative.front() == '/') {
            // Both paths are made canonical first because lexically_relative compares text only:
            // links or ".." in either would otherwise hide that the file lies in the folder.
            // "/mnt/s/ISO/a.iso" against "/mnt/s" gives "ISO/a.iso".
            const std::filesystem::path in = std::filesystem::weakly_canonical(relative, ec).lexically_relative(
                std::filesystem::weakly_canonical(folder, ec));
            // A file outside the folder gives a path that begins with "..". It is cut down to ".."
            // alone, which can never pass the test for a regular file below, so it ends in the
            // same stop as a missing file.
            relative = in.empty() || *in.begin() == ".." ? std::string("..") : in.string();
        }
        // The name may be given in another case than the stick's. The host may tell cases apart,
        // so lstat below needs the spelling as stored.
        const std::optional<std::string> found = stick.stored_path(stick_path_of(relative));
        const std::string stored = found ? inside(*found) : std::string();
        struct stat st {};
        if (!found || lstat((folder + "/" + stored).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            stop("--mounted " + in_quotes(*mounted) + ": no such file on the stick, so there is no image to serve");
            return;
        }
        const std::size_t slash = stored.rfind('/');
        // Must be set before the call below, which fills report.listed only if the served path it
        // is given agrees with the report's.
        report.served = *found;
        folder_of_images(slash == std::string::npos ? "" : stored.substr(0, slash), report.served, false);
        return;
    }
    std::vector<std::string> folders;
    walk("", 0, [&](const std::string& relative, const HostEntry& e) {
        if (!S_ISREG(e.mode) || !is_image_name(e.name)) return;
        const std::size_t slash = relative.rfind('/');
        // "ISO/a.iso" gives "ISO", and a file at the top gives the empty path. Each folder is kept
        // once, however many images it holds.
        const std::string dir = slash == std::string::npos ? "" : relative.substr(0, slash);
        if (std::find(folders.begin(), folders.end(), dir) == folders.end()) folders.push_back(dir);
    });
    if (walked > kMaxEntries)
        note("ms0:/: the look for images stopped after " + std::to_string(kMaxEntries) + " entries");
    if (folders.empty()) {
        stop("ms0:/: no .iso or .cso file on the stick: the menu lists the folder of the image the extension serves, "
             "and there is none (put the images in one folder, for instance ms0:/ISO/)");
        return;
    }
    // The order decides which image is served: the first folder with a readable disc image sets
    // it, and later folders find it set. The empty path of the stick's top sorts first.
    std::sort(folders.begin(), folders.end());
    for (const std::string& f : folders) folder_of_images(f, std::nullopt, true);
}

// What the menu lists when an image of the folder is served: every regular file, in the
// stick's order, the first 64. With `choose`, the first image it lists becomes the served one.
void Checker::folder_of_images(const std::string& relative, std::optional<std::string> served, bool choose) {
    const std::string dir = kStick + (relative.empty() ? std::string() : relative + "/");
    std::vector<HostEntry> entries;
    if (!list_host(relative.empty() ? folder : folder + "/" + relative, entries)) {
        stop(dir + ": cannot be listed, so the menu would list nothing");
        return;
    }
    // The host's names, which reach the files, and the names the handheld lists for them.
    std::vector<std::string> files, shown;
    for (const HostEntry& e : entries)
        if (S_ISREG(e.mode)) {
            // The two lists share their indexes: files[i] opens the file whose name the menu shows
            // as shown[i]. Both must grow together.
            files.push_back(e.name);
            shown.push_back(sim::listed_name(e.name));
        }
    std::vector<ListedName> names;
    std::string error;
    if (!menu_names(shown, names, error)) {
        note(dir + ": the names cannot be measured: " + error);
        return;
    }
    const std::size_t listed = std::min<std::size_t>(files.size(), IMAGE_LIST_SLOTS);
    ok(dir + ": the menu lists " + std::to_string(listed) + " file" + (listed == 1 ? "" : "s") +
       " of it, in the order the stick lists them" +
       (on_fat(folder) ? " (the host's listing of a mounted stick is the stick's own order)"
                       : " (the host's listing: this folder is no mounted FAT stick, whose own order the handheld "
                         "lists, so the order there may differ)"));
    // What each listed file holds, read no further than its volume descriptor.
    std::vector<DiscImage> discs(listed);
    for (std::size_t i = 0; i < listed; ++i) {
        const std::string host = folder + "/" + (relative.empty() ? "" : relative + "/") + files[i];
        if (const int fd = open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
            // read_disc_image is handed the descriptor but does not take it over; it is closed
            // here.
            discs[i] = read_disc_image(fd);
            close(fd);
        } else {
            discs[i].why = std::string("it cannot be read (") + std::strerror(errno) + ")";
        }
        // Chosen by what the file holds and not by its name, so a text file named "a.iso" is
        // passed over. Once an earlier folder has set the report's image, nothing is chosen here.
        if (choose && !served && !report.served && discs[i].kind != DiscImage::Kind::none) served = dir + files[i];
    }
    // Fills the report's list at most once, from the folder of the served image. The names are cut
    // to what a menu slot holds beside its closing zero, as in menu_names.
    if (served && (!report.served || report.served == served) && report.listed.empty()) {
        report.served = served;
        for (std::size_t i = 0; i < listed; ++i) report.listed.push_back(shown[i].substr(0, MENU_PATH_SIZE - 1));
    }
    bool images = false;
    // Runs over all names, not just the listed ones, so that the files past the menu's slots are
    // reported too. Those must leave the loop before discs[i], which exists for listed files only.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const ListedName& n = names[i];
        const std::string which = dir + " " + std::to_string(i + 1) + " " + in_quotes(n.name) + ": ";
        if (i >= static_cast<std::size_t>(IMAGE_LIST_SLOTS)) {
            note(which + "past the menu's " + std::to_string(IMAGE_LIST_SLOTS) + " names: it can never be chosen");
            continue;
        }
        const DiscImage& disc = discs[i];
        const bool is_served = served && sim::same_ignoring_case(*served, dir + n.name);
        const std::string mark = is_served ? " (the served image)" : "";
        if (disc.kind == DiscImage::Kind::none) {
            // The same fault weighs differently: in the served image it leaves the game without a
            // disc at once, in any other file only after a swap.
            if (is_served) stop(which + "the served image, but " + disc.why + ": the game finds no disc");
            else if (is_image_name(n.name)) note(which + "named as a disc image, but " + disc.why + ": a game served it finds no disc" + mark);
            else note(which + "not a disc image, listed all the same: swapping to it gives the game no disc it can read" + mark);
        } else {
            images = true;
            ok(which + (disc.kind == DiscImage::Kind::cso ? "a compressed (CSO) disc image" : "a disc image") +
               ", volume " + in_quotes(disc.label) + mark);
        }
        if (n.cut)
            note(which + "longer than the menu's 255 bytes a name: it keeps the first 255, so swapping to it names a file "
                         "that is not there");
        if (n.wide) note(which + "too wide for the screen at the menu's scale: shown as " + in_quotes(n.shown));
    }
    if (served) {
        // The search ends at the last listed name, not at the end of `shown`, so a served file
        // past the menu's slots counts as not found. The test below must compare with that same
        // end.
        const auto found = std::find_if(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(listed),
                                        [&](const std::string& f) { return sim::same_ignoring_case(dir + f, *served); });
        if (found == shown.begin() + static_cast<std::ptrdiff_t>(listed))
            note(*served + ": not among the names the menu lists, so the menu opens with the first one selected");
        if (listed < 2) note(dir + ": the served image is the only file, so the menu has nothing to swap to");
    }
    // Without a named image, `served` is set only if a disc was found, so the stop arises only for
    // the folder of an image named by the caller.
    if (!images) say(served ? Verdict::Kind::stop : Verdict::Kind::note, dir + ": no disc image among the files the menu lists");
}

} // namespace

bool StickReport::stops() const {
    return std::any_of(verdicts.begin(), verdicts.end(), [](const Verdict& v) { return v.kind == Verdict::Kind::stop; });
}

// On success `out` holds one entry for each name, in the same order, which lets the caller use one
// index for both. The module is booted once for the whole batch.
bool menu_names(const std::vector<std::string>& names, std::vector<ListedName>& out, std::string& error) {
    out.clear();
    // The plug-in itself, booted for a moment: its watcher installs the font the menu measures
    // with, then its own rule gives the text of each name.
    sim::Scenario scenario;
    scenario.game = 0;
    scenario.end = 100000;
    sim::RunOptions options;
    options.name = "stick";
    options.plugin_list = false;
    sim::ScenarioRun run(scenario, options);
    if (run.boot(error) != sim::ScenarioRun::Status::ok) return false;
    run.run();
    using FitName = const char* (*)(const char*, char*);
    // The type written here must match the function in the module, as the cast keeps the compiler
    // from checking it. The function belongs to the module of `run`, so `run` must stay alive
    // through the loop.
    const auto fit = reinterpret_cast<FitName>(run.handheld().module().symbol("menu_fit_name"));
    if (!fit) {
        error = run.handheld().module().file() + ": the module lacks menu_fit_name";
        return false;
    }
    for (const std::string& name : names) {
        ListedName n;
        n.name = name;
        // One byte of the menu's slot is kept for the closing zero. A name that loses bytes here
        // is marked as cut, and the width is measured on what remains.
        const std::string slot = name.substr(0, MENU_PATH_SIZE - 1);
        n.cut = slot.size() < name.size();
        char shortened[MENU_SHORT_NAME_SIZE];
        n.shown = fit(slot.c_str(), shortened);
        // Any change to the text counts as shortening, so a name that fits must come back from the
        // module byte for byte.
        n.wide = n.shown != slot;
        out.push_back(std::move(n));
    }
    return true;
}

// False means only that the folder could not be checked at all, with the reason in `error`.
// Trouble found on the stick gives true and stands in the report, where stops() tells whether any
// of it is grave.
bool check_stick(const std::string& folder, const std::optional<std::string>& mounted, StickReport& report,
                 std::string& error) {
    // Clears whatever an earlier check left, since the checks only append verdicts and treat an
    // already set served image as chosen.
    report = StickReport{};
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) {
        error = folder + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = folder + ": not a folder (give the folder the stick is mounted at)";
        return false;
    }
    std::unique_ptr<Checker> checker;
    try {
        // Made inside the try but kept outside it, so that only a failure to set up the Checker
        // becomes this error.
        checker = std::make_unique<Checker>(folder, report);
    } catch (const std::exception& e) {
        error = folder + ": " + e.what();
        return false;
    }
    checker->plugin_list();
    // Runs whatever plugin_list found, so one check reports the trouble with both the plug-in and
    // the images.
    checker->images(mounted);
    return true;
}

} // namespace stick
