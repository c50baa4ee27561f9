#include "sim/words/near.h"

#include <algorithm>
#include <vector>

namespace sim {

std::size_t name_distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

bool one_letter_off(std::string_view word, std::string_view candidate) {
    // Names whose lengths differ by more than one are further apart than that, whatever
    // their letters: no need to measure.
    if (word.size() > candidate.size() + 1 || candidate.size() > word.size() + 1) return false;
    return candidate.size() >= 3 && name_distance(word, candidate) == 1;
}

} // namespace sim
