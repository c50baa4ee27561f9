// A forked child of the test, to see what a process leaves behind when it ends.
#pragma once

#include <functional>
#include <optional>

#include <sys/wait.h>
#include <unistd.h>

// Runs `body` in a forked child, which exits with 4 should `body` return; the child's wait
// status, or nothing when it could not be forked or waited for.
inline std::optional<int> status_of_child(const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        body();
        ::_exit(4);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return std::nullopt;
    return status;
}
