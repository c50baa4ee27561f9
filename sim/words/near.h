// The name a mistyped one was meant to be: one letter off it, where a letter changed, added,
// left out or two neighbours swapped each count one ("runn" for run, "dri" for dir, "pres" for
// press). A name of fewer than three letters is one letter off too many others to tell, so it
// is never offered.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace sim {

// How many letters apart two names are, as above.
std::size_t name_distance(std::string_view a, std::string_view b);

// Whether `candidate` may be offered for `word`.
bool one_letter_off(std::string_view word, std::string_view candidate);

// The first of `names` one letter off `word`; empty for none.
template <class Names>
std::string near_name(std::string_view word, const Names& names) {
    for (const auto& name : names)
        if (one_letter_off(word, name)) return std::string(name);
    return {};
}
inline std::string near_name(std::string_view word, std::initializer_list<std::string_view> names) {
    return near_name<std::initializer_list<std::string_view>>(word, names);
}

// "; did you mean NAME?" for the name one letter off `word`, "" for none: what a message that
// refuses `word` ends with.
template <class Names>
std::string did_you_mean(std::string_view word, const Names& names) {
    const std::string meant = near_name(word, names);
    return meant.empty() ? std::string() : "; did you mean " + meant + "?";
}
inline std::string did_you_mean(std::string_view word, std::initializer_list<std::string_view> names) {
    return did_you_mean<std::initializer_list<std::string_view>>(word, names);
}

} // namespace sim
