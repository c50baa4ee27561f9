// A memory stick laid out as the handheld's: seplugins/game.txt says which modules the firmware
// extension starts with the game, each image read from the stick and run on the emulated CPU
// with its own path as start argument. A wrong line is told with its line number and passed
// over; a module named by the scenario or the command line boots in place of the list.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/handheld/command.h"

namespace {

namespace fs = std::filesystem;

const std::string kPrx = QM_PLUGIN_PRX;

// The stick's discs, made by a run into a new folder, which it keeps.
void make_stick(CommandFolder& f) {
    f.write("make.scn", "file ms0:/ISO/alpha.iso label ALPHA\nfile ms0:/ISO/bravo.iso label BRAVO\nend 0s\n");
    const CommandResult made = f.run({"run", "make.scn", "--stick", "stick"});
    ASSERT_EQ(made.status, 0) << made.err;
    fs::create_directories(f.path() + "/stick/seplugins");
}

// The trace less its lines that hold `what`.
std::string without(const std::string& trace, const std::string& what) {
    std::string out;
    for (std::size_t at = 0; at < trace.size();) {
        std::size_t nl = trace.find('\n', at);
        nl = nl == std::string::npos ? trace.size() : nl + 1;
        if (trace.substr(at, nl - at).find(what) == std::string::npos) out += trace.substr(at, nl - at);
        at = nl;
    }
    return out;
}

// A switch from alpha to bravo through the menu, on the hotkey the stick's hotkey file names.
const char kSwitch[] =
    "mount ms0:/ISO/alpha.iso\n"
    "at 1s     press START\n"
    "at 1500ms press RIGHT\n"
    "at 2s     press CIRCLE\n"
    "end 6s\n";

TEST(StickBoot, TheListStartsItsModulesAndTellsItsWrongLines) {
    CommandFolder f;
    make_stick(f);
    fs::copy_file(kPrx, f.path() + "/stick/seplugins/quillomaret.prx");
    f.write("stick/seplugins/quillomaret.ini", "PSP_CTRL_START\n");
    // An image whose import the simulator cannot bind (a NID no operation has).
    std::string unbound = CommandFolder::slurp(kPrx);
    const std::uint32_t nid = 0x79D1C3FA, other = 0x12345678;
    const std::string from(reinterpret_cast<const char*>(&nid), 4);
    ASSERT_NE(unbound.find(from), std::string::npos);
    unbound.replace(unbound.find(from), 4, std::string(reinterpret_cast<const char*>(&other), 4));
    f.write("stick/seplugins/unbound.prx", unbound);
    f.write("stick/seplugins/off.prx", "left alone, so never read\n");
    f.write("stick/seplugins/game.txt",
            "ms0:/seplugins/quillomaret.prx 1\r\n"
            "ms0:/seplugins/off.prx 0\r\n"
            "\r\n"
            "ms0:/seplugins/gone.prx 1\r\n"
            "ms0:/seplugins/unbound.prx 1   \r\n");
    f.write("list.scn", kSwitch);

    // The run goes on without the wrong lines, as the handheld does.
    const CommandResult list = f.run({"run", "list.scn", "--stick", "stick", "--trace", "list.jsonl"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err,
              "stick/seplugins/game.txt:4: ms0:/seplugins/gone.prx: no such file on the stick\n"
              "stick/seplugins/game.txt:5: ms0:/seplugins/unbound.prx: not a module image the handheld loads: "
              "import table: UtilsForKernel: unknown NID 0x12345678\n");
    const std::string trace = CommandFolder::slurp(f.path() + "/list.jsonl");
    EXPECT_NE(trace.find("{\"t\":20,\"event\":\"load\",\"file\":\"ms0:/seplugins/quillomaret.prx\"}"), std::string::npos)
        << trace.substr(0, 2000);
    EXPECT_NE(trace.find("\"event\":\"refused\",\"list\":\"ms0:/seplugins/game.txt\",\"line\":4,"), std::string::npos);
    EXPECT_NE(trace.find("\"event\":\"refused\",\"list\":\"ms0:/seplugins/game.txt\",\"line\":5,"), std::string::npos);
    // The module found its hotkey file beside its own path and switched the disc.
    EXPECT_NE(trace.find("\"call\":\"sceIoOpen\",\"args\":[\"ms0:/seplugins/quillomaret.ini\",1,511]"),
              std::string::npos);
    EXPECT_NE(trace.find("\"event\":\"end\",\"mounted\":\"ms0:/ISO/BRAVO.ISO\""), std::string::npos);
    EXPECT_NE(list.out.find("module_start returned 0"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("s  ms0:/seplugins/game.txt:4 starts no module: ms0:/seplugins/gone.prx: no such file "
                            "on the stick\n"),
              std::string::npos)
        << list.out;

    // The module named by the scenario, from the same image, runs as the list's module did.
    f.write("named.scn", "module ms0:/seplugins/quillomaret.prx prx " + kPrx + "\n" + kSwitch);
    const CommandResult named = f.run({"run", "named.scn", "--stick", "stick", "--trace", "named.jsonl"});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.err, "") << "the list is read though the scenario names the module";
    EXPECT_TRUE(CommandFolder::slurp(f.path() + "/named.jsonl") == without(trace, "\"event\":\"refused\""))
        << "the list's module ran otherwise than the named one";

    // So does one named on the command line.
    const CommandResult option = f.run({"run", "list.scn", "--stick", "stick", "--prx", kPrx, "--trace", "prx.jsonl"});
    ASSERT_EQ(option.status, 0) << option.err;
    EXPECT_EQ(option.err, "");
    EXPECT_TRUE(CommandFolder::slurp(f.path() + "/prx.jsonl") == CommandFolder::slurp(f.path() + "/named.jsonl"));
}

TEST(StickBoot, SeveralModulesRunSideBySide) {
    CommandFolder f;
    make_stick(f);
    fs::create_directories(f.path() + "/stick/seplugins/two");
    fs::copy_file(kPrx, f.path() + "/stick/seplugins/one.prx");
    fs::copy_file(kPrx, f.path() + "/stick/seplugins/two/two.prx");
    f.write("stick/seplugins/quillomaret.ini", "PSP_CTRL_START\n");
    f.write("stick/seplugins/two/quillomaret.ini", "PSP_CTRL_SELECT\n");
    f.write("stick/seplugins/game.txt", "ms0:/seplugins/one.prx 1\nms0:/seplugins/two/two.prx 1\n");
    f.write("s.scn",
            "mount ms0:/ISO/alpha.iso\n"
            "at 1s     press SELECT\n"
            "at 1500ms press CROSS\n"
            "end 3s\n");
    const CommandResult r = f.run({"run", "s.scn", "--stick", "stick", "--trace", "t.jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("  module_start of ms0:/seplugins/one.prx returned 0\n"
                         "  module_start of ms0:/seplugins/two/two.prx returned 0\n"),
              std::string::npos)
        << r.out;
    const std::string trace = CommandFolder::slurp(f.path() + "/t.jsonl");
    const std::size_t one = trace.find("\"event\":\"load\",\"file\":\"ms0:/seplugins/one.prx\"");
    const std::size_t two = trace.find("\"event\":\"load\",\"file\":\"ms0:/seplugins/two/two.prx\"");
    ASSERT_NE(one, std::string::npos);
    ASSERT_NE(two, std::string::npos);
    EXPECT_LT(one, two) << "the list's order";
    // Each watcher reads the hotkey file beside its own module; only the second one's hotkey
    // was held, so only its watcher opened the menu. A call's thread id stands just before its
    // name (docs/trace.md).
    auto tid_of = [&](const std::string& ini) {
        const std::size_t call = trace.find(",\"call\":\"sceIoOpen\",\"args\":[\"" + ini + "\"");
        const std::size_t tid = call == std::string::npos ? call : trace.rfind("\"tid\":", call);
        return tid == std::string::npos ? std::string() : trace.substr(tid + 6, call - tid - 6);
    };
    const std::string first = tid_of("ms0:/seplugins/quillomaret.ini");
    const std::string second = tid_of("ms0:/seplugins/two/quillomaret.ini");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    for (const std::string& tid : {first, second})
        EXPECT_NE(trace.find("\"tid\":" + tid + ",\"name\":\"QUILLOMARET\",\"kind\":\"module\""), std::string::npos)
            << "not a watcher: " << tid;
    EXPECT_NE(trace.find("\"tid\":" + second + ",\"call\":\"extension_get_image_path\""), std::string::npos);
    EXPECT_EQ(trace.find("\"tid\":" + first + ",\"call\":\"extension_get_image_path\""), std::string::npos);
    EXPECT_EQ(trace.find("\"event\":\"fault\""), std::string::npos);
}

// A list the stick cannot give starts nothing, and so does a list whose every line is refused:
// each is told, and the run fails. A list starts at most 16 modules.
TEST(StickBoot, AListThatStartsNothingOrTooMuchIsTold) {
    CommandFolder f;
    make_stick(f);
    fs::copy_file(kPrx, f.path() + "/stick/seplugins/quillomaret.prx");
    f.write("s.scn", "end 100ms\n");
    f.write("elsewhere.txt", "ms0:/seplugins/quillomaret.prx 1\n");
    fs::create_symlink(f.path() + "/elsewhere.txt", f.path() + "/stick/seplugins/game.txt");
    CommandResult r = f.run({"run", "s.scn", "--stick", "stick", "--trace", "t.jsonl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "stick/seplugins/game.txt: a symbolic link on the way, which the stick does not follow (a FAT "
                     "stick holds none): no plug-in list, no module starts\n");
    EXPECT_NE(r.out.find("  no module started: the stick's plug-in list starts none\n"), std::string::npos) << r.out;
    EXPECT_EQ(CommandFolder::slurp(f.path() + "/t.jsonl").find("\"event\":\"load\""), std::string::npos)
        << "not the built-in module in the list's place";

    fs::remove(f.path() + "/stick/seplugins/game.txt");
    f.write("stick/seplugins/game.txt", "ms0:/seplugins/none.prx 1\nms0:/seplugins/quillomaret.prx\n");
    r = f.run({"run", "s.scn", "--stick", "stick"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "stick/seplugins/game.txt:1: ms0:/seplugins/none.prx: no such file on the stick\n"
                     "stick/seplugins/game.txt:2: no 1 or 0 after the module's path 'ms0:/seplugins/quillomaret.prx'\n");

    std::string many;
    for (int i = 0; i < 18; ++i) many += "ms0:/seplugins/quillomaret.prx 1\n";
    f.write("stick/seplugins/game.txt", many);
    r = f.run({"run", "s.scn", "--stick", "stick"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "stick/seplugins/game.txt:17: ms0:/seplugins/quillomaret.prx: the list starts 16 modules already, "
                     "as many as the simulator loads\n"
                     "stick/seplugins/game.txt:18: ms0:/seplugins/quillomaret.prx: the list starts 16 modules already, "
                     "as many as the simulator loads\n");
    std::size_t started = 0;
    for (std::size_t at = 0; (at = r.out.find("  module_start of ", at)) != std::string::npos; ++at) ++started;
    EXPECT_EQ(started, 16u) << r.out;
}

// The faulty module tells the pc of its bad access: a second module of the list runs the same
// code one place further, past the first module at the next 64 KiB boundary.
TEST(StickBoot, ALaterModuleLiesInItsOwnPlace) {
    auto fault_pc = [](const std::string& list) {
        CommandFolder f;
        fs::create_directories(f.path() + "/stick/seplugins");
        fs::copy_file(kPrx, f.path() + "/stick/seplugins/quillomaret.prx");
        fs::copy_file(QM_FAULT_PRX, f.path() + "/stick/seplugins/fault1");
        f.write("stick/seplugins/game.txt", list);
        f.write("s.scn", "end 1s\n");
        const CommandResult r = f.run({"run", "s.scn", "--stick", "stick"});
        EXPECT_EQ(r.status, 1) << r.err;
        const std::size_t at = r.err.find("at pc 0x");
        return at == std::string::npos ? 0ul : std::stoul(r.err.substr(at + 8, 8), nullptr, 16);
    };
    const unsigned long alone = fault_pc("ms0:/seplugins/fault1 1\n");
    const unsigned long second = fault_pc("ms0:/seplugins/quillomaret.prx 1\nms0:/seplugins/fault1 1\n");
    ASSERT_NE(alone, 0ul);
    EXPECT_GT(second, alone);
    EXPECT_EQ((second - alone) % 0x10000, 0ul) << std::hex << alone << " " << second;
}

} // namespace

namespace {

// The modules' place holds 23 MiB: a module larger than what is left of it is told with what
// it takes and what the modules before it left, whether it is the first or a later one.
TEST(StickBoot, AModuleLargerThanTheRoomLeftIsToldWhatItTakes) {
    const auto with_memory = [](std::uint32_t bytes) {
        std::string image = CommandFolder::slurp(kPrx);
        image.replace(52 + 20, 4, std::string(reinterpret_cast<const char*>(&bytes), 4)); // p_memsz
        return image;
    };
    constexpr std::uint32_t kPlace = 0x09F00000 - 0x08800000;
    CommandFolder f;
    fs::create_directories(f.path() + "/stick/seplugins");
    f.write("s.scn", "end 1s\n");
    f.write("over.prx", with_memory(kPlace + 1));
    CommandResult r = f.run({"run", "s.scn", "--prx", "over.prx"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("over.prx: the module takes 24117249 bytes, more than the 24117248 bytes of the "
                         "modules' place"),
              std::string::npos)
        << r.err;

    f.write("stick/seplugins/whole.prx", with_memory(kPlace));
    fs::copy_file(kPrx, f.path() + "/stick/seplugins/quillomaret.prx");
    f.write("stick/seplugins/game.txt", "ms0:/seplugins/whole.prx 1\nms0:/seplugins/quillomaret.prx 1\n");
    r = f.run({"run", "s.scn", "--stick", "stick"});
    EXPECT_NE(r.err.find("and the 1 module loaded before it leaves no room in the modules' place"), std::string::npos)
        << r.err;
}

} // namespace
