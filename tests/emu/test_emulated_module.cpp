// The plug-in's kernel module image on the emulated CPU runs every scenario exactly as the
// shared object does: the same trace, line for line, the same pictures and the same summary.
// A module whose code goes wrong stops the boot with the address it touched and the
// instruction; an image whose imports the simulator cannot bind is not loaded at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/scenario/scenario.h"
#include "tests/handheld/command.h"

namespace {

const std::string kPrx = QM_PLUGIN_PRX;
const std::string kElf = QM_PLUGIN_ELF;

const char* const kPictures[] = {"1-game.png", "2-menu.png", "3-select.png", "4-switched.png",
                                 "5-after.png"};

std::string file_of(const CommandFolder& f, const std::string& name) {
    return CommandFolder::slurp(f.path() + "/" + name);
}

// ---- the demo, in every UMD mode ------------------------------------------------------------

class DemoOnTheImage : public testing::TestWithParam<int> {};

TEST_P(DemoOnTheImage, RunsAsTheSharedObjectDoes) {
    const std::string mode = std::to_string(GetParam());
    CommandFolder native, image;
    const CommandResult a = native.run({"demo", "--mode", mode, "--out", "out"});
    const CommandResult b = image.run({"demo", "--mode", mode, "--out", "out", "--prx", kPrx});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.err, "");
    EXPECT_EQ(a.out, b.out);
    const std::string trace = file_of(native, "out/trace.jsonl");
    ASSERT_NE(trace.find("\"call\":\"extension_set_image_path\",\"args\":[\"ms0:/ISO/BRAVO.ISO\"]"),
              std::string::npos)
        << "the demo swaps no disc";
    EXPECT_TRUE(file_of(image, "out/trace.jsonl") == trace) << "the traces differ";
    for (const char* p : kPictures)
        EXPECT_TRUE(file_of(native, std::string("out/") + p) == file_of(image, std::string("out/") + p)) << p;
}

INSTANTIATE_TEST_SUITE_P(EveryMode, DemoOnTheImage, testing::Values(0, 1, 2, 3, 4),
                         [](const auto& mode) { return "mode" + std::to_string(mode.param); });

// ---- a scenario naming the image -----------------------------------------------------------

// What the demo leaves out: a hotkey file (read with a seek, whose offset is 64 bits wide), a
// menu opened with no path (the extension hands out none) and cancelled, then opened again,
// directory entries the scan skips, a frame buffer not handed out, a swap in mode 2, and
// module_stop.
std::string rich_scenario(const std::string& module_line) {
    return "dir  ms0:/ISO/\n"
           "file ms0:/ISO/alpha.iso label ALPHA\n"
           "file ms0:/ISO/bravo.iso label BRAVO\n"
           "file ms0:/ISO/notes.txt\n"
           "dir  ms0:/ISO/sub/\n" +
           module_line +
           "\n"
           "ini PSP_CTRL_SELECT | PSP_CTRL_START\\nthe second line, which the module seeks back to\n"
           "mount ms0:/ISO/alpha.iso\n"
           "config 28 32 2\n"
           "format 1\n"
           "fail extension_get_image_path call 1\n"
           "fail sceDisplayGetFrameBuf call 100\n"
           "at 1s     press SELECT START\n"
           "at 1600ms press RIGHT\n"
           "at 2s     press CROSS\n"
           "at 5500ms press SELECT START\n"
           "at 6s     press RIGHT\n"
           "at 6500ms press CIRCLE\n"
           "at 11s    stop\n"
           "end 12s\n";
}

TEST(ScenarioOnTheImage, ModulePrxRunsAsTheSharedObjectDoes) {
    CommandFolder f;
    // The image and its symbols beside it, named from the scenario's own folder.
    std::filesystem::create_directories(f.path() + "/images");
    std::filesystem::create_directories(f.path() + "/scn");
    std::filesystem::copy_file(kPrx, f.path() + "/images/plug.prx");
    std::filesystem::copy_file(kElf, f.path() + "/images/plug.elf");
    f.write("scn/native.scn", rich_scenario("module ms0:/seplugins/quillomaret.prx"));
    f.write("scn/image.scn", rich_scenario("module ms0:/seplugins/quillomaret.prx prx ../images/plug.prx"));

    const CommandResult a = f.run({"run", "scn/native.scn", "--trace", "native.jsonl"});
    const CommandResult b = f.run({"run", "scn/image.scn", "--trace", "image.jsonl"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    const std::string trace = file_of(f, "native.jsonl");
    for (const char* must : {"\"call\":\"sceIoLseek\"", "\"call\":\"sceIoDevctl\"",
                             "\"event\":\"stop\",\"ret\":0", "\"event\":\"end\"",
                             "\"call\":\"extension_get_image_path\",\"args\":[],\"ret\":null",
                             "\"call\":\"sceDisplayGetFrameBuf\",\"args\":[\"*\",\"*\",\"*\",0],\"ret\":-2147352575}"})
        EXPECT_NE(trace.find(must), std::string::npos) << "the scenario misses " << must;
    EXPECT_TRUE(file_of(f, "image.jsonl") == trace) << "the traces differ";
    // The summaries differ only in the trace file's name.
    auto summary = [](std::string out, const std::string& scenario, const std::string& trace_file) {
        for (const std::string& s : {scenario, trace_file}) out.replace(out.find(s), s.size(), 1, 'X');
        return out;
    };
    EXPECT_EQ(summary(a.out, "scn/native.scn", "native.jsonl"), summary(b.out, "scn/image.scn", "image.jsonl"));
}

TEST(ScenarioOnTheImage, DocumentedExampleRunsAsTheSharedObjectDoes) {
    // The example of docs/scenario.md: a mode given by the record's newer layout, a link and a
    // failing directory open, the clock, and the frame buffer's pixels at every shot.
    const std::string scenario = std::string(QM_SOURCE_DIR) + "/fuzz/corpus/scenario/documented-example.scn";
    CommandFolder native, image;
    const CommandResult a = native.run({"run", scenario, "--trace", "t.jsonl", "--shots", "s", "--raw"});
    const CommandResult b = image.run({"run", scenario, "--trace", "t.jsonl", "--shots", "s", "--raw", "--prx", kPrx});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_NE(file_of(native, "t.jsonl").find("\"mounted\":\"ms0:/ISO/BRAVO.ISO\""), std::string::npos);
    EXPECT_TRUE(file_of(native, "t.jsonl") == file_of(image, "t.jsonl")) << "the traces differ";
    for (const char* shot : {"s/before.png.raw", "s/menu.png.raw", "s/after.png.raw"}) {
        EXPECT_FALSE(file_of(native, shot).empty()) << shot;
        EXPECT_TRUE(file_of(native, shot) == file_of(image, shot)) << shot;
    }
}

TEST(ScenarioOnTheImage, PrxOptionOverridesTheScenario) {
    CommandFolder f;
    f.write("s.scn", rich_scenario("module ms0:/seplugins/quillomaret.prx prx missing.prx"));
    const CommandResult r = f.run({"run", "s.scn", "--prx", kPrx, "--trace", "t.jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(file_of(f, "t.jsonl").find("\"event\":\"stop\",\"ret\":0"), std::string::npos);

    const CommandResult missing = f.run({"run", "s.scn"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("missing.prx"), std::string::npos) << missing.err;
}

TEST(ScenarioOnTheImage, ModuleLineTakesOnlyPrxFile) {
    struct Case {
        const char* line;
        const char* says; // empty: accepted
    } cases[] = {
        {"module ms0:/seplugins/q.prx prx build/q.prx", ""},
        {"module none prx /abs/q.prx", ""},
        {"module ms0:/seplugins/q.prx prx", "too few arguments"},
        {"module ms0:/seplugins/q.prx elf q.elf", "only 'prx FILE' may follow"},
        {"module ms0:/seplugins/q.prx prx a.prx b", "unexpected 'b'"},
    };
    for (const Case& c : cases) {
        sim::Scenario s;
        std::string error;
        const bool ok = sim::parse_scenario(std::string(c.line) + "\nend 1s\n", "t.scn", s, error);
        if (*c.says == '\0') {
            EXPECT_TRUE(ok) << c.line << ": " << error;
        } else {
            EXPECT_FALSE(ok) << c.line;
            EXPECT_NE(error.find(c.says), std::string::npos) << c.line << ": " << error;
            EXPECT_NE(error.find("t.scn:1"), std::string::npos) << error;
        }
    }
    // A relative FILE is found from the scenario's folder, an absolute one as it is; either is
    // found when the scenario is read, unless the command line names the module itself.
    CommandFolder f;
    std::filesystem::create_directories(f.path() + "/img");
    f.write("img/q.prx", "");
    f.write("a.scn", "module ms0:/seplugins/q.prx prx img/q.prx\nend 1s\n");
    f.write("b.scn", "module ms0:/seplugins/q.prx prx " + f.path() + "/img/q.prx\nend 1s\n");
    f.write("c.scn", "end 1s\nmodule ms0:/seplugins/q.prx prx q.prx\n");
    sim::Scenario a, b, c;
    std::string error;
    ASSERT_TRUE(sim::load_scenario(f.path() + "/a.scn", a, error)) << error;
    ASSERT_TRUE(sim::load_scenario(f.path() + "/b.scn", b, error)) << error;
    EXPECT_EQ(a.prx, f.path() + "/img/q.prx");
    EXPECT_EQ(b.prx, f.path() + "/img/q.prx");
    EXPECT_FALSE(sim::load_scenario(f.path() + "/c.scn", c, error));
    EXPECT_EQ(error, f.path() + "/c.scn:2: " + f.path() + "/q.prx: cannot read: No such file or directory");
    EXPECT_TRUE(sim::load_scenario(f.path() + "/c.scn", c, error, true)) << error;
}

// ---- faults ----------------------------------------------------------------------------------

TEST(FaultOnTheImage, StopsTheBootWithTheAddressAndTheInstruction) {
    struct Case {
        char which;
        std::vector<std::string> says;
    } cases[] = {
        // The instruction named is the load or store itself (lw, sw, sb).
        {'1', {"read of unmapped memory, 4 bytes at 0x00400000", "(instruction 0x8C"}},
        {'2', {"write to unmapped memory, 4 bytes at 0x00400010", "(instruction 0xAC"}},
        {'3', {"address error on load", "(instruction 0x8C"}},
        {'4', {"call into the import stubs where no operation is bound"}},
        {'5', {"sceIoOpen was passed a string at 0x00400000", "called at pc 0x088"}},
        // Below the loader's 4 KiB stack lies no memory.
        {'6', {"write to unmapped memory, 1 byte at 0x09FF", "(instruction 0xA3A"}},
        // A loop without a call, past the kernel's bound of processor time.
        {'9', {"thread SceModuleLoader (id ", "ran 2 s of processor time without a platform call, and was stopped at pc 0x088",
               "(module_start+0x"}},
    };
    for (const Case& c : cases) {
        CommandFolder f;
        f.write("s.scn", std::string("module ms0:/seplugins/fault") + c.which + "\nend 1s\n");
        const CommandResult r = f.run({"run", "s.scn", "--prx", QM_FAULT_PRX, "--trace", "t.jsonl"});
        EXPECT_EQ(r.status, 1) << c.which;
        EXPECT_NE(r.err.find("quillomaret-sim run: the boot stopped: "), std::string::npos) << c.which << r.err;
        EXPECT_NE(r.err.find("at pc 0x088"), std::string::npos) << c.which << r.err;
        for (const std::string& s : c.says) EXPECT_NE(r.err.find(s), std::string::npos) << c.which << r.err;
        // The trace tells it too, and the run still ends.
        const std::string trace = file_of(f, "t.jsonl");
        EXPECT_NE(trace.find("\"event\":\"fault\""), std::string::npos) << c.which;
        EXPECT_NE(trace.find("\"event\":\"end\""), std::string::npos) << c.which;
        EXPECT_EQ(trace.find("\"event\":\"started\""), std::string::npos) << c.which;
    }
    // The same module doing nothing wrong starts as any other, and so it does handing over
    // strings that lie across the boundary of two pages of its memory, wherever its mapping
    // changes from one kind to the other.
    for (const char* which : {"0", "8"}) {
        CommandFolder f;
        f.write("s.scn", std::string("module ms0:/seplugins/fault") + which + "\nend 1s\n");
        const CommandResult r = f.run({"run", "s.scn", "--prx", QM_FAULT_PRX, "--trace", "t.jsonl"});
        EXPECT_EQ(r.status, 0) << which << r.err;
        EXPECT_NE(r.out.find("module_start returned 0"), std::string::npos) << which << r.out;
        const std::string trace = file_of(f, "t.jsonl");
        EXPECT_EQ(trace.find("\"event\":\"fault\""), std::string::npos) << which;
        if (*which == '8') {
            EXPECT_NE(trace.find("\"call\":\"sceIoOpen\",\"args\":[\"ms0:/x\",1,0]"), std::string::npos) << trace;
        }
    }
}

// The emulator reports a fetch from nowhere at the address fetched: the boot names the block
// whose jump went there, as it does for every other fault, found by following the run again.
TEST(FaultOnTheImage, AJumpIntoNowhereNamesTheBlockThatJumped) {
    CommandFolder f;
    f.write("s.scn", "module ms0:/seplugins/fault7\nend 1s\n");
    const CommandResult r = f.run({"run", "s.scn", "--prx", QM_FAULT_PRX});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("instruction fetch from unmapped memory, 4 bytes at 0x00400000, at pc 0x088"),
              std::string::npos)
        << r.err;
    // The block starts with the lui that makes the address.
    EXPECT_NE(r.err.find("(instruction 0x3C"), std::string::npos) << r.err;
}

// Overwrites the first occurrence of `from` (a little-endian word) in a copy of the image.
std::string with_word(const std::string& image, std::uint32_t from, std::uint32_t to) {
    std::string bytes = image;
    const std::string f(reinterpret_cast<const char*>(&from), 4), t(reinterpret_cast<const char*>(&to), 4);
    std::size_t at = bytes.find(f);
    if (at != std::string::npos) bytes.replace(at, 4, t);
    return bytes;
}

TEST(LoadOfTheImage, RefusesWhatItCannotBind) {
    const std::string image = CommandFolder::slurp(kPrx);
    CommandFolder f;
    f.write("s.scn", "end 1s\n");
    // An import whose NID no operation has: the load stops naming its library and NID.
    f.write("nid.prx", with_word(image, 0x79D1C3FA, 0x12345678));
    CommandResult r = f.run({"run", "s.scn", "--prx", "nid.prx"});
    EXPECT_EQ(r.status, 1);
    for (const char* s : {"nid.prx", "UtilsForKernel", "0x12345678"})
        EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
    EXPECT_EQ(r.out, "");

    // A library that imports one operation fewer than it has stubs: the last stays unresolved.
    const std::string three("\x00\x00\x01\x00\x05\x00\x03\x00", 8), two("\x00\x00\x01\x00\x05\x00\x02\x00", 8);
    std::string fewer = image;
    ASSERT_NE(fewer.find(three), std::string::npos) << "no library of three operations";
    fewer.replace(fewer.find(three), 8, two);
    f.write("fewer.prx", fewer);
    r = f.run({"run", "s.scn", "--prx", "fewer.prx"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("in .sceStub.text belongs to no import"), std::string::npos) << r.err;

    // Not an image at all; and none there.
    f.write("text.prx", "not a module\n");
    r = f.run({"run", "s.scn", "--prx", "text.prx"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("text.prx: not a module image the handheld loads"), std::string::npos) << r.err;
    r = f.run({"demo", "--prx", "none.prx"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("none.prx"), std::string::npos) << r.err;
}

TEST(LoadOfTheImage, OptionsNeedTheirFile) {
    CommandFolder f;
    f.write("s.scn", "end 1s\n");
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"run", "s.scn", "--prx"}, "missing FILE after --prx"},
        {{"run", "s.scn", "--prx", kPrx, "--module", "m.so"}, "give --module FILE or --prx FILE, not both"},
        {{"demo", "--prx"}, "missing FILE after --prx"},
    };
    for (const Case& c : cases) {
        const CommandResult r = f.run(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

} // namespace
