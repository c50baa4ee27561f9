// The hotkey file. Only the first line counts, read with one read of at most 256 bytes; every
// failure ends in the default hotkey, and nothing is reported.
#include "module/hotkey.h"

#include "module/strings.h"
#include "platform/platform.h"

extern "C" {

const char* const ButtonNameTable[20] = {
    "PSP_CTRL_CIRCLE",   "PSP_CTRL_CROSS", "PSP_CTRL_SQUARE",  "PSP_CTRL_TRIANGLE",
    "PSP_CTRL_UP",       "PSP_CTRL_DOWN",  "PSP_CTRL_RIGHT",   "PSP_CTRL_LEFT",
    "PSP_CTRL_RTRIGGER", "PSP_CTRL_LTRIGGER", "PSP_CTRL_VOLUP", "PSP_CTRL_VOLDOWN",
    "PSP_CTRL_SCREEN",   "PSP_CTRL_NOTE",  "PSP_CTRL_SELECT",  "PSP_CTRL_START",
    "PSP_CTRL_DISC",     "PSP_CTRL_HOLD",  "PSP_CTRL_WLAN_UP", "",
};

const std::uint32_t ButtonMaskTable[20] = {
    PSP_CTRL_CIRCLE,   PSP_CTRL_CROSS,    PSP_CTRL_SQUARE, PSP_CTRL_TRIANGLE,
    PSP_CTRL_UP,       PSP_CTRL_DOWN,     PSP_CTRL_RIGHT,  PSP_CTRL_LEFT,
    PSP_CTRL_RTRIGGER, PSP_CTRL_LTRIGGER, PSP_CTRL_VOLUP,  PSP_CTRL_VOLDOWN,
    PSP_CTRL_SCREEN,   PSP_CTRL_NOTE,     PSP_CTRL_SELECT, PSP_CTRL_START,
    PSP_CTRL_DISC,     PSP_CTRL_HOLD,     PSP_CTRL_WLAN_UP, 0,
};

std::uint32_t button_mask_by_name(const char* name) {
    for (int i = 0; ButtonMaskTable[i] != 0; ++i)
        if (qm::ascii_equal_nocase(ButtonNameTable[i], name, HOTKEY_LINE_SIZE))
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

    if (k < n && buffer[k] == '\n') {
        std::int32_t length = k;
        if (k > 0 && buffer[k - 1] == '\r') --length;
        for (std::int32_t i = 0; i < length; ++i) out[i] = buffer[i];
        out[length] = '\0';
        // Back to just after the line feed, so the next call reads the next line.
        sceIoLseek(file, static_cast<SceOff>(k + 1) - n, PSP_SEEK_CUR);
        return length;
    }

    // No line feed: the bytes up to a NUL, and never all `size` of them, so the NUL fits.
    std::int32_t length = k;
    if (length > size - 1) length = size - 1;
    for (std::int32_t i = 0; i < length; ++i) out[i] = buffer[i];
    out[length] = '\0';
    return n;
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
