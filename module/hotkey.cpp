// The hotkey file. Only the first line counts, read with one read of at most 256 bytes; every
// failure ends in the default hotkey, and nothing is reported.
#include "module/hotkey.h"

#include "shared/strings.h"
#include "platform/platform.h"

extern "C" {

const char ButtonNameTable[20][9] = {
    "CIRCLE",   "CROSS",    "SQUARE", "TRIANGLE", "UP",      "DOWN",   "RIGHT",
    "LEFT",     "RTRIGGER", "LTRIGGER", "VOLUP",  "VOLDOWN", "SCREEN", "NOTE",
    "SELECT",   "START",    "DISC",   "HOLD",     "WLAN_UP", "",
};

const std::uint32_t ButtonMaskTable[20] = {
    PSP_CTRL_CIRCLE,   PSP_CTRL_CROSS,    PSP_CTRL_SQUARE, PSP_CTRL_TRIANGLE,
    PSP_CTRL_UP,       PSP_CTRL_DOWN,     PSP_CTRL_RIGHT,  PSP_CTRL_LEFT,
    PSP_CTRL_RTRIGGER, PSP_CTRL_LTRIGGER, PSP_CTRL_VOLUP,  PSP_CTRL_VOLDOWN,
    PSP_CTRL_SCREEN,   PSP_CTRL_NOTE,     PSP_CTRL_SELECT, PSP_CTRL_START,
    PSP_CTRL_DISC,     PSP_CTRL_HOLD,     PSP_CTRL_WLAN_UP, 0,
};

std::uint32_t button_mask_by_name(const char* name) {
    // The prefix first, over its whole length: a name that lacks it, or ends inside it, is
    // none. Then the rest of the name must be a whole entry.
    constexpr std::size_t prefix = sizeof BUTTON_NAME_PREFIX - 1;
    if (!qm::ascii_equal_nocase(BUTTON_NAME_PREFIX, name, prefix)) return 0;
    for (int i = 0; ButtonMaskTable[i] != 0; ++i)
        if (qm::ascii_equal_nocase(ButtonNameTable[i], name + prefix, sizeof ButtonNameTable[i]))
            return ButtonMaskTable[i];
    return 0;
}

std::int32_t config_read_line(SceUID file, char* out, std::int32_t size) {
    // The reader's own buffer holds the module's one read; a larger size is read as this much,
    // so no size can carry the read past it.
    char buffer[HOTKEY_READ_SIZE];
    if (size <= 0) return -1;
    if (size > HOTKEY_READ_SIZE) size = HOTKEY_READ_SIZE;

    const int got = sceIoRead(file, buffer, static_cast<SceSize>(size));
    if (got <= 0) return -1;
    const std::int32_t n = got > size ? size : got;

    std::int32_t k = 0;
    while (k < n && buffer[k] != '\n' && buffer[k] != '\0') ++k;
    const bool line_feed = k < n && buffer[k] == '\n';

    // The line without its LF or CR LF; with no line feed, the bytes up to a NUL, and never
    // all `size` of them, so the NUL fits (a line feed always leaves that room). None of them
    // is a NUL, so the bounded copy takes exactly `length`.
    const bool carriage_return = line_feed && k > 0 && buffer[k - 1] == '\r';
    const std::int32_t length = (k < size ? k : size - 1) - carriage_return;
    qm::bounded_copy(out, buffer, static_cast<std::size_t>(length) + 1);
    if (!line_feed) return n;

    // Back to just after the line feed, so the next call reads the next line.
    sceIoLseek(file, k + 1 - n, PSP_SEEK_CUR);
    return length;
}

std::int32_t hotkey_read_name(const char* line, std::int32_t i, char* token,
                              std::int32_t capacity) {
    std::int32_t t = 0;
    for (;;) {
        const char c = line[i];
        if (c == '\0') break;
        ++i;
        if (c == ' ') continue;
        if (c == '|' || c == '\r') break;
        if (t < capacity - 1) token[t++] = c;
    }
    token[t] = '\0';
    return i;
}

std::uint32_t hotkey_load(const char* path) {
    const SceUID file = sceIoOpen(path, PSP_O_RDONLY, 0777);
    if (file < 0) return HOTKEY_DEFAULT;

    char line[HOTKEY_LINE_SIZE];
    line[0] = '\0'; // stays empty when no line could be read
    config_read_line(file, line, HOTKEY_READ_SIZE);
    sceIoClose(file);

    char token[HOTKEY_LINE_SIZE];
    std::uint32_t bits = 0;
    std::int32_t i = 0;
    while (line[i] != '\0') {
        i = hotkey_read_name(line, i, token, HOTKEY_LINE_SIZE);
        bits |= button_mask_by_name(token);
    }
    return bits != 0 ? bits : HOTKEY_DEFAULT;
}

} // extern "C"
