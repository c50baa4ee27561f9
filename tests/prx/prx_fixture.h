// The module image fixtures and the tools under test, for the image tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace prx_test {

std::string fixture(const std::string& name); // path of a file the build made
std::vector<std::uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A fresh directory for one test's files, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

struct Run {
    int status; // exit status, or -1 when the program did not exit normally
    std::string out, err;
};
// Runs a program with its arguments, without a shell, and collects what it printed.
Run run(const std::vector<std::string>& argv);

} // namespace prx_test
