// Any bytes as the content of the hotkey file, through hotkey_load: the hotkey is never 0,
// holds only buttons the table names, is exactly what the file's first line names, and the
// file is opened, read once and closed, with the position left just after the first line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "fuzz/fake_platform.h"
#include "module/hotkey.h"

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::uint32_t mask_of(const char* name, std::size_t size) {
    for (int e = 0; ButtonMaskTable[e] != 0; ++e) {
        const std::string whole = std::string(BUTTON_NAME_PREFIX) + ButtonNameTable[e];
        const char* entry = whole.c_str();
        std::size_t i = 0;
        while (i < size && entry[i] != '\0' && lower(entry[i]) == lower(name[i])) ++i;
        if (i == size && entry[i] == '\0') return ButtonMaskTable[e];
    }
    return 0;
}

// The first line of the file as the format defines it, and the buttons it names.
std::uint32_t named_buttons(const std::uint8_t* data, std::size_t size) {
    const std::size_t got = size < HOTKEY_READ_SIZE ? size : HOTKEY_READ_SIZE;
    std::size_t k = 0;
    while (k < got && data[k] != '\n' && data[k] != '\0') ++k;
    std::size_t length = k;
    if (k < got && data[k] == '\n') {
        if (k > 0 && data[k - 1] == '\r') --length;
    } else if (length > HOTKEY_READ_SIZE - 1) {
        length = HOTKEY_READ_SIZE - 1;
    }

    std::uint32_t bits = 0;
    char name[HOTKEY_READ_SIZE];
    std::size_t n = 0;
    for (std::size_t i = 0; i <= length; ++i) {
        const char c = i < length ? static_cast<char>(data[i]) : '|';
        if (c == ' ') continue;
        if (c == '|' || c == '\r') {
            bits |= mask_of(name, n);
            n = 0;
        } else {
            name[n++] = c;
        }
    }
    return bits;
}

std::uint32_t every_named_button() {
    std::uint32_t all = 0;
    for (int e = 0; ButtonMaskTable[e] != 0; ++e) all |= ButtonMaskTable[e];
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::fake_reset();
    fuzz::fake_file.data = data;
    fuzz::fake_file.size = size;

    const std::uint32_t hotkey = hotkey_load("ms0:/seplugins/quillomaret.ini");

    FUZZ_CHECK(hotkey != 0, "the hotkey is never 0");
    FUZZ_CHECK((hotkey & ~every_named_button()) == 0, "the hotkey holds only named buttons");
    const std::uint32_t named = named_buttons(data, size);
    FUZZ_CHECK(hotkey == (named != 0 ? named : HOTKEY_DEFAULT),
               "the hotkey is the first line's buttons, or the default when it names none");

    const fuzz::FakeFile& f = fuzz::fake_file;
    FUZZ_CHECK(f.opens == 1 && f.reads == 1 && f.closes == 1, "one open, one read, one close");
    const std::size_t got = size < HOTKEY_READ_SIZE ? size : HOTKEY_READ_SIZE;
    std::size_t k = 0;
    while (k < got && data[k] != '\n' && data[k] != '\0') ++k;
    const bool line_feed = k < got && data[k] == '\n';
    FUZZ_CHECK(f.seeks == (line_feed ? 1 : 0), "a seek only back to the end of a whole line");
    FUZZ_CHECK(f.position == static_cast<std::int64_t>(line_feed ? k + 1 : got),
               "the position stands after the first line, or after the bytes read");
    return 0;
}
