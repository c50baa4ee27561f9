// The module's own string helpers: the plug-in links no C library, so bounded copies, the
// ASCII case-insensitive compare and number formatting are written here once and shared.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm {

// Number of bytes before the first NUL within the first `limit` bytes; `limit` when there is
// none, so a caller can tell a string that does not end in time.
std::size_t bounded_length(const char* s, std::size_t limit);

// Copies at most `capacity` - 1 bytes of `src` and always ends `dst` with a NUL (capacity > 0).
// Returns the number of bytes copied.
std::size_t bounded_copy(char* dst, const char* src, std::size_t capacity);

// Length of the directory part of `path`: the bytes up to and including its last '/' before
// the first NUL or the first `limit` bytes, whichever ends first; 0 when there is no '/'.
std::size_t directory_length(const char* path, std::size_t limit);

// ASCII case-insensitive equality: A to Z equal a to z, every other byte must be equal. Only
// the first `limit` bytes of either string are looked at; strings equal over those are equal.
bool ascii_equal_nocase(const char* a, const char* b, std::size_t limit);

// The digits of `value` in `base` (10 to 16), lower case, without prefix or leading zeros;
// writes a NUL after them and returns the address of that NUL. `out` needs 11 bytes.
char* format_unsigned(char* out, std::uint32_t value, std::uint32_t base);

// Lower-case hexadecimal, as format_unsigned writes it. `out` needs 9 bytes.
inline char* format_hex(char* out, std::uint32_t value) { return format_unsigned(out, value, 16); }

// Signed decimal, INT32_MIN included; NUL-terminated, returns the address of the NUL. `out`
// needs 12 bytes.
char* format_decimal(char* out, std::int32_t value);

} // namespace qm
