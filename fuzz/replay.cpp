// A harness as a plain program: feeds each file named on the command line to the harness's
// entry, once, in order. This is how the corpus runs as regression tests in every build, with
// no fuzzing engine linked.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/cli/cli.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    // Each harness's replay program is named after it: replay-NAME.
    const std::string program = std::filesystem::path(argv[0]).filename().string();
    cli::Command command(program,
                         "Runs the fuzz harness once on the content of each FILE, in order; a run that breaks a "
                         "property aborts.");
    std::vector<std::string> files;
    command.app().add_option("FILE", files, "the inputs")->required();
    command.failure("a FILE cannot be read");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) return command.failed("cannot read '" + file + "'");
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return command.failed("cannot read '" + file + "'");
        // Its own allocation of exactly the file's size, so that a read past the input is
        // caught by the sanitizers as it is under the fuzzer.
        std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    return cli::kDone;
}
