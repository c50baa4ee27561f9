// Runs quillomaret-sim (or another program of the build) as a user does, in a fresh working
// folder with its own TMPDIR, and gives back its exit status and what it wrote on standard
// output and standard error.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "tests/devices/stick_folder.h"

struct CommandResult {
    int status;
    std::string out, err;
};

class CommandFolder {
public:
    CommandResult run(const std::vector<std::string>& args) { return run_program(QM_SIM, args); }
    // Runs another program of the build the same way.
    CommandResult run_program(const std::string& program, const std::vector<std::string>& args) {
        std::filesystem::create_directories(folder_.path() + "/.tmp");
        // Appended piece by piece: GCC 12 at -O3 misreads "literal" + a temporary string as
        // an overlapping copy (-Wrestrict).
        std::string cmd = "cd ";
        cmd += quote(folder_.path());
        cmd += " && TMPDIR=";
        cmd += quote(folder_.path() + "/.tmp");
        cmd += ' ';
        cmd += quote(program);
        for (const std::string& a : args) {
            cmd += ' ';
            cmd += quote(a);
        }
        cmd += " >";
        cmd += quote(folder_.path() + "/.out");
        cmd += " 2>";
        cmd += quote(folder_.path() + "/.err");
        const int st = std::system(cmd.c_str());
        CommandResult r{WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(folder_.path() + "/.out"),
                        messages(slurp(folder_.path() + "/.err"))};
        std::filesystem::remove(folder_.path() + "/.out");
        std::filesystem::remove(folder_.path() + "/.err");
        return r;
    }
    void write(const std::string& name, const std::string& content) {
        std::ofstream(folder_.path() + "/" + name, std::ios::binary) << content;
    }
    // Everything in the folder, relative names, sorted (the tool's TMPDIR included).
    std::vector<std::string> contents() const {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::recursive_directory_iterator(folder_.path()))
            names.push_back(std::filesystem::relative(e.path(), folder_.path()).string());
        std::sort(names.begin(), names.end());
        return names;
    }
    const std::string& path() const { return folder_.path(); }

    static std::string slurp(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    static std::string quote(const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }
    // The tool's messages, less the notes a sanitizer adds to a sanitized build's stderr.
    static std::string messages(const std::string& err) {
        std::string out;
        std::size_t i = 0;
        while (i < err.size()) {
            std::size_t j = err.find('\n', i);
            j = j == std::string::npos ? err.size() : j + 1;
            if (err.compare(i, 2, "==") != 0) out.append(err, i, j - i);
            i = j;
        }
        return out;
    }
    StickFolder folder_;
};
