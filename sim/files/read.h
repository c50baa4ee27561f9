// Files read from outside (a scenario, a picture, a module image, a text to draw): each kind of
// file has the most bytes it may hold, and nothing past that is ever read, so a file that never
// ends (/dev/zero) or a huge one costs no more than the largest file of its kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The most bytes a kind of file may hold, and why, for the message that refuses a larger one
// ("the most a scenario may hold").
struct InputCap {
    std::uint64_t bytes;
    std::string why;
};

// The whole content of `file`, which holds at most cap.bytes. False with the reason in `error`:
// "FILE: cannot read: REASON" (a file that is missing, a folder, unreadable), or "FILE: more
// than N bytes, WHY" (read no further than N + 1 bytes).
bool read_file(const std::string& file, const InputCap& cap, std::string& bytes, std::string& error);
bool read_file(const std::string& file, const InputCap& cap, std::vector<std::uint8_t>& bytes,
               std::string& error);

// The first `size` bytes of `file` (all of a shorter one), as a reader that looks no further
// takes them; `more` tells whether the file goes on after them. False with "FILE: cannot read:
// REASON" in `error`.
bool read_head(const std::string& file, std::size_t size, std::string& bytes, bool& more, std::string& error);

} // namespace sim
