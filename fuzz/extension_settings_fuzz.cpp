// Any bytes as the firmware extension stand-in's files on the stick (target/extension/): those
// before the input's first NUL are its settings.txt, those after it the plug-in list (none when
// the input holds no NUL); then its boot and a call of each operation it serves. It never
// crashes; its log's lines are numbered from 1, each whole and at most a line's room; every
// setting or list line it refuses is named by a line of that file; each module it loads is a
// path of the list, of fewer than 1,024 bytes, started with that path; disc.txt holds one line;
// and the path it serves is a string of fewer than 1,024 bytes, or a failing call's value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/check.h"
#include "platform/platform.h"
#include "target/extension/calls.h"
#include "tests/standin/stick_files.h"

extern "C" int module_start(SceSize args, void* argp);

namespace {

const std::string kSettings = "ms0:/extension/settings.txt", kLog = "ms0:/extension/calls.log",
                  kServed = "ms0:/extension/disc.txt", kList = "ms0:/seplugins/game.txt";
// The stand-in's room for a path, and for a line of its log.
constexpr std::size_t kPathSize = 1024, kLineRoom = 4 * 600 + 256;

struct Stick : StickFiles {
    std::string list; // the list as the input gave it
    bool started_its_load = true;
    SceUID loaded = -1;
} g;

// The lines of a file as the stand-in counts them.
std::size_t lines_of(const std::string& text) {
    std::size_t n = 1;
    for (char c : text) n += c == '\n';
    return n;
}

// The number that starts a log line's field `at` (fields split at tabs); -1 when it is none.
long number_at(const std::string& line, std::size_t at) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < at; ++i) {
        start = line.find('\t', start);
        if (start == std::string::npos) return -1;
        ++start;
    }
    long n = 0;
    std::size_t i = start;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && n < 100000000; ++i) n = n * 10 + (line[i] - '0');
    return i == start ? -1 : n;
}

} // namespace

extern "C" {

SceUID sceIoOpen(const char* file, int flags, SceMode) { return g.open_file(file, flags); }
int sceIoRead(SceUID fd, void* data, SceSize size) { return g.read(fd, data, size); }
int sceIoWrite(SceUID fd, const void* data, SceSize size) { return g.write(fd, data, size); }
int sceIoClose(SceUID fd) { return g.close(fd); }

SceUID sceKernelLoadModule(const char* path, int, void*) {
    FUZZ_CHECK(g.started_its_load, "a module loaded and not started before the next");
    const std::size_t n = std::strlen(path);
    FUZZ_CHECK(n > 0 && n < kPathSize, "a module path of 1 to 1023 bytes");
    FUZZ_CHECK(g.list.find(std::string(path, n)) != std::string::npos, "a module path of the list");
    // A path of an odd length is a module the loader refuses, which is not started.
    g.loaded = n % 2 ? StickFiles::kNoFile : static_cast<SceUID>(0x100);
    g.started_its_load = g.loaded < 0;
    return g.loaded;
}

int sceKernelStartModule(SceUID id, SceSize argsize, void* argp, int* status, void*) {
    FUZZ_CHECK(id == g.loaded && !g.started_its_load, "the module just loaded started");
    const char* path = static_cast<const char*>(argp);
    FUZZ_CHECK(argsize == std::strlen(path) + 1, "its path, with its NUL, as its argument");
    g.started_its_load = true;
    *status = 0;
    return id;
}

} // extern "C"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    g = Stick{};
    g.files[kSettings] = input.substr(0, nul);
    if (nul != std::string::npos) g.list = g.files[kList] = input.substr(nul + 1);

    FUZZ_CHECK(module_start(0, nullptr) == 0, "the boot returns 0");
    ExtensionConfig config{};
    sctrlSEGetConfig(&config);
    char* const path = extension_get_image_path();
    if (reinterpret_cast<std::uintptr_t>(path) > 0xFFFFFFFFu) // not a failing call's 32-bit value
        FUZZ_CHECK(strnlen(path, kPathSize) < kPathSize, "the path served holds fewer than 1024 bytes");
    char image[] = "ms0:/ISO/b.iso";
    sctrlSEUmountUmd();
    sctrlSESetDiscOut(1);
    sctrlSEMountUmdFromFile(image, 0, 0);
    extension_set_image_path(image);
    FUZZ_CHECK(g.open.empty(), "every file it opened closed");

    const std::string& log = g.files[kLog];
    FUZZ_CHECK(!log.empty() && log.back() == '\n', "its log ends with a whole line");
    long number = 0;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end - at);
        FUZZ_CHECK(line.size() < kLineRoom, "a log line within its room");
        FUZZ_CHECK(number_at(line, 0) == ++number, "the log's lines numbered from 1");
        if (line.find("\tsetting\t") != std::string::npos) {
            const long n = number_at(line, 2);
            FUZZ_CHECK(n >= 1 && static_cast<std::size_t>(n) <= lines_of(g.files[kSettings]),
                       "a setting refused at a line of settings.txt");
        } else if (line.find("\trefused\t") != std::string::npos) {
            const long n = number_at(line, 2);
            FUZZ_CHECK(n >= 1 && static_cast<std::size_t>(n) <= lines_of(g.list), "a line refused of the list");
        }
        at = end + 1;
    }
    if (g.files.count(kServed)) {
        const std::string& served = g.files[kServed];
        FUZZ_CHECK(!served.empty() && served.find('\n') == served.size() - 1, "disc.txt holds one line");
        FUZZ_CHECK(served.size() <= kPathSize, "disc.txt's path fewer than 1024 bytes");
    }
    return 0;
}
