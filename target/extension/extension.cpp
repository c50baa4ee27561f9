// The firmware extension's stand-in: a kernel module of the handheld build that offers the
// extension's library, SystemCtrlForKernel, where the handheld's firmware extension is missing
// (an emulator of the handheld runs it as its plug-in). Like the firmware it starts the
// plug-ins of the memory stick's list, each with its path as start argument, so that they find
// the files beside them and their calls of the extension bind to this module's exports.
//
// Its files on the memory stick (docs/stand-ins.md describes them):
//   ms0:/extension/settings.txt  what it serves: "config OFFSET WIDTH VALUE", "mount PATH",
//                                "path TEXT", "fail OPERATION VALUE [call N]", as the
//                                scenario's directives of those names
//   ms0:/extension/calls.log     a line for each thing it does and each call it serves
//   ms0:/extension/disc.txt      the path of the image it serves, then a line feed (an empty
//                                path when it serves none), for the game (target/game/)
//   ms0:/seplugins/game.txt      the plug-ins it starts, as the firmware reads the list
//
// Every log line is written whole, with one write, and the file closed before the call it
// tells returns: the calls come while the game's threads are frozen, and nothing may wait for
// a thread of this module to run.
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "shared/strings.h"
#include "target/extension/calls.h"

extern "C" __attribute__((section(".rodata.sceModuleInfo"))) const SceModuleInfo module_info = {
    PSP_MODULE_KERNEL, {0, 1}, "QuillomaretExtension", 0, 0, 0, 0, 0,
};

namespace {

constexpr char kSettings[] = "ms0:/extension/settings.txt";
constexpr char kLog[] = "ms0:/extension/calls.log";
constexpr char kServed[] = "ms0:/extension/disc.txt";
constexpr char kPluginList[] = "ms0:/seplugins/game.txt";

constexpr int kWrite = 0x0002, kAppend = 0x0100, kCreate = 0x0200, kTruncate = 0x0400;
constexpr SceMode kFileMode = 0777;
// The results of a call given nothing to work on, as the simulated extension gives them.
constexpr int kInvalidPointer = static_cast<int>(0x80000103);
constexpr int kInvalidArgument = static_cast<int>(0x80010016);

// Paths it keeps, and the most of a string a log line shows.
constexpr std::size_t kPathSize = 1024;
constexpr std::size_t kLoggedString = 600;
// The largest plug-in list it reads, as the firmware's.
constexpr std::size_t kListSize = 65536;

// The record's layouts, told apart by its first word (as the plug-in reads them).
constexpr std::int32_t kMagicPlusOne = 0x47454558, kMagicShortMode = 0x4745455B;

ExtensionConfig g_config;
char g_reported[kPathSize];
char g_mounted[kPathSize];
bool g_has_mount, g_disc_out, g_ready;
int g_mode;
std::uint32_t g_lines;
char g_text[kListSize + 1];
// The log line being written: one at a time, as calls come one at a time.
char g_line[4 * kLoggedString + 256];
std::size_t g_length;

// The operations it serves, for the calls it is set to fail: each call counted from the boot on.
enum Operation { kGetConfig, kGetImagePath, kUmount, kSetDiscOut, kMountFromFile, kSetImagePath, kOperations };
constexpr const char* kOperationNames[kOperations] = {
    "sctrlSEGetConfig",  "extension_get_image_path", "sctrlSEUmountUmd",
    "sctrlSESetDiscOut", "sctrlSEMountUmdFromFile",  "extension_set_image_path",
};
struct Failure {
    int operation;
    std::uint32_t value;
    std::uint32_t call; // 0: every call; N: the N-th only
};
constexpr std::size_t kFailures = 16;
Failure g_failures[kFailures];
std::size_t g_failure_count;
std::uint32_t g_calls[kOperations];

std::int32_t record_word(std::size_t offset) {
    const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(&g_config) + offset;
    return static_cast<std::int32_t>(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                     std::uint32_t(p[3]) << 24);
}

int record_mode() {
    const std::int32_t magic = record_word(0);
    std::int32_t mode = magic < kMagicShortMode ? record_word(28) : static_cast<std::int16_t>(record_word(4) & 0xFFFF);
    if (magic >= kMagicPlusOne) mode = static_cast<std::int32_t>(static_cast<std::uint32_t>(mode) + 1);
    return mode;
}

// ---- the log ---------------------------------------------------------------------------------

void put(char c) {
    if (g_length < sizeof g_line - 1) g_line[g_length++] = c;
}
void put(const char* s) {
    while (*s) put(*s++);
}
void field() { put('\t'); }

void put_hex(std::uint32_t v) {
    put("0x");
    for (int shift = 28; shift >= 0; shift -= 4) put("0123456789ABCDEF"[(v >> shift) & 0xF]);
}
void put_decimal(std::int32_t v) {
    char digits[12];
    qm::format_decimal(digits, v);
    put(digits);
}
// A string between double quotes: '"' and '\' escaped, every byte outside printable ASCII as
// \xHH; cut after kLoggedString bytes, with "..." after the quote. A null one is "null".
void put_string(const char* s) {
    if (!s) return put("null");
    put('"');
    std::size_t n = 0;
    for (; s[n] && n < kLoggedString; ++n) {
        const unsigned char c = static_cast<unsigned char>(s[n]);
        if (c == '"' || c == '\\') {
            put('\\');
            put(static_cast<char>(c));
        } else if (c < 0x20 || c >= 0x7F) {
            put("\\x");
            put("0123456789ABCDEF"[c >> 4]);
            put("0123456789ABCDEF"[c & 0xF]);
        } else {
            put(static_cast<char>(c));
        }
    }
    put('"');
    if (s[n]) put("...");
}

// Starts a line: its number (1 for the first line of a boot), then what it tells.
void begin(const char* what) {
    g_length = 0;
    put_decimal(static_cast<std::int32_t>(++g_lines));
    field();
    put(what);
}

void write_file(const char* path, int flags, const char* data, std::size_t n) {
    SceUID fd = sceIoOpen(path, kWrite | kCreate | flags, kFileMode);
    if (fd < 0) return;
    sceIoWrite(fd, data, static_cast<SceSize>(n));
    sceIoClose(fd);
}

void end() {
    g_line[g_length++] = '\n';
    write_file(kLog, kAppend, g_line, g_length);
}

// A call's line ends with its result.
void end_result(int result) {
    field();
    put('=');
    put_decimal(result);
    end();
}

// ---- what it serves ----------------------------------------------------------------------

// The served image changed: the game reads disc.txt again.
void served_changed() {
    if (!g_ready) return;
    g_length = 0;
    if (g_has_mount && !g_disc_out) put(g_mounted);
    g_line[g_length++] = '\n';
    write_file(kServed, kTruncate, g_line, g_length);
}

void mount(const char* path) {
    qm::bounded_copy(g_mounted, path, sizeof g_mounted);
    g_has_mount = true;
    g_disc_out = false;
}

// ---- reading files -------------------------------------------------------------------------

// A whole file into g_text, NUL-terminated: its size, or -1 when it cannot be read or is
// larger than `limit`.
int read_text(const char* path, std::size_t limit) {
    SceUID fd = sceIoOpen(path, PSP_O_RDONLY, 0);
    if (fd < 0) return -1;
    std::size_t n = 0;
    for (;;) {
        int got = sceIoRead(fd, g_text + n, static_cast<SceSize>(kListSize + 1 - n));
        if (got <= 0) break;
        n += static_cast<std::size_t>(got);
        if (n > limit) break;
    }
    sceIoClose(fd);
    if (n > limit) return -1;
    g_text[n] = 0;
    return static_cast<int>(n);
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// The next line of g_text from `at`: its start and length without CR LF and trailing blanks.
struct Text {
    char* start;
    std::size_t length;
};
bool next_line(std::size_t& at, std::size_t size, Text& line) {
    if (at >= size) return false;
    std::size_t end = at;
    while (end < size && g_text[end] != '\n') ++end;
    line.start = g_text + at;
    std::size_t n = end - at;
    if (n > 0 && line.start[n - 1] == '\r') --n;
    while (n > 0 && blank(line.start[n - 1])) --n;
    line.length = n;
    at = end + 1;
    return true;
}

// ---- the settings ------------------------------------------------------------------------

// A number as the scenario writes one: decimal, or hexadecimal after 0x; false unless all of
// `t` is one that fits 32 bits.
bool number(Text t, std::uint32_t& value) {
    std::size_t i = 0;
    std::uint32_t base = 10;
    if (t.length > 2 && t.start[0] == '0' && (t.start[1] == 'x' || t.start[1] == 'X')) {
        base = 16;
        i = 2;
    }
    if (i == t.length) return false;
    std::uint64_t v = 0;
    for (; i < t.length; ++i) {
        char c = t.start[i];
        std::uint32_t d = c >= '0' && c <= '9'   ? std::uint32_t(c - '0')
                          : c >= 'a' && c <= 'f' ? std::uint32_t(c - 'a' + 10)
                          : c >= 'A' && c <= 'F' ? std::uint32_t(c - 'A' + 10)
                                                 : 99;
        if (d >= base) return false;
        v = v * base + d;
        if (v > 0xFFFFFFFFu) return false;
    }
    value = static_cast<std::uint32_t>(v);
    return true;
}

// The next word of `rest`, which moves past it and the blanks after it.
Text word(Text& rest) {
    std::size_t n = 0;
    while (n < rest.length && !blank(rest.start[n])) ++n;
    Text w{rest.start, n};
    while (n < rest.length && blank(rest.start[n])) ++n;
    rest.start += n;
    rest.length -= n;
    return w;
}

bool is(Text t, const char* name) {
    std::size_t n = 0;
    while (name[n] && n < t.length && t.start[n] == name[n]) ++n;
    return name[n] == 0 && n == t.length;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text of a `path` line, its escapes undone (\n \r \t \\ \xHH, not \x00), into `out`.
const char* unescape(Text t, char* out, std::size_t size) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < t.length; ++i) {
        char c = t.start[i];
        if (c == '\\') {
            char e = i + 1 < t.length ? t.start[++i] : 0;
            if (e == 'n') c = '\n';
            else if (e == 'r') c = '\r';
            else if (e == 't') c = '\t';
            else if (e == '\\') c = '\\';
            else if (e == 'x' && i + 2 < t.length && hex_digit(t.start[i + 1]) >= 0 && hex_digit(t.start[i + 2]) >= 0) {
                c = static_cast<char>(hex_digit(t.start[i + 1]) << 4 | hex_digit(t.start[i + 2]));
                i += 2;
                if (c == 0) return "\\x00: a path holds no NUL byte";
            } else {
                return "a backslash that starts no escape (\\n, \\r, \\t, \\\\, \\xHH)";
            }
        }
        if (n + 1 >= size) return "a path longer than 1023 bytes";
        out[n++] = c;
    }
    out[n] = 0;
    return nullptr;
}

// One line of the settings: what is wrong with it, or null.
const char* setting(Text line) {
    Text rest = line;
    Text name = word(rest);
    if (is(name, "config")) {
        Text o = word(rest), w = word(rest), v = word(rest);
        std::uint32_t offset = 0, width = 0, value = 0;
        if (!number(o, offset) || !number(w, width) || !number(v, value) || rest.length != 0)
            return "config takes OFFSET WIDTH VALUE, three numbers";
        if (width != 8 && width != 16 && width != 32) return "config's WIDTH is 8, 16 or 32";
        if (offset > sizeof g_config || width / 8 > sizeof g_config - offset)
            return "config's field lies outside the 344-byte record";
        if (width < 32 && value >> width != 0) return "config's VALUE does not fit its WIDTH";
        std::uint8_t* p = reinterpret_cast<std::uint8_t*>(&g_config) + offset;
        for (std::uint32_t b = 0; b < width / 8; ++b) p[b] = static_cast<std::uint8_t>(value >> (8 * b));
        return nullptr;
    }
    if (is(name, "mount")) {
        Text path = word(rest);
        if (path.length == 0 || rest.length != 0) return "mount takes one PATH";
        if (path.length >= kPathSize) return "a path longer than 1023 bytes";
        path.start[path.length] = 0;
        mount(path.start);
        return nullptr;
    }
    if (is(name, "path")) return unescape(rest, g_reported, sizeof g_reported);
    if (is(name, "fail")) {
        Text op = word(rest), v = word(rest);
        Failure f{kOperations, 0, 0};
        for (int i = 0; i < kOperations; ++i)
            if (is(op, kOperationNames[i])) f.operation = i;
        if (f.operation == kOperations) return "fail names one of the six operations it serves";
        if (!number(v, f.value)) return "fail takes OPERATION VALUE [call N], VALUE a number";
        if (rest.length != 0) {
            Text c = word(rest), n = word(rest);
            if (!is(c, "call") || !number(n, f.call) || f.call == 0 || rest.length != 0)
                return "fail takes OPERATION VALUE [call N], N a number from 1";
        }
        if (g_failure_count == kFailures) return "more than 16 fail lines";
        g_failures[g_failure_count++] = f;
        return nullptr;
    }
    return "not config, mount, path or fail";
}

void read_settings() {
    int size = read_text(kSettings, kListSize);
    bool reported = false;
    std::size_t at = 0;
    Text line;
    for (std::uint32_t number = 1; size > 0 && next_line(at, static_cast<std::size_t>(size), line); ++number) {
        if (line.length == 0 || line.start[0] == '#') continue;
        // A line is cut where it ends, so that its last word reads as one.
        char saved = line.start[line.length];
        line.start[line.length] = 0;
        const bool is_path = line.length >= 4 && is(Text{line.start, 4}, "path") &&
                             (line.length == 4 || blank(line.start[4]));
        if (const char* wrong = setting(line)) {
            begin("setting");
            field();
            put_decimal(static_cast<std::int32_t>(number));
            field();
            put_string(wrong);
            end();
        } else if (is_path) {
            reported = true;
        }
        line.start[line.length] = saved;
    }
    if (!reported && g_has_mount) qm::bounded_copy(g_reported, g_mounted, sizeof g_reported);
    g_mode = record_mode();
}

// A call of `op`, counted; true, with what it returns, when a `fail` line names this call: the
// call then does nothing but tell itself.
bool fails(Operation op, std::uint32_t& value) {
    const std::uint32_t n = ++g_calls[op];
    for (std::size_t i = 0; i < g_failure_count; ++i) {
        const Failure& f = g_failures[i];
        if (f.operation == op && (f.call == 0 || f.call == n)) {
            value = f.value;
            return true;
        }
    }
    return false;
}

// ---- the plug-ins ----------------------------------------------------------------------------

// What is wrong with a line of the list, as the firmware reads it, or null; `path` and `start`
// filled when nothing is.
const char* plugin_line(Text line, Text& path, bool& start) {
    for (std::size_t i = 0; i < line.length; ++i)
        if (static_cast<unsigned char>(line.start[i]) < 0x20 && line.start[i] != '\t')
            return "a control byte in the line";
    if (blank(line.start[0])) return "a blank before the module's path: the line starts with the path";
    std::size_t last = line.length;
    while (last > 0 && !blank(line.start[last - 1])) --last;
    if (last == 0) return "no module path and 1 or 0, separated by a blank";
    Text state{line.start + last, line.length - last};
    std::size_t end = last;
    while (end > 0 && blank(line.start[end - 1])) --end;
    path = Text{line.start, end};
    if (!is(state, "1") && !is(state, "0")) return "the line ends where 1 (start the module) or 0 (leave it) must";
    start = is(state, "1");
    if (path.length >= kPathSize) return "a path longer than 1023 bytes";
    return nullptr;
}

void start_plugins() {
    int size = read_text(kPluginList, kListSize);
    if (size < 0) {
        begin("list");
        field();
        put_string("no plug-in list, or one larger than 65536 bytes");
        end();
        return;
    }
    std::size_t at = 0;
    Text line;
    for (std::uint32_t number = 1; next_line(at, static_cast<std::size_t>(size), line); ++number) {
        if (line.length == 0) continue;
        Text path{};
        bool start = false;
        if (const char* wrong = plugin_line(line, path, start)) {
            begin("refused");
            field();
            put_decimal(static_cast<std::int32_t>(number));
            field();
            put_string(wrong);
            end();
            continue;
        }
        if (!start) continue;
        path.start[path.length] = 0;
        SceUID id = sceKernelLoadModule(path.start, 0, nullptr);
        begin("load");
        field();
        put_string(path.start);
        field();
        put('=');
        put_hex(static_cast<std::uint32_t>(id));
        end();
        if (id < 0) continue;
        // The status lives in this module's memory, which the start entry's result is written to.
        static int status;
        status = 0;
        int started = sceKernelStartModule(id, static_cast<SceSize>(path.length + 1), path.start, &status, nullptr);
        begin("start");
        field();
        put_string(path.start);
        field();
        put('=');
        put_hex(static_cast<std::uint32_t>(started));
        field();
        put_decimal(status);
        end();
    }
}

} // namespace

extern "C" {

int module_start(SceSize, void*) {
    // From nothing, as a load leaves it: a host test starts the same module more than once.
    g_config = {};
    g_reported[0] = g_mounted[0] = 0;
    g_has_mount = g_disc_out = g_ready = false;
    g_lines = 0;
    g_failure_count = 0;
    for (std::uint32_t& n : g_calls) n = 0;
    write_file(kLog, kTruncate, "", 0);
    read_settings();
    begin("boot");
    field();
    put_decimal(g_mode);
    field();
    put_string(g_has_mount ? g_mounted : nullptr);
    field();
    put_string(g_reported);
    end();
    start_plugins();
    g_ready = true;
    served_changed();
    begin("ready");
    end();
    return 0;
}

// ---- SystemCtrlForKernel ---------------------------------------------------------------------

int sctrlSEGetConfig(ExtensionConfig* config) {
    int result = 0;
    std::uint32_t failed = 0;
    if (fails(kGetConfig, failed)) result = static_cast<int>(failed);
    else if (!config) result = kInvalidPointer;
    else *config = g_config;
    begin("sctrlSEGetConfig");
    field();
    put_hex(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(config)));
    end_result(result);
    return result;
}

char* extension_get_image_path(void) {
    std::uint32_t failed = 0;
    const bool failing = fails(kGetImagePath, failed);
    begin("extension_get_image_path");
    field();
    put('=');
    if (!failing) put_string(g_reported);
    else if (failed) put_hex(failed);
    else put("null");
    end();
    // A failing call hands back the address it was set to, an error code where an extension
    // lacks the operation: the caller must not take it for a path.
    return failing ? reinterpret_cast<char*>(static_cast<std::uintptr_t>(failed)) : g_reported;
}

int sctrlSEUmountUmd(void) {
    std::uint32_t failed = 0;
    int result = 0;
    if (fails(kUmount, failed)) {
        result = static_cast<int>(failed);
    } else {
        g_has_mount = false;
        served_changed();
    }
    begin("sctrlSEUmountUmd");
    end_result(result);
    return result;
}

int sctrlSESetDiscOut(int out) {
    std::uint32_t failed = 0;
    int result = 0;
    if (fails(kSetDiscOut, failed)) {
        result = static_cast<int>(failed);
    } else {
        g_disc_out = out != 0;
        served_changed();
    }
    begin("sctrlSESetDiscOut");
    field();
    put_decimal(out);
    end_result(result);
    return result;
}

int sctrlSEMountUmdFromFile(char* file, int noumd, int isofs) {
    int result = 0;
    std::uint32_t failed = 0;
    if (fails(kMountFromFile, failed)) {
        result = static_cast<int>(failed);
    } else if (!file) {
        result = kInvalidArgument;
    } else {
        mount(file);
        served_changed();
    }
    begin("sctrlSEMountUmdFromFile");
    field();
    put_string(file);
    field();
    put_decimal(noumd);
    field();
    put_decimal(isofs);
    end_result(result);
    return result;
}

// The driver of modes 2 to 4 takes the recorded path up on its own (after the UMD request, or
// after sleep and wake): the stand-in sees neither, so it takes the path up at once.
int extension_set_image_path(const char* path) {
    int result = 0;
    std::uint32_t failed = 0;
    if (fails(kSetImagePath, failed)) {
        result = static_cast<int>(failed);
    } else if (!path) {
        result = kInvalidArgument;
    } else {
        qm::bounded_copy(g_reported, path, sizeof g_reported);
        if (g_mode >= 2 && g_mode <= 4) {
            mount(g_reported);
            served_changed();
        }
    }
    begin("extension_set_image_path");
    field();
    put_string(path);
    end_result(result);
    return result;
}

} // extern "C"
