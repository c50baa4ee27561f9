#include "lists.h"

#include <fstream>
#include <sstream>

namespace lists {
namespace {

std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(" \t\\");
    if (a == std::string::npos) return "";
    const auto b = s.find_last_not_of(" \t\\");
    return s.substr(a, b - a + 1);
}

} // namespace

bool read_operations(const std::string& path, std::vector<std::string>& names, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot be opened";
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string t = trim(line);
        // Rows of the list start with X( ; the macro's own definition line does not.
        if (t.rfind("X(", 0) != 0) continue;
        const auto close = t.find(')');
        if (close == std::string::npos) {
            error = path + ":" + std::to_string(number) + ": row without a closing parenthesis";
            return false;
        }
        std::vector<std::string> fields;
        std::stringstream row(t.substr(2, close - 2));
        std::string field;
        while (std::getline(row, field, ',')) fields.push_back(trim(field));
        if (fields.size() != 4 || fields[2].empty()) {
            error = path + ":" + std::to_string(number) +
                    ": a row needs four fields (library, stub_flags, name, nid)";
            return false;
        }
        names.push_back(fields[2]);
    }
    if (names.empty()) {
        error = path + ": holds no operation rows X(library, stub_flags, name, nid)";
        return false;
    }
    return true;
}

bool read_table(const std::string& path, std::vector<Row>& rows, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot be opened";
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const auto hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::stringstream words(line);
        Row row;
        row.line = number;
        if (!(words >> row.key)) continue;
        if (row.key.size() > 1 && row.key.back() == ':') row.key.pop_back();
        for (std::string w; words >> w;) row.words.push_back(w);
        rows.push_back(std::move(row));
    }
    return true;
}

bool read_names(const std::string& path, std::vector<std::string>& names, std::string& error) {
    std::vector<Row> rows;
    if (!read_table(path, rows, error)) return false;
    for (const auto& r : rows) {
        names.push_back(r.key);
        names.insert(names.end(), r.words.begin(), r.words.end());
    }
    return true;
}

bool glob(const std::string& p, const std::string& t) {
    std::size_t pi = 0, ti = 0, star = std::string::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
            ++pi;
            ++ti;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ti;
        } else if (star != std::string::npos) {
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

} // namespace lists
