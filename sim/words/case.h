// The case of ASCII letters, which the stick's names (its FAT) and the scenario language's words
// do not count: A to Z and a to z are one letter each, and every other byte is itself.
#pragma once

#include <string>
#include <string_view>

namespace sim {

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool same_ignoring_case(std::string_view a, std::string_view b);

} // namespace sim
