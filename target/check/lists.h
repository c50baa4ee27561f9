// The data files the checks read: the platform's operation list and the small tables of
// target/ (indirect calls, the plug-in's state).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lists {

// Names of the rows X(library, stub_flags, name, nid) of the operation list.
bool read_operations(const std::string& path, std::vector<std::string>& names, std::string& error);

// Whitespace-separated names, with '#' comments.
bool read_names(const std::string& path, std::vector<std::string>& names, std::string& error);

// A table of lines "key: word word ..." or "key word word ...", with '#' comments and blank
// lines ignored.
struct Row {
    std::string key;
    std::vector<std::string> words;
    int line = 0;
};
bool read_table(const std::string& path, std::vector<Row>& rows, std::string& error);

// Shell-style pattern match with '*' and '?'.
bool glob(const std::string& pattern, const std::string& text);

} // namespace lists
