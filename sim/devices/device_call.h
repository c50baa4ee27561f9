// Shared by the devices' platform operations: the devices of the boot in progress, and the
// strings module code passes, read no further than the longest the platform takes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sim/devices/devices.h"

namespace sim {

// A pointer argument the operation must write through was null.
inline constexpr int kErrInvalidPointer = static_cast<int>(0x80000103);

inline Devices& devices_of(const char* op) {
    Devices* d = Devices::current();
    if (!d) {
        std::fprintf(stderr, "quillomaret-sim: %s called on a handheld without devices\n", op);
        std::abort();
    }
    return *d;
}

// At most kMaxPath + 1 bytes of a NUL-terminated string, so an over-long one is seen as such
// and an unterminated one is never read past that.
inline std::string_view bounded(const char* s) {
    return s ? std::string_view(s, strnlen(s, kMaxPath + 1)) : std::string_view();
}

} // namespace sim
