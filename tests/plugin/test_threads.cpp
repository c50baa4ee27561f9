// Freeze and thaw over a fake thread list: who is touched, who never is, and what a snapshot
// that cannot be trusted does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/plugin_state.h"

namespace {

using Calls = std::vector<std::string>;

// Boot threads 1, 2, 3; the watcher 100 and game threads 7 and 8 come later.
void boot(std::vector<SceUID> later = {100, 7, 8}) {
    fake::fresh_load();
    fake::platform().threads = {1, 2, 3};
    threads_snapshot();
    fake::platform().threads.insert(fake::platform().threads.end(), later.begin(), later.end());
    fake::platform().calls.clear();
}

TEST(ThreadsFreeze, OnlyThreadsAfterTheSnapshotAndNeverTheCaller) {
    struct Case {
        std::int32_t mode;
        const char* operation;
    } cases[] = {{0, "sceKernelSuspendThread"}, {1, "sceKernelResumeThread"},
                 {2, "sceKernelSuspendThread"}, {-1, "sceKernelSuspendThread"}};
    for (const Case& c : cases) {
        // The boot threads listed first, last and between the others: all are spared.
        boot();
        fake::platform().threads = {3, 7, 2, 100, 8, 1};
        threads_freeze(c.mode);
        const std::string op = c.operation;
        EXPECT_EQ(fake::platform().calls,
                  (Calls{"sceKernelGetThreadId()", "sceKernelGetThreadmanIdList(1,256)",
                         op + "(7)", op + "(8)"}))
            << c.mode;
    }
}

TEST(ThreadsFreeze, ListedCountIsBoundedBothWays) {
    boot();
    fake::platform().threads.assign(300, 0);
    for (int i = 0; i < 300; ++i) fake::platform().threads[i] = 1000 + i;
    threads_freeze(0); // 300 reported, 256 listed: the listed ones only
    EXPECT_EQ(fake::calls_only({"sceKernelSuspendThread"}).size(), 256u);
    EXPECT_EQ(fake::calls_only({"sceKernelSuspendThread"}).back(), "sceKernelSuspendThread(1255)");

    boot();
    fake::platform().reported_thread_count = -3;
    threads_freeze(0);
    EXPECT_TRUE(fake::calls_only({"sceKernelSuspendThread"}).empty());
}

TEST(ThreadsFreeze, UntrustworthySnapshotTouchesNothing) {
    // A snapshot that failed (count 0 or an error), or saw more threads than it could hold.
    for (int reported : {0, -1, 257, 400}) {
        fake::fresh_load();
        fake::platform().threads = {1, 2, 3};
        fake::platform().reported_thread_count = reported;
        threads_snapshot();
        fake::platform().reported_thread_count.reset();
        fake::platform().threads = {1, 2, 3, 7, 8};
        fake::platform().calls.clear();
        threads_freeze(0);
        threads_freeze(1);
        EXPECT_TRUE(fake::platform().calls.empty()) << reported;
    }
}

TEST(ThreadsFreeze, FullSnapshotOf256IsTrusted) {
    fake::fresh_load();
    for (int i = 0; i < 256; ++i) fake::platform().threads.push_back(i + 1);
    threads_snapshot();
    fake::platform().threads = {256, 1, 9000};
    threads_freeze(0);
    EXPECT_EQ(fake::calls_only({"sceKernelSuspendThread"}), (Calls{"sceKernelSuspendThread(9000)"}));
}

} // namespace
