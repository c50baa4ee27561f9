// Disc images, the firmware extension's modes, and the system controller's clock and alarm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "sim/devices/disc_image.h"
#include "sim/devices/extension.h"
#include "sim/devices/iso9660.h"
#include "sim/devices/memstick.h"
#include "sim/devices/syscon.h"
#include "sim/kernel/kernel.h"
#include "tests/devices/cso_image.h"
#include "tests/devices/stick_folder.h"

namespace {

using sim::kSectorSize;

std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

TEST(Iso9660, ImageIsAVolumeWithItsLabel) {
    std::string error;
    auto image = sim::iso9660_image("UCJS10041", 0, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(image.size(), sim::kIsoImageSize);
    EXPECT_GE(image.size(), 36864u);
    const std::uint8_t* pvd = image.data() + 16 * kSectorSize;
    EXPECT_EQ(pvd[0], 1);
    EXPECT_EQ(std::memcmp(pvd + 1, "CD001", 5), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 40), 32),
              "UCJS10041                       ");
    EXPECT_EQ(le32(pvd + 80), 21u) << "volume space, both byte orders";
    EXPECT_EQ(be32(pvd + 84), 21u);
    EXPECT_EQ(pvd[128] | pvd[129] << 8, 2048) << "logical block size";
    const std::uint8_t* terminator = image.data() + 17 * kSectorSize;
    EXPECT_EQ(terminator[0], 255);
    EXPECT_EQ(std::memcmp(terminator + 1, "CD001", 5), 0);
    // The path tables and the root directory the descriptor points at are where it says.
    const std::uint8_t* l = image.data() + le32(pvd + 140) * kSectorSize;
    const std::uint8_t* m = image.data() + be32(pvd + 148) * kSectorSize;
    EXPECT_EQ(le32(l + 2), le32(pvd + 156 + 2));
    EXPECT_EQ(be32(m + 2), le32(pvd + 156 + 2));
    const std::uint8_t* root = image.data() + le32(pvd + 156 + 2) * kSectorSize;
    EXPECT_EQ(root[0], 34);
    EXPECT_EQ(root[25], 2) << "a directory";
    EXPECT_EQ(root[34 + 33], 1) << "then its parent";

    EXPECT_EQ(sim::iso9660_label(pvd, kSectorSize), "UCJS10041");
    EXPECT_EQ(sim::iso9660_label(terminator, kSectorSize), std::nullopt);
    EXPECT_EQ(sim::iso9660_label(image.data(), kSectorSize), std::nullopt) << "system area";
}

TEST(Iso9660, SizeAndLabelLimits) {
    std::string error;
    auto big = sim::iso9660_image("A", 100 * kSectorSize + 5, error);
    EXPECT_EQ(big.size(), sim::kIsoImageSize) << "the rest of the volume is zero bytes";
    EXPECT_EQ(le32(big.data() + 16 * kSectorSize + 80), 100u) << "whole sectors of the volume";
    std::string longest(32, 'Z');
    auto image = sim::iso9660_image(longest, 0, error);
    EXPECT_EQ(sim::iso9660_label(image.data() + 16 * kSectorSize, kSectorSize), longest);
    for (const char* bad : {"", "WITH BLANK", "TAB\t", "0123456789ABCDEF0123456789ABCDEFG"}) {
        error.clear();
        EXPECT_TRUE(sim::iso9660_image(bad, 0, error).empty()) << bad;
        EXPECT_NE(error, "") << bad;
    }
    error.clear();
    EXPECT_TRUE(sim::iso9660_image("A", sim::kIsoImageSize - 1, error).empty());
    EXPECT_NE(error, "");
}

// A disc of 26 sectors: the volume of DISC_A, then five sectors of bytes that do not repeat
// (deflated, they take more room than they hold), so that each sector differs from the others.
std::string disc_a() {
    std::string error;
    const std::vector<std::uint8_t> volume = sim::iso9660_image("DISC_A", 0, error);
    std::string disc(volume.begin(), volume.end());
    std::uint32_t x = 12345;
    for (int i = 0; i < 5 * 2048; ++i) {
        x = x * 1103515245 + 12345;
        disc += static_cast<char>(x >> 24);
    }
    return disc;
}

// An image file held in memory, read as the stick reads a file.
sim::ImageRead bytes_of(const std::string& file) {
    return [&file](std::uint64_t offset, void* data, std::uint32_t size) -> std::int64_t {
        if (offset >= file.size()) return 0;
        const std::size_t n = std::min<std::size_t>(size, file.size() - offset);
        std::memcpy(data, file.data() + offset, n);
        return static_cast<std::int64_t>(n);
    };
}

TEST(DiscImage, ACompressedImageServesEverySectorOfItsDiscInflated) {
    const std::string disc = disc_a();
    const std::uint32_t sectors = static_cast<std::uint32_t>(disc.size() / kSectorSize);
    struct Case {
        const char* layout;
        CsoLayout cso;
    } cases[] = {
        {"2048-byte blocks", {}},
        {"512-byte blocks, four to a sector", {512}},
        {"8192-byte blocks, the last half full, the index shifted by 4", {8192, 4}},
        {"every other block stored as it is", {2048, 0, 1, [](std::size_t b) { return b % 2 == 1; }}},
        {"version 0", {2048, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        const std::string cso = cso_of(disc, c.cso);
        for (std::uint32_t lba = 0; lba < sectors; ++lba) {
            std::uint8_t sector[kSectorSize];
            const sim::DiscSector s = sim::read_disc_sector(bytes_of(cso), lba, sector);
            ASSERT_EQ(s.error, 0) << "sector " << lba << ": " << s.why;
            EXPECT_TRUE(s.compressed);
            EXPECT_EQ(std::memcmp(sector, disc.data() + lba * kSectorSize, kSectorSize), 0) << "sector " << lba;
        }
        std::uint8_t past[kSectorSize];
        const sim::DiscSector end = sim::read_disc_sector(bytes_of(cso), sectors, past);
        EXPECT_EQ(end.error, sim::io_error::kInvalid);
        EXPECT_EQ(end.why, "a CSO image too small to hold sector 26");
        const sim::DiscImage image = sim::read_disc_image(bytes_of(cso));
        EXPECT_EQ(image.kind, sim::DiscImage::Kind::cso);
        EXPECT_EQ(image.label, "DISC_A");
    }
    // The disc itself is read as it lies.
    const sim::DiscImage iso = sim::read_disc_image(bytes_of(disc));
    EXPECT_EQ(iso.kind, sim::DiscImage::Kind::iso);
    EXPECT_EQ(iso.label, "DISC_A");
    std::uint8_t past[kSectorSize];
    EXPECT_EQ(sim::read_disc_sector(bytes_of(disc), sectors, past).why, "too short to hold sector 26");
}

TEST(DiscImage, ADamagedCompressedImageIsNoDiscAndSaysWhy) {
    const std::string good = cso_of(disc_a());
    const auto word = [&](std::size_t n) { return le32(reinterpret_cast<const std::uint8_t*>(good.data()) + 24 + 4 * n); };
    const std::size_t at16 = word(16), at17 = word(17);
    struct Case {
        const char* damage;
        std::function<void(std::string&)> make;
        const char* why;
    } cases[] = {
        {"the header cut short", [](std::string& s) { s.resize(10); }, "a CSO header cut short"},
        {"version 2", [](std::string& s) { s[20] = 2; }, "a CSO image of version 2, where only versions 0 and 1 are read"},
        {"blocks of 3000 bytes", [](std::string& s) { cso_put32(s, 16, 3000); },
         "a CSO header with a block size or index shift no CSO image has"},
        {"blocks of 2 MiB", [](std::string& s) { cso_put32(s, 16, 2u << 20); },
         "a CSO header with a block size or index shift no CSO image has"},
        {"an index shift of 32", [](std::string& s) { s[21] = 32; },
         "a CSO header with a block size or index shift no CSO image has"},
        {"a disc that ends at sector 16", [](std::string& s) { cso_put32(s, 8, 16 * 2048); },
         "a CSO image too small to hold sector 16"},
        {"the index cut before sector 16", [](std::string& s) { s.resize(24 + 4 * 10); },
         "a CSO image whose index ends before sector 16"},
        {"sector 16's block ending before it starts",
         [&](std::string& s) { cso_put32(s, 24 + 4 * 17, static_cast<std::uint32_t>(at16 - 1)); },
         "a CSO index whose blocks overlap or overrun"},
        {"sector 16's block longer than two blocks",
         [&](std::string& s) { cso_put32(s, 24 + 4 * 17, static_cast<std::uint32_t>(at16 + 4097)); },
         "a CSO index whose blocks overlap or overrun"},
        {"the file cut in sector 16's block", [&](std::string& s) { s.resize(at16 + 3); },
         "a CSO image cut short in the blocks of sector 16"},
        {"sector 16's block no deflated data", [&](std::string& s) { s.replace(at16, at17 - at16, at17 - at16, '\xFF'); },
         "a CSO block that does not inflate to the block's size"},
        {"sector 16's block marked stored, shorter than a block",
         [&](std::string& s) { cso_put32(s, 24 + 4 * 16, static_cast<std::uint32_t>(at16) | 0x80000000u); },
         "a CSO block stored whole that is short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        std::string cso = good;
        c.make(cso);
        const sim::DiscImage image = sim::read_disc_image(bytes_of(cso));
        EXPECT_EQ(image.kind, sim::DiscImage::Kind::none);
        EXPECT_EQ(image.label, "");
        EXPECT_EQ(image.why, c.why);
    }
}

// The extension serves the file it mounts: a compressed image as the disc it holds, so that a
// game reads the same sectors from it as from the disc's own image; one it cannot read is no
// disc, with why.
TEST(Extension, ServesACompressedImageAsTheDiscItHolds) {
    StickFolder folder;
    sim::MemoryStick stick{folder.path()};
    const std::string disc = disc_a();
    std::string bad = cso_of(disc);
    bad[20] = 7;
    for (const auto& [path, bytes] : {std::pair<const char*, std::string>{"ms0:/ISO/a.iso", disc},
                                      {"ms0:/ISO/a.cso", cso_of(disc, {8192, 2})},
                                      {"ms0:/ISO/bad.cso", bad}})
        ASSERT_EQ(stick.make_file(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), 0), "");
    ASSERT_EQ(stick.make_dir("ms0:/ISO/folder.iso"), "");
    std::array<std::uint8_t, sim::kConfigSize> rec{};
    sim::Extension e(rec, std::string("ms0:/ISO/a.cso"), std::nullopt, stick);
    EXPECT_EQ(e.disc().label, "DISC_A");
    for (std::uint32_t lba : {0u, 16u, 21u, 25u}) {
        std::uint8_t sector[kSectorSize];
        ASSERT_EQ(e.read_sector(lba, sector), 0) << lba;
        EXPECT_EQ(std::memcmp(sector, disc.data() + lba * kSectorSize, kSectorSize), 0) << lba;
    }
    struct Case {
        const char* mounted;
        const char* why;
    } unreadable[] = {
        {"ms0:/ISO/bad.cso", "a CSO image of version 7, where only versions 0 and 1 are read"},
        {"ms0:/ISO/gone.iso", "no such file on the stick"},
        {"ms0:/ISO/folder.iso", "a directory, not an image's file"},
    };
    for (const Case& c : unreadable) {
        e.mount(c.mounted);
        const sim::DiscImage d = e.disc();
        EXPECT_EQ(d.kind, sim::DiscImage::Kind::none) << c.mounted;
        EXPECT_EQ(d.why, c.why) << c.mounted;
        std::uint8_t sector[kSectorSize];
        std::string why;
        EXPECT_LT(e.read_sector(16, sector, &why), 0) << c.mounted;
        EXPECT_EQ(why, c.why) << c.mounted;
    }
    e.set_disc_out(true);
    EXPECT_EQ(e.disc().why, "no disc served");
}

std::array<std::uint8_t, sim::kConfigSize> config(std::uint32_t magic, std::int16_t short_mode,
                                                  std::uint32_t word_mode) {
    std::array<std::uint8_t, sim::kConfigSize> c{};
    std::memcpy(&c[0], &magic, 4);
    std::memcpy(&c[4], &short_mode, 2);
    std::memcpy(&c[28], &word_mode, 4);
    return c;
}

TEST(Extension, ModeFollowsTheRecordsLayout) {
    struct Case {
        std::uint32_t magic;
        std::int16_t short_mode;
        std::uint32_t word_mode;
        int mode;
    } cases[] = {
        {0, 7, 3, 3},
        {0x47454557, 7, 2, 2},
        {0x47454558, 7, 2, 3},
        {0x4745455A, 7, 1, 2},
        {0x4745455B, 3, 9, 4},
        {0x4745455B, -1, 9, 0},
        {0x7FFFFFFF, 0, 9, 1},
        {0x80000000, 7, 4, 4}, // negative: below both thresholds
    };
    for (const Case& c : cases) {
        auto rec = config(c.magic, c.short_mode, c.word_mode);
        EXPECT_EQ(sim::extension_mode(rec.data()), c.mode) << std::hex << c.magic;
    }
}

class ExtensionModes : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_EQ(stick.make_file("ms0:/ISO/a.iso", sim::iso9660_image("DISC_A", 0, error), 0), "");
        ASSERT_EQ(stick.make_file("ms0:/ISO/b.iso", sim::iso9660_image("DISC_B", 0, error), 0), "");
        ASSERT_EQ(stick.make_file("ms0:/ISO/plain.bin", std::vector<std::uint8_t>(50000), 0), "");
    }
    sim::Extension make(int mode) {
        return sim::Extension(config(0, 0, static_cast<std::uint32_t>(mode)),
                              std::string("ms0:/ISO/a.iso"), std::nullopt, stick);
    }
    static std::optional<std::string> label(sim::Extension& e) {
        std::uint8_t sector[kSectorSize];
        if (e.read_sector(16, sector) != 0) return std::nullopt;
        return sim::iso9660_label(sector, sizeof sector);
    }
    // The remount request as the disc switch sends it.
    static int remount(sim::Extension& e, const char* device) {
        UmdDevctlRequest req{};
        req.word[2] = 0x01FFFFFF;
        req.word[4] = 2048;
        static std::uint8_t out[4096];
        return e.umd_request(device, 0x01E380C0, &req, 32, out, 4096);
    }
    StickFolder folder;
    sim::MemoryStick stick{folder.path()};
};

TEST_F(ExtensionModes, EachModeServesTheNewImageAsItsDriverDoes) {
    struct Case {
        int mode;
        bool mounts_itself;       // modes 0 and 1: the switch mounts the file
        const char* driver;       // the device whose request takes up the recorded path
        bool on_wake;             // mode 3: the wake takes it up
    } cases[] = {
        {0, true, nullptr, false}, {1, true, nullptr, false}, {2, false, "UMD:", false},
        {3, false, nullptr, true}, {4, false, "umd:", false}, {5, false, nullptr, false},
        {-1, false, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        sim::Extension e = make(c.mode);
        EXPECT_EQ(e.mode(), c.mode);
        EXPECT_STREQ(e.reported_path(), "ms0:/ISO/a.iso");
        EXPECT_EQ(label(e), "DISC_A");

        e.unmount();
        e.set_disc_out(true);
        EXPECT_EQ(e.mounted(), std::nullopt);
        EXPECT_EQ(label(e), std::nullopt) << "nothing is served";
        EXPECT_STREQ(e.reported_path(), "ms0:/ISO/a.iso") << "the path stays until it is set";

        if (c.mounts_itself) e.mount("ms0:/ISO/b.iso");
        e.set_reported_path("ms0:/ISO/b.iso");
        EXPECT_STREQ(e.reported_path(), "ms0:/ISO/b.iso");
        bool served = c.mounts_itself;
        EXPECT_EQ(e.mounted().has_value(), served);

        // Requests to devices that are not the mode's driver's are ignored.
        for (const char* device : {"UMD:", "umd:", "Umd:", "ms0:"}) {
            if (c.driver && std::strcmp(device, c.driver) == 0) continue;
            EXPECT_LT(remount(e, device), 0) << device;
            EXPECT_EQ(e.mounted().has_value(), served) << device;
        }
        if (c.driver) {
            EXPECT_EQ(remount(e, c.driver), 0);
            served = true;
        }
        e.woke();
        if (c.on_wake) served = true;
        EXPECT_EQ(e.mounted().has_value(), served);
        EXPECT_EQ(label(e), served ? std::optional<std::string>("DISC_B") : std::nullopt);
        if (served) {
            EXPECT_EQ(e.mounted(), "ms0:/ISO/b.iso");
        }
    }
}

// Each change of what is served is told in the trace, with the image served after it (none
// while the disc is out), whoever made it: the module or the mode's driver.
TEST_F(ExtensionModes, EveryChangeOfWhatIsServedIsTraced) {
    sim::Trace trace;
    sim::Kernel kernel(trace);
    sim::Extension e = make(4);
    e.set_disc_out(true);
    e.unmount();
    e.set_reported_path("ms0:/ISO/b.iso");
    EXPECT_EQ(remount(e, "umd:"), 0);
    e.mount("ms0:/ISO/a.iso");
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{
                                 R"({"t":0,"event":"served","image":null})",
                                 R"({"t":0,"event":"served","image":null})",
                                 R"({"t":0,"event":"served","image":"ms0:/ISO/b.iso"})",
                                 R"({"t":0,"event":"served","image":"ms0:/ISO/a.iso"})",
                             }));
}

TEST_F(ExtensionModes, MalformedRequestsToTheDriverAreIgnored) {
    sim::Extension e = make(2);
    e.unmount();
    e.set_reported_path("ms0:/ISO/b.iso");
    UmdDevctlRequest good{};
    good.word[2] = 0x01FFFFFF;
    good.word[4] = 2048;
    std::uint8_t out[4096];
    auto with_word = [&](int i, std::uint32_t v) {
        UmdDevctlRequest r = good;
        r.word[i] = v;
        return e.umd_request("UMD:", 0x01E380C0, &r, 32, out, 4096);
    };
    EXPECT_LT(with_word(2, 0), 0);
    EXPECT_LT(with_word(4, 2047), 0);
    EXPECT_LT(with_word(6, 1), 0);
    EXPECT_LT(e.umd_request("UMD:", 0x01E380C1, &good, 32, out, 4096), 0) << "command";
    EXPECT_LT(e.umd_request("UMD:", 0x01E380C0, &good, 16, out, 4096), 0) << "input length";
    EXPECT_LT(e.umd_request("UMD:", 0x01E380C0, &good, 32, out, 2048), 0) << "output length";
    EXPECT_LT(e.umd_request("UMD:", 0x01E380C0, nullptr, 32, out, 4096), 0) << "no input";
    EXPECT_EQ(e.mounted(), std::nullopt);
    EXPECT_EQ(with_word(0, 0xDEAD), 0) << "words the switch does not set are not looked at";
    EXPECT_EQ(e.mounted(), "ms0:/ISO/b.iso");
}

TEST_F(ExtensionModes, ServedImageThatIsNoDiscOrNoFile) {
    sim::Extension e = make(0);
    e.mount("ms0:/ISO/plain.bin");
    EXPECT_EQ(label(e), std::nullopt) << "no volume descriptor";
    e.mount("ms0:/ISO/none.iso");
    EXPECT_EQ(e.mounted(), "ms0:/ISO/none.iso") << "the extension records what it is given";
    std::uint8_t sector[kSectorSize];
    EXPECT_LT(e.read_sector(16, sector), 0);
    EXPECT_LT(e.read_sector(100, sector), 0) << "past the end of an image";
    e.mount("ms0:/iso/A.ISO");
    EXPECT_EQ(label(e), "DISC_A") << "the stick's lookup";
    e.set_disc_out(true);
    EXPECT_EQ(label(e), std::nullopt) << "a disc taken out is not served";
}

TEST_F(ExtensionModes, ReportedPathAtBoot) {
    auto rec = config(0, 0, 0);
    sim::Extension none(rec, std::nullopt, std::nullopt, stick);
    EXPECT_STREQ(none.reported_path(), "");
    EXPECT_EQ(none.mounted(), std::nullopt);
    sim::Extension differs(rec, std::string("ms0:/ISO/a.iso"), std::string("noslash"), stick);
    EXPECT_STREQ(differs.reported_path(), "noslash");
    std::string long_path = "ms0:/" + std::string(295, 'x');
    sim::Extension longer(rec, std::nullopt, long_path, stick);
    EXPECT_EQ(std::string(longer.reported_path()), long_path) << "reported whole, however long";
    EXPECT_EQ(differs.mounted(), "ms0:/ISO/a.iso");
    ExtensionConfig out;
    rec[100] = 0x5A;
    sim::Extension with(rec, std::nullopt, std::nullopt, stick);
    with.get_config(&out);
    EXPECT_EQ(std::memcmp(&out, rec.data(), sizeof out), 0);
}

TEST(Syscon, ClockFollowsVirtualTimeAndTheAlarmLiesAheadOrNot) {
    sim::Syscon s(1000, 0);
    EXPECT_EQ(s.clock(0), 1000u);
    EXPECT_EQ(s.clock(999999), 1000u);
    EXPECT_EQ(s.clock(1000000), 1001u);
    EXPECT_EQ(s.alarm_time(0), std::nullopt) << "alarm 0 lies behind";
    s.set_alarm(1002);
    EXPECT_EQ(s.alarm_time(500000), 2000000u) << "when the clock reads 1002";
    EXPECT_EQ(s.alarm_time(1999999), 2000000u);
    EXPECT_EQ(s.alarm_time(2000000), std::nullopt) << "reached";
    sim::Syscon wrap(0xFFFFFFFF, 1);
    EXPECT_EQ(wrap.clock(1000000), 0u) << "the 32-bit clock wraps";
    EXPECT_EQ(wrap.alarm_time(1000000), 2000000u);
}

} // namespace
