// The disc switch's exact order of calls in every UMD mode, and what it refuses to do.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/fakes/plugin_state.h"

namespace {

using Calls = std::vector<std::string>;

// The menu's state for an image mounted from ms0:/ISO/, a boot snapshot of thread 1 and one
// game thread 7; the switch runs on the watcher, 100.
void mounted_in_iso(std::int32_t mode) {
    // The snapshot is taken while only thread 1 is listed, and 100 and 7 join afterwards. Freeze
    // and thaw pass over the snapshot's thread and the calling one, which leaves 7 as the single
    // thread in kThaw and kFreeze.
    fake::fresh_load();
    fake::platform().threads = {1};
    threads_snapshot();
    fake::platform().threads = {1, 100, 7};
    fake::platform().clock = 1000;
    std::strcpy(image_dir, "ms0:/ISO/");
    image_dir_len = 9;
    umd_mode = mode;
    // Drops what the setup itself recorded, so that a test can compare the whole log with the
    // calls of the switch alone.
    fake::platform().calls.clear();
}

const Calls kThaw = {"sceKernelGetThreadId()", "sceKernelGetThreadmanIdList(1,256)",
                     "sceKernelResumeThread(7)"};
const Calls kFreeze = {"sceKernelGetThreadId()", "sceKernelGetThreadmanIdList(1,256)",
                       "sceKernelSuspendThread(7)"};
const Calls kOut = {"sctrlSEUmountUmd()", "sctrlSESetDiscOut(1)", "sceUmdSetDriveStatus(1)"};

// The expected log is put together from four parts: thaw, disc out, the mode's own calls, freeze.
// Modes 0 and 1 mount before the path is set, while 2, 3 and 4 set the path first. An unknown
// mode, negative ones included, still takes the disc out but adds no call of its own. In mode 3
// the alarm is the clock of 1000 plus 2.
TEST(DiscSwitch, ThawTakeOutActByModeFreeze) {
    const std::string set = "extension_set_image_path(ms0:/ISO/b.iso)";
    struct Case {
        std::int32_t mode;
        Calls act;
    } cases[] = {
        {0, {"sctrlSEMountUmdFromFile(ms0:/ISO/b.iso,0,0)", set}},
        {1, {"sctrlSEMountUmdFromFile(ms0:/ISO/b.iso,1,1)", set}},
        {2, {set, "sceIoDevctl(UMD:,0x1e380c0,32,4096)"}},
        {3, {set, "sceSysconReadClock()", "sceSysconWriteAlarm(1002)", "scePowerRequestSuspend()"}},
        {4, {set, "sceIoDevctl(umd:,0x1e380c0,32,4096)"}},
        {5, {}},
        {-1, {}},
        {std::numeric_limits<std::int32_t>::min(), {}},
    };
    for (const Case& c : cases) {
        mounted_in_iso(c.mode);
        disc_switch("b.iso");
        Calls expected = kThaw;
        expected.insert(expected.end(), kOut.begin(), kOut.end());
        expected.insert(expected.end(), c.act.begin(), c.act.end());
        expected.insert(expected.end(), kFreeze.begin(), kFreeze.end());
        EXPECT_EQ(fake::platform().calls, expected) << "mode " << c.mode;
    }
}

TEST(DiscSwitch, UmdRequestSetsEveryWord) {
    // Both modes send the same request and differ only in the device name, UMD: or umd:.
    for (std::int32_t mode : {2, 4}) {
        mounted_in_iso(mode);
        disc_switch("b.iso");
        const UmdDevctlRequest& r = fake::platform().devctl_request;
        // Eight words of 4 bytes make up the 32 bytes of input that the devctl call reports.
        const std::uint32_t expected[8] = {0, 0, 0x01FFFFFF, 0, 2048, 0, 0, 0};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(r.word[i], expected[i]) << "word " << i;
        EXPECT_TRUE(fake::platform().devctl_output_zero);
    }
}

TEST(DiscSwitch, ModeThreeAlarmFollowsAClockThatReadsNothing) {
    mounted_in_iso(3);
    EXPECT_EQ(syscon_read_clock(), 1000u);
    // A read that fails writes nothing: syscon_read_clock starts from 0, so the alarm is 2.
    fake::platform().clock_read_result = static_cast<int>(0x80000103);
    EXPECT_EQ(syscon_read_clock(), 0u);
    disc_switch("b.iso");
    EXPECT_EQ(fake::calls_only({"sceSysconWriteAlarm"}), std::vector<std::string>{"sceSysconWriteAlarm(2)"});
    EXPECT_EQ(fake::platform().alarm, 2u);
}

TEST(DiscSwitch, PathAtTheLimitIsBuiltAndOneBeyondChangesNothing) {
    const std::string dir = "ms0:/" + std::string(200, 'd') + "/";
    // The directory takes 5 + 200 + 1 = 206 bytes, so this name has 49 and the full path 255,
    // which with its NUL fills 256 bytes. One more character has to be refused.
    const std::string fits(255 - dir.size(), 'n');
    const std::string too_long = fits + "n";
    mounted_in_iso(0);
    std::strcpy(image_dir, dir.c_str());
    image_dir_len = static_cast<std::int32_t>(dir.size());

    disc_switch(fits.c_str());
    EXPECT_EQ(fake::platform().recorded_path, dir + fits);

    // Without this the calls of the first, accepted switch would hide that the second makes none.
    fake::platform().calls.clear();
    disc_switch(too_long.c_str());
    EXPECT_TRUE(fake::platform().calls.empty()); // no thaw, no unmount: the game keeps its disc
}

TEST(DiscSwitch, NameWithoutNulWithinAPathBufferChangesNothing) {
    mounted_in_iso(0);
    std::vector<char> name(300, 'x'); // no NUL in the first 256 bytes
    name.back() = '\0';
    disc_switch(name.data());
    EXPECT_TRUE(fake::platform().calls.empty());
}

} // namespace
