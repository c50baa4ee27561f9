// The command line of every host program and of every quillomaret-sim command: one parser
// (CLI11), one wording of its errors, one rule of exit statuses and one version.
//
// A command declares its options on its CLI::App, with the helpers below where a value has a
// shape of its own (a number in a range, a path that is not empty, an option that may be given
// again); Command::parse reads the arguments, prints the help or the version when asked, and
// tells a usage error as
//
//     PROGRAM: what is wrong
//     try 'PROGRAM --help'
//
// The help is made from the declarations: the usage line from the options in the order they
// were added, then the command's description, its options with their descriptions and the
// exit statuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace cli {

// The exit statuses of every program and command.
inline constexpr int kDone = 0;   // the work is done
inline constexpr int kFailed = 1; // the work failed: an input that cannot be read or holds a
                                  // mistake, a run the module stopped, an output not written
inline constexpr int kUsage = 2;  // bad usage: the command line is wrong, or asks for a part
                                  // this build lacks

// The project's version, one for all its programs ("2.6").
const char* version();

class Command {
public:
    // `program` is the name messages and the help start with ("quillomaret-sim run",
    // "qm-prx image"); `about` the description the help gives after the usage line: paragraphs
    // apart by an empty line, each wrapped to the help's width, but for one that holds a line
    // break of its own (a table), which is printed as it is.
    Command(std::string program, std::string about);
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    CLI::App& app() { return app_; }
    const std::string& program() const { return program_; }

    // What exit status 1 means for this command, for the help's last line ("the scenario
    // cannot be read or holds a mistake").
    void failure(std::string means) { failure_ = std::move(means); }

    // Two options of which at most one is given; with `one_of`, exactly one.
    void either(CLI::Option* a, CLI::Option* b);
    void one_of(CLI::Option* a, CLI::Option* b);

    // Reads the arguments after argv[0]. nullopt: go on with the work; otherwise the exit
    // status to return at once: 0 when the help or the version was printed, 2 when a usage
    // error was told.
    std::optional<int> parse(int argc, char** argv);

    // Tells a usage error found after parsing; returns 2.
    int usage_error(const std::string& what) const;
    // Tells why the work failed, as "PROGRAM: what"; returns 1.
    int failed(const std::string& what) const;

    // The help: the usage line, the description, the options, the exit statuses.
    std::string help() const;
    // The help's first lines: "usage: PROGRAM" and its arguments, wrapped.
    std::string usage() const;

private:
    struct Pair {
        CLI::Option* a;
        CLI::Option* b;
        bool required;
    };

    std::string message_of(const CLI::ParseError& e) const;
    std::optional<std::string> extra_argument() const;

    std::string program_, about_, failure_;
    CLI::App app_;
    std::vector<Pair> pairs_;
};

// A program of several commands (quillomaret-sim, qm-prx, qm-target-check): the first argument
// names the command, which gets the arguments from its own name on; besides them the program
// takes --help, --version and `help COMMAND`.
struct Subcommand {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* summary;
};

int dispatch(const char* program, const std::string& about, const std::vector<Subcommand>& commands,
             int argc, char** argv);

// A decimal or 0x-hexadecimal number within [min, max] (with a leading '-' when min is
// negative); false when `text` is none.
bool parse_number(const std::string& text, std::int64_t min, std::int64_t max, std::int64_t& value);

// An option whose value is a number within [min, max], decimal or 0x-hexadecimal, told as
// "NAME takes MIN to MAX, not 'TEXT'" otherwise. `placeholder` names the value in the help.
template <class T>
CLI::Option* number(CLI::App& app, const std::string& name, T& into, std::int64_t min,
                    std::int64_t max, const std::string& description,
                    const std::string& placeholder = "N");

// An option whose value names a file or folder: an empty value is refused.
CLI::Option* path(CLI::App& app, const std::string& name, std::string& into,
                  const std::string& description, const std::string& placeholder = "FILE");
CLI::Option* path(CLI::App& app, const std::string& name, std::optional<std::string>& into,
                  const std::string& description, const std::string& placeholder = "FILE");

// An option that may be given again, each time with one value ("[--defined NAME]...").
CLI::Option* repeated(CLI::App& app, const std::string& name, std::vector<std::string>& into,
                      const std::string& description, const std::string& placeholder);

// The transform that holds a value to [min, max] and writes it back in decimal for CLI11 to
// convert (which would read a leading 0 as octal).
CLI::Validator number_range(std::int64_t min, std::int64_t max);

template <class T>
CLI::Option* number(CLI::App& app, const std::string& name, T& into, std::int64_t min,
                    std::int64_t max, const std::string& description,
                    const std::string& placeholder) {
    return app.add_option(name, into, description)->option_text(placeholder)->transform(number_range(min, max));
}

} // namespace cli
