/*
 * Sorts a file name into a kind by its last characters alone; the file itself is never looked at.
 */
#include "sim/files/names.h"

#include <cstring>

namespace sim {

namespace {
bool ends_in(const std::string& name, const char* ending) {
    const std::size_t n = std::strlen(ending);
    if (name.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = name[name.size() - n + i];
        // Only the name's letter is lowered, so `ending` must be given in lower case to match.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ending[i]) return false;
    }
    return true;
}
} // namespace

NameSays what_name_says(const std::string& name) {
    if (ends_in(name, ".png")) return NameSays::picture;
    if (ends_in(name, ".raw")) return NameSays::raw_pixels;
    return NameSays::other;
}

} // namespace sim
