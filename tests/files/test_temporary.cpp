// A run's temporary folder: removed whole when the run is over, also by a signal that ends the
// process, never through a link, and never by a forked child.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "sim/files/temporary.h"
#include "tests/devices/stick_folder.h"
#include "tests/files/child.h"

namespace {

namespace fs = std::filesystem;

// A tree as a stick is: folders in folders, files, a folder of many entries, a link that leads
// out of it to a file that must stay, and one to a folder.
void fill(const std::string& top, const std::string& outside) {
    fs::create_directories(top + "/ISO/deep/er/still");
    std::ofstream(top + "/ISO/a.iso") << "a";
    std::ofstream(top + "/ISO/deep/er/still/b") << "b";
    fs::create_directories(top + "/empty");
    fs::create_directories(top + "/many");
    for (int i = 0; i < 500; ++i) std::ofstream(top + "/many/" + std::string(100, 'n') + std::to_string(i)) << i;
    fs::create_symlink(outside + "/keep", top + "/ISO/link-out");
    fs::create_symlink(outside, top + "/many/folder-link");
}

TEST(TemporaryFolder, GoesWithAllItHoldsAndNothingALinkLeadsTo) {
    StickFolder outside;
    std::ofstream(outside.path() + "/keep") << "kept";
    std::string path;
    {
        sim::TemporaryFolder folder;
        std::string error;
        ASSERT_TRUE(folder.make("qm-test", error)) << error;
        path = folder.path();
        EXPECT_EQ(fs::path(path).filename().string().rfind("qm-test-", 0), 0u) << path;
        fill(path, outside.path());
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    EXPECT_TRUE(fs::is_regular_file(outside.path() + "/keep"));

    // remove_tree alone, on a tree that is not a temporary folder's.
    StickFolder other;
    fill(other.path() + "/t", outside.path());
    sim::remove_tree((other.path() + "/t").c_str());
    EXPECT_FALSE(fs::exists(other.path() + "/t"));
    EXPECT_TRUE(fs::is_regular_file(outside.path() + "/keep"));
}

TEST(TemporaryFolder, ASignalThatEndsTheProcessRemovesItButAChildsLeavesItsParents) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGABRT}) {
        StickFolder where;
        std::ofstream(where.path() + "/keep") << "kept";
        const std::optional<int> status = status_of_child([&] {
            ::setenv("TMPDIR", where.path().c_str(), 1);
            sim::TemporaryFolder folder;
            std::string error;
            if (!folder.make("qm-test", error)) ::_exit(3);
            fill(folder.path(), where.path());
            std::raise(signal);
        });
        ASSERT_TRUE(status);
        ASSERT_TRUE(WIFSIGNALED(*status)) << "the signal still ends it: " << *status;
        EXPECT_EQ(WTERMSIG(*status), signal);
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(where.path())) left.push_back(e.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{"keep"}) << strsignal(signal);
    }

    sim::TemporaryFolder folder;
    std::string error;
    ASSERT_TRUE(folder.make("qm-test", error)) << error;
    ASSERT_TRUE(status_of_child([&] {
        folder.remove(); // as its destructor would, at a child's exit
        std::raise(SIGTERM);
    }));
    EXPECT_TRUE(fs::is_directory(folder.path())) << "the parent's, still";
}

} // namespace
