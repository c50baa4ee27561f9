// Bytes of a file or a command line as a message shows them: printable ASCII as it is, a
// backslash doubled, a tab as \t, and every other byte as \xHH, so that a control byte never
// reaches the terminal raw and a mark that does not show there (a UTF-8 byte-order mark,
// \xef\xbb\xbf) is seen.
#pragma once

#include <string>
#include <string_view>

namespace sim {

std::string printable(std::string_view bytes);

// The same between single quotes: 'dir', '\xef\xbb\xbfdir'.
std::string quoted(std::string_view bytes);

} // namespace sim
