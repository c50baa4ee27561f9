// A harness as a plain program: feeds each file named on the command line to the harness's
// entry, once, in order. This is how the corpus runs as regression tests in every build, with
// no fuzzing engine linked.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/cli/cli.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// The processor seconds a replay may take, all its files together.
constexpr rlim_t kReplaySeconds = 30;
// The most bytes of an input: far past the largest of the corpus and of what the fuzzers make,
// so that a file that never ends (/dev/zero) is refused rather than read until memory runs out.
constexpr std::size_t kMostInputBytes = std::size_t(16) << 20;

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
    // Code under test that loops for ever (a plug-in bug that makes no call) ends the replay
    // with its file named, at a bound of processor time far past any input's milliseconds,
    // rather than at ctest's timeout.
    static std::string current;
    std::signal(SIGXCPU, [](int) {
        static const char said[] = ": the harness ran on past its bound of processor time: a hang\n";
        const bool written = ::write(2, current.data(), current.size()) >= 0 && ::write(2, said, sizeof said - 1) >= 0;
        (void)written;
        ::_exit(1);
    });
    rlimit limit {};
    if (::getrlimit(RLIMIT_CPU, &limit) == 0 && (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kReplaySeconds)) {
        limit.rlim_cur = kReplaySeconds;
        ::setrlimit(RLIMIT_CPU, &limit);
    }
    for (const std::string& file : files) {
        current = file;
        std::ifstream in(file, std::ios::binary);
        if (!in) return command.failed("cannot read '" + file + "'");
        std::vector<std::uint8_t> bytes(kMostInputBytes + 1);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (in.bad()) return command.failed("cannot read '" + file + "'");
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > kMostInputBytes)
            return command.failed("'" + file + "' holds more than " + std::to_string(kMostInputBytes) +
                                  " bytes, the most an input may");
        // Its own allocation of exactly the file's size, so that a read past the input is
        // caught by the sanitizers as it is under the fuzzer.
        std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    return cli::kDone;
}
