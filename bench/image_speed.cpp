// How much slower the module's image runs on the emulated CPU than the shared object does on
// the host, as a user sees it: `quillomaret-sim demo` with the shared object and with `--prx`,
// run in turns so that both meet the same machine; the medians of their wall and CPU times,
// and the ratios.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/cli/cli.h"

extern char** environ;

namespace {

struct Times {
    double wall = 0, cpu = 0;
};

// One demo command; false with the reason in `error`.
bool run_demo(const std::string& out, const std::string& prx, Times& times, std::string& error) {
    std::vector<std::string> args = {QM_SIM, "demo", "--out", out};
    if (!prx.empty()) {
        args.push_back("--prx");
        args.push_back(prx);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        error = std::string("cannot run ") + QM_SIM + ": " + std::strerror(spawned);
        return false;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        error = std::string("waiting for the demo: ") + std::strerror(errno);
        return false;
    }
    times.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    times.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "the demo" + std::string(prx.empty() ? "" : " on " + prx) + " failed";
        return false;
    }
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    cli::Command command("quillomaret-bench-image",
                         "Runs `quillomaret-sim demo` N times with the plug-in's shared object and N times with "
                         "`--prx FILE` on the emulated CPU, in turns, and prints the median wall and CPU time of "
                         "each and how many times slower the image is. The demo's pictures and trace go to a "
                         "temporary folder, removed afterwards.");
    std::string prx = QM_PLUGIN_PRX;
    long rounds = 5;
    cli::number(command.app(), "--rounds", rounds, 1, 1000, "the runs of each (default 5)");
    cli::path(command.app(), "--prx", prx, "the module image (default: the one this build made)");
    command.failure("a demo could not run");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;

    std::string out = (std::filesystem::temp_directory_path() / "qm-bench-image-XXXXXX").string();
    if (!mkdtemp(out.data())) {
        return command.failed(std::string("cannot make a temporary folder: ") + std::strerror(errno));
    }
    std::vector<double> wall[2], cpu[2];
    std::string error;
    bool ok = true;
    for (long r = 0; ok && r < rounds; ++r) {
        for (int kind = 0; ok && kind < 2; ++kind) {
            Times t;
            ok = run_demo(out, kind == 0 ? std::string() : prx, t, error);
            wall[kind].push_back(t.wall);
            cpu[kind].push_back(t.cpu);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(out, ec);
    if (!ok) return command.failed(error);
    const double so_wall = median(wall[0]), image_wall = median(wall[1]);
    const double so_cpu = median(cpu[0]), image_cpu = median(cpu[1]);
    std::printf("quillomaret-sim demo, %ld runs each in turns, median times:\n", rounds);
    std::printf("  %-30s %7.3f s wall  %7.3f s CPU\n", "the shared object", so_wall, so_cpu);
    std::printf("  %-30s %7.3f s wall  %7.3f s CPU  (%s)\n", "the image on the emulated CPU",
                image_wall, image_cpu, prx.c_str());
    std::printf("%-32s %7.2f x wall  %7.2f x CPU\n", "image vs shared object", image_wall / so_wall,
                image_cpu / so_cpu);
    return 0;
}
