// The hotkey configuration file: the first line of "quillomaret.ini" beside the module file
// names buttons separated by '|'.
#pragma once

#include <cstdint>

#include "platform/types.h"

inline constexpr std::uint32_t HOTKEY_DEFAULT = 0x800300; // L + R + NOTE
inline constexpr int HOTKEY_READ_SIZE = 256;              // the one read of the file
inline constexpr int HOTKEY_LINE_SIZE = 1024;             // line and token buffers
constexpr char BUTTON_NAME_PREFIX[] = "PSP_CTRL_";

extern "C" {

// The buttons a hotkey can hold: each is named BUTTON_NAME_PREFIX followed by its entry of
// ButtonNameTable, the prefix kept once. Both tables end at the first mask 0.
extern const char ButtonNameTable[20][9];
extern const std::uint32_t ButtonMaskTable[20];

std::uint32_t hotkey_load(const char* path);
std::int32_t config_read_line(SceUID file, char* out, std::int32_t size);
std::uint32_t button_mask_by_name(const char* name);

// One name of the line from position i: spaces dropped, ended by NUL, '|' or '\r' (the
// separator is stepped over, a NUL is not). Writes the name to `token` (at most capacity - 1
// bytes) and returns the position after it. hotkey_load parses with it, and so does every
// tool that must split a line the way the module does.
std::int32_t hotkey_read_name(const char* line, std::int32_t i, char* token,
                              std::int32_t capacity);

} // extern "C"
