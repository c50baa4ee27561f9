// Where the harnesses that make a memory stick for each input make it: in memory (/dev/shm)
// where the host has a place there and TMPDIR names no other, for files made and removed a
// hundred times a second.
#pragma once

#include <cstdlib>
#include <filesystem>

inline void temporaries_in_memory() {
    static const bool once = [] {
        std::error_code ec;
        return !std::getenv("TMPDIR") && std::filesystem::is_directory("/dev/shm", ec) &&
               ::setenv("TMPDIR", "/dev/shm", 1) == 0;
    }();
    (void)once;
}
