// The command-line tools around the module image: qm-prx, which makes it, and
// quillomaret-sim prx-info, which shows and checks it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "target/prx/image_format.h"
#include "target/prx/module_image.h"
#include "tests/prx/prx_fixture.h"

using prx_test::fixture;
using prx_test::run;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Modules the tools must refuse, at the step that refuses them. Steps after the refusing one
// are not reached; nothing is left at the refused step's output path.
TEST(PrxTools, RefusesModulesTheLoaderCouldNotTake) {
    struct Case {
        const char* object;
        const char* step; // "tables" or "image"
        const char* message;
    };
    const Case cases[] = {
        {"calls_other", "tables", "calls what no platform library exports: helper_defined_elsewhere"},
        {"no_start", "tables", "defines no module_start"},
        {"small_data", "image", "small data"},
        {"info_in_rodata", "image", "module_info must be the 52-byte record at the start of .rodata.sceModuleInfo"},
    };
    for (const Case& c : cases) {
        prx_test::TempDir tmp;
        const std::string object = fixture(std::string(c.object) + ".o");
        const std::string tables = tmp.path("tables.o"), elf = tmp.path("m.elf"), prx = tmp.path("m.prx");
        auto made = run({QM_PRX_TOOL, "tables", "-o", tables, object});
        if (std::string(c.step) == "tables") {
            EXPECT_EQ(made.status, 1) << c.object;
            EXPECT_TRUE(contains(made.err, c.message)) << c.object << ": " << made.err;
            EXPECT_FALSE(std::filesystem::exists(tables)) << c.object;
            continue;
        }
        ASSERT_EQ(made.status, 0) << c.object << ": " << made.err;
        auto linked = run({QM_MIPS_LD, "-EL", "-q", "-T", QM_MODULE_LD, "-o", elf, object, tables});
        ASSERT_EQ(linked.status, 0) << c.object << ": " << linked.err;
        auto image = run({QM_PRX_TOOL, "image", "-o", prx, elf});
        EXPECT_EQ(image.status, 1) << c.object;
        EXPECT_TRUE(contains(image.err, c.message)) << c.object << ": " << image.err;
        EXPECT_FALSE(std::filesystem::exists(prx)) << c.object;
    }
}

// A module given another list than the plug-in's may call only what that list holds: the
// plug-in's fixture, as the game, calls two operations the game's list lacks.
TEST(PrxTools, TablesHoldAModuleToItsOwnList) {
    prx_test::TempDir tmp;
    auto r = run({QM_PRX_TOOL, "tables", "--imports", "game", "-o", tmp.path("t.o"), fixture("good.o")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "calls what no platform library exports: sceCtrlPeekBufferPositive, sctrlSEGetConfig "
                                "(the game's operation list holds what it may call)"))
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(tmp.path("t.o")));
}

// What a module offers must be whole: every operation of the library, under its name; and
// the library one that a list names.
TEST(PrxTools, TablesRefuseAnExportThatIsNotWhole) {
    prx_test::TempDir tmp;
    auto lacking = run({QM_PRX_TOOL, "tables", "--export", "SystemCtrlForKernel", "-o", tmp.path("t.o"),
                        fixture("exports_too_little.o")});
    EXPECT_EQ(lacking.status, 1);
    EXPECT_TRUE(contains(lacking.err, "defines no extension_set_image_path of the library SystemCtrlForKernel it exports"))
        << lacking.err;
    auto unknown =
        run({QM_PRX_TOOL, "tables", "--export", "SystemCtrlForUser", "-o", tmp.path("t.o"), fixture("exporter.o")});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(contains(unknown.err, "no operation list names a library SystemCtrlForUser to export")) << unknown.err;
    EXPECT_FALSE(std::filesystem::exists(tmp.path("t.o")));
}

TEST(PrxTools, ConverterUsage) {
    EXPECT_EQ(run({QM_PRX_TOOL, "--help"}).status, 0);
    EXPECT_TRUE(contains(run({QM_PRX_TOOL, "--help"}).out, "\n  tables "));
    EXPECT_TRUE(contains(run({QM_PRX_TOOL, "image", "--help"}).out, "usage: qm-prx image"));
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {QM_PRX_TOOL},
             {QM_PRX_TOOL, "link", "-o", "x", "y"},
             {QM_PRX_TOOL, "image", "m.elf"},
             {QM_PRX_TOOL, "tables", "-o", "t.o"},
             {QM_PRX_TOOL, "tables", "-o", "t.o", "a.o", "b.o"},
             {QM_PRX_TOOL, "image", "--fast", "-o", "m.prx", "m.elf"},
             {QM_PRX_TOOL, "image", "--limit", "12k", "-o", "m.prx", "m.elf"},
             {QM_PRX_TOOL, "image", "--limit", "-o", "m.prx", "m.elf"},
             {QM_PRX_TOOL, "image", "--limit", "1", "--limit", "2", "-o", "m.prx", "m.elf"},
             {QM_PRX_TOOL, "tables", "--limit", "12288", "-o", "t.o", "a.o"},
             {QM_PRX_TOOL, "tables", "--imports", "kernel", "-o", "t.o", "a.o"},
             {QM_PRX_TOOL, "tables", "--imports", "-o", "t.o", "a.o"}}) {
        auto r = run(bad);
        EXPECT_EQ(r.status, 2) << bad.back();
        EXPECT_TRUE(contains(r.err, "\ntry 'qm-prx")) << bad.back() << "\n" << r.err;
    }
    prx_test::TempDir tmp;
    auto missing = run({QM_PRX_TOOL, "image", "-o", tmp.path("m.prx"), tmp.path("absent.elf")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.err, "absent.elf")) << missing.err;
    // An object where a linked module is wanted, and the other way round.
    EXPECT_EQ(run({QM_PRX_TOOL, "image", "-o", tmp.path("m.prx"), fixture("good.o")}).status, 1);
    EXPECT_EQ(run({QM_PRX_TOOL, "tables", "-o", tmp.path("t.o"), fixture("good.elf")}).status, 1);
}

// The budget of the file a user installs: at its limit the image is kept, the same as made
// without one, and its loaded bytes are listed by section, adding up to the segment's; a byte
// over, it fails and keeps no image of its own, what the name held staying as it was.
TEST(PrxTools, ImageLimitOnLoadedBytes) {
    qm::prx::ImageFault fault;
    const auto good = qm::prx::read_module_image_file(fixture("good.prx"), fault);
    ASSERT_TRUE(good) << fault.message();
    const std::string bytes = std::to_string(good->file_bytes);
    prx_test::TempDir tmp;
    const std::string prx = tmp.path("m.prx");

    auto at = run({QM_PRX_TOOL, "image", "--limit", bytes, "-o", prx, fixture("good.elf")});
    ASSERT_EQ(at.status, 0) << at.err;
    EXPECT_TRUE(contains(at.out, "loaded image: " + bytes + " bytes of " + bytes + "\n")) << at.out;
    EXPECT_EQ(prx_test::read_file(prx), prx_test::read_file(fixture("good.prx")));
    std::istringstream lines(at.out);
    std::string line;
    std::uint32_t sum = 0;
    std::vector<std::string> names;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name;
        std::uint32_t size = 0;
        if (line.rfind("  ", 0) == 0 && fields >> name >> size) {
            names.push_back(name);
            sum += size;
        }
    }
    EXPECT_EQ(std::to_string(sum), bytes) << at.out;
    EXPECT_EQ(names.front(), ".text") << at.out;
    EXPECT_EQ(names.back(), "(alignment)") << at.out;
    EXPECT_NE(std::find(names.begin(), names.end(), ".rodata.sceModuleInfo"), names.end()) << at.out;

    auto over = run({QM_PRX_TOOL, "image", "--limit", std::to_string(good->file_bytes - 1), "-o", prx,
                     fixture("good.elf")});
    EXPECT_EQ(over.status, 1);
    EXPECT_TRUE(contains(over.err, "the loaded image is " + bytes + " bytes, over its limit of " +
                                       std::to_string(good->file_bytes - 1)))
        << over.err;
    // The image of the run before is kept as it was, and the failed one left nothing beside it.
    EXPECT_EQ(prx_test::read_file(prx), prx_test::read_file(fixture("good.prx")));
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(prx).parent_path()))
        files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"m.prx"});
    // A name that held nothing is not made.
    over = run({QM_PRX_TOOL, "image", "--limit", std::to_string(good->file_bytes - 1), "-o", tmp.path("n.prx"),
                fixture("good.elf")});
    EXPECT_EQ(over.status, 1);
    EXPECT_FALSE(std::filesystem::exists(tmp.path("n.prx")));
}

TEST(PrxInfo, ShowsAUserModeImage) {
    auto r = run({QM_SIM_TOOL, "prx-info", fixture("user.prx")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* part : {"user.prx: user module image,", "attribute  0x0000\n", "version    1.0",
                             "sceDisplay           flags 0x40010000, 1 operation"})
        EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;
}

TEST(PrxInfo, ShowsALibraryTheImageOffers) {
    auto r = run({QM_SIM_TOOL, "prx-info", fixture("exporter.prx")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* part : {"  SystemCtrlForKernel (attribute 0x0001, version 0x0000)\n",
                             "    0x16C3B7EE  sctrlSEGetConfig         function at 0x",
                             "    0xB64186D0  extension_set_image_path function at 0x"})
        EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;
}

TEST(PrxInfo, ShowsTheGoodImage) {
    auto r = run({QM_SIM_TOOL, "prx-info", fixture("good.prx")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    for (const char* part : {"name       QUILLOMARET", "attribute  0x1000 (kernel)", "version    0.0",
                             "0xD632ACDB  module_start", "0xF01D73A7  module_info", "imports: 4 libraries, 7 operations",
                             "ThreadManForKernel   flags 0x00010000, 3 operations", "0xCEADEB47  sceKernelDelayThread",
                             "SystemCtrlForKernel  flags 0x00010000, 1 operation", ".rodata.sceModuleInfo",
                             "relocations: ", "every rule of the module image format holds"})
        EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;
}

TEST(PrxInfo, RefusesADamagedImageNamingTheRule) {
    prx_test::TempDir tmp;
    std::vector<std::uint8_t> f = prx_test::read_file(fixture("good.prx"));
    qm::prx::put16(&f[16], 2); // an ordinary executable
    prx_test::write_file(tmp.path("exec.prx"), f);
    auto r = run({QM_SIM_TOOL, "prx-info", tmp.path("exec.prx")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_TRUE(contains(r.err, "rule 'ELF header' broken: e_type 0x0002")) << r.err;

    auto missing = run({QM_SIM_TOOL, "prx-info", tmp.path("absent.prx")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.err, "absent.prx: cannot read: No such file")) << missing.err;

    // A file larger than any module image is refused unread, however it was made.
    const std::string huge = tmp.path("huge.prx");
    prx_test::write_file(huge, f);
    std::filesystem::resize_file(huge, qm::prx::kLargestImageFile + 1ull);
    auto over = run({QM_SIM_TOOL, "prx-info", huge});
    EXPECT_EQ(over.status, 1);
    EXPECT_TRUE(contains(over.err, "huge.prx: more than 67108864 bytes, the most a module image may hold")) << over.err;
}

TEST(PrxInfo, Usage) {
    auto help = run({QM_SIM_TOOL, "prx-info", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "usage: quillomaret-sim prx-info FILE"));
    EXPECT_EQ(run({QM_SIM_TOOL, "prx-info"}).status, 2);
    EXPECT_EQ(run({QM_SIM_TOOL, "prx-info", "a.prx", "b.prx"}).status, 2);
    EXPECT_EQ(run({QM_SIM_TOOL, "prx-info", "--verbose", "a.prx"}).status, 2);
    EXPECT_TRUE(contains(run({QM_SIM_TOOL, "--help"}).out, "prx-info"));
}

} // namespace
