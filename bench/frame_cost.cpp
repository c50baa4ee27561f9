// The frame cost of the menu: the real menu_draw drawing one frame on the simulated display,
// counted in host instructions by valgrind's callgrind and divided by the pixel stores the
// frame makes, beside a plain loop that stores as many pixels one at a time into the same
// frame buffer. Also the same lines blended (opacity 50), and all of it in format 0.
//
// The counts are instructions of the host's CPU, not of the handheld's: what they show is the
// cost of a pixel relative to a plain store, not a time on the handheld.
//
// Run without arguments, the program runs itself under callgrind and reads the counts back.
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "menu/menu.h"
#include "module/module.h"
#include "platform/platform.h"
#include "sim/devices/devices.h"
#include "text/text.h"
#include "tools/cli/cli.h"

namespace {

namespace fs = std::filesystem;

// --- Inside the measured program -------------------------------------------------------

// One line as menu_draw hands it to text_draw.
struct Line {
    std::uint16_t x, y;
    std::string text;
    std::uint32_t fg, bg;
    std::uint8_t flags;
    std::int16_t opacity;
    std::uint16_t scale_x, scale_y;
};

bool recording = false;
std::vector<Line> lines;

} // namespace

// menu_draw's calls of text_draw come here (the link wraps them): recorded while `recording`,
// and passed on unchanged.
extern "C" std::uint32_t __real_text_draw(std::uint16_t x, std::uint16_t y, const char* text,
                                          std::uint32_t fg, std::uint32_t bg, std::uint8_t flags,
                                          std::int16_t opacity, std::uint16_t scale_x,
                                          std::uint16_t scale_y);
extern "C" std::uint32_t __wrap_text_draw(std::uint16_t x, std::uint16_t y, const char* text,
                                          std::uint32_t fg, std::uint32_t bg, std::uint8_t flags,
                                          std::int16_t opacity, std::uint16_t scale_x,
                                          std::uint16_t scale_y) {
    if (recording) lines.push_back({x, y, text, fg, bg, flags, opacity, scale_x, scale_y});
    return __real_text_draw(x, y, text, fg, bg, flags, opacity, scale_x, scale_y);
}

namespace {

struct FrameBuffer {
    void* base = nullptr;
    int width = 0;
    int format = 0;
};

FrameBuffer displayed() {
    int mode = 0, w = 0, h = 0;
    FrameBuffer fb;
    sceDisplayGetMode(&mode, &w, &h);
    sceDisplayGetFrameBuf(&fb.base, &fb.width, &fb.format, mode);
    return fb;
}

// A menu as the user sees it: a mounted image among three, the second selected.
void set_menu_state() {
    font_load(embedded_font, nullptr);
    std::snprintf(current_image_path, MENU_PATH_SIZE, "ms0:/ISO/Adventure Disc 1.iso");
    std::snprintf(image_dir, MENU_PATH_SIZE, "ms0:/ISO/");
    image_dir_len = 9;
    std::snprintf(ImageList[0], MENU_PATH_SIZE, "Adventure Disc 1.iso");
    std::snprintf(ImageList[1], MENU_PATH_SIZE, "Adventure Disc 2.iso");
    std::snprintf(ImageList[2], MENU_PATH_SIZE, "Adventure Disc 3.iso");
    image_count = 3;
    selected_index = 1;
    magic = 0x4745455B;
    umd_mode = 3;
}

// The pixel stores of one line: drawn alone into a buffer of a colour that neither its
// foreground nor its background has, every store changes a pixel, since a line's glyph cells
// do not overlap.
std::uint64_t stores_of(const Line& l, int format) {
    const int bytes = format == 3 ? 4 : 2;
    const std::uint32_t sentinel = format == 3 ? 0x5A5A5A5Au : 0x5A5Au;
    std::vector<std::uint8_t> buffer(std::size_t(512) * 272 * bytes);
    for (std::size_t i = 0; i < buffer.size(); i += bytes) std::memcpy(&buffer[i], &sentinel, bytes);
    text_render(buffer.data(), 512, std::uint16_t(format), l.x, l.y, l.text.c_str(), l.fg, l.bg,
                l.flags, l.opacity, l.scale_x, l.scale_y);
    std::uint64_t changed = 0;
    for (std::size_t i = 0; i < buffer.size(); i += bytes)
        changed += std::memcmp(&buffer[i], &sentinel, bytes) != 0;
    return changed;
}

// The platform calls one frame makes, without its drawing: what menu_draw's count holds of
// the simulator's own work.
void platform_calls_of_a_frame() {
    sceDisplayWaitVblankStart();
    for (std::size_t i = 0; i < lines.size(); ++i) (void)displayed();
    sceKernelDcacheWritebackAll();
}

void blended_lines(const FrameBuffer& fb, std::int16_t opacity) {
    for (const Line& l : lines)
        text_render(fb.base, std::uint16_t(fb.width), std::uint16_t(fb.format), l.x, l.y,
                    l.text.c_str(), l.fg, l.bg, l.flags, opacity, l.scale_x, l.scale_y);
}

// Row by row across the screen, one store a pixel, from the top again when the screen is full.
template <typename Pixel>
__attribute__((noinline)) void plain_stores(void* base, int width, std::uint64_t n, Pixel colour) {
    volatile Pixel* row = static_cast<Pixel*>(base);
    volatile Pixel* const bottom = row + std::size_t(width) * SCREEN_HEIGHT;
    while (n != 0) {
        const std::uint64_t count = n < SCREEN_WIDTH ? n : SCREEN_WIDTH;
        for (volatile Pixel *p = row, *end = row + count; p != end; ++p) *p = colour;
        n -= count;
        row += width;
        if (row == bottom) row = static_cast<Pixel*>(base);
    }
}

void plain(const FrameBuffer& fb, std::uint64_t n) {
    if (fb.format == 3)
        plain_stores<std::uint32_t>(fb.base, fb.width, n, 0xFFFFFFFFu);
    else
        plain_stores<std::uint16_t>(fb.base, fb.width, n, 0xFFFF);
}

// Each measured step runs once unmeasured first, so that lazy binding and first touches of
// memory stay out of the counts.
template <typename F> void measure(const std::string& label, F&& step) {
    step();
    CALLGRIND_ZERO_STATS;
    step();
    CALLGRIND_DUMP_STATS_AT(label.c_str());
}

int measure_format(int format, std::FILE* facts) {
    sim::Scenario scenario;
    scenario.format = std::uint32_t(format);
    scenario.game = 0; // nothing else draws or runs meanwhile
    scenario.end = 10 * 1000000;
    sim::RunOptions options;
    options.name = "bench";
    sim::ScenarioRun run(scenario, options);
    std::string error;
    if (run.boot(error) != sim::ScenarioRun::Status::ok) {
        std::fprintf(stderr, "quillomaret-bench-frame: the handheld does not boot: %s\n",
                     error.c_str());
        return 1;
    }
    run.handheld().trace().set_keep_lines(false);
    bool done = false;
    auto body = [&] {
        set_menu_state();
        lines.clear();
        recording = true;
        menu_draw();
        recording = false;
        const FrameBuffer fb = displayed();
        std::uint64_t stores = 0;
        for (const Line& l : lines) stores += stores_of(l, format);
        const std::string f = "format " + std::to_string(format);
        measure(f + ": menu_draw", [] { menu_draw(); });
        measure(f + ": platform", [] { platform_calls_of_a_frame(); });
        measure(f + ": lines at 100", [&] { blended_lines(fb, 100); });
        measure(f + ": lines at 50", [&] { blended_lines(fb, 50); });
        measure(f + ": plain", [&] { plain(fb, stores); });
        std::fprintf(facts, "format %d stores %llu lines %zu\n", format,
                     static_cast<unsigned long long>(stores), lines.size());
        done = true;
    };
    sim::Kernel& k = run.handheld().kernel();
    // The measurements run the module's code over and over between calls, under callgrind: no
    // bound of processor time between calls.
    k.set_spin_limit(0);
    const int id = k.create_thread("bench", 1, 1 << 20, sim::ThreadKind::System, body);
    k.start_thread(id, 0, nullptr);
    run.run();
    if (!done) {
        std::fprintf(stderr, "quillomaret-bench-frame: the frame did not finish within the run\n");
        return 1;
    }
    return 0;
}

int measured(const std::string& facts_file) {
    if (!RUNNING_ON_VALGRIND) {
        std::fprintf(stderr, "quillomaret-bench-frame: --measure runs under callgrind only\n");
        return 2;
    }
    std::FILE* facts = std::fopen(facts_file.c_str(), "w");
    if (!facts) {
        std::fprintf(stderr, "quillomaret-bench-frame: cannot write %s\n", facts_file.c_str());
        return 1;
    }
    int status = 0;
    for (int format : {3, 0})
        if ((status = measure_format(format, facts)) != 0) break;
    std::fclose(facts);
    return status;
}

// --- The driver ------------------------------------------------------------------------

// label -> instructions, from the dumps callgrind wrote at each client request.
std::map<std::string, std::uint64_t> read_dumps(const fs::path& dir) {
    std::map<std::string, std::uint64_t> out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path());
        std::string line, label;
        std::uint64_t total = 0;
        bool has_total = false;
        const std::string trigger = "desc: Trigger: Client Request: ";
        while (std::getline(in, line)) {
            if (line.rfind(trigger, 0) == 0) label = line.substr(trigger.size());
            if (line.rfind("totals: ", 0) == 0 || line.rfind("summary: ", 0) == 0) {
                total = std::strtoull(line.c_str() + line.find(' ') + 1, nullptr, 10);
                has_total = true;
            }
        }
        if (!label.empty() && has_total) out[label] = total;
    }
    return out;
}

int drive(const char* self) {
    char pattern[] = "/tmp/quillomaret-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::fprintf(stderr, "quillomaret-bench-frame: no temporary folder: %s\n", std::strerror(errno));
        return 1;
    }
    const fs::path dir = pattern;
    const std::string out_file = (dir / "callgrind.out").string();
    const std::string facts_file = (dir / "facts").string();
    const std::string out_option = "--callgrind-out-file=" + out_file;
    const pid_t child = fork();
    if (child == 0) {
        const char* argv[] = {"valgrind", "--tool=callgrind", "--quiet", out_option.c_str(),
                              self, "--measure", facts_file.c_str(), nullptr};
        execvp("valgrind", const_cast<char* const*>(argv));
        std::fprintf(stderr, "quillomaret-bench-frame: cannot run valgrind: %s\n", std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::map<std::string, std::uint64_t> counts;
    std::map<int, std::pair<std::uint64_t, std::size_t>> facts; // format -> stores, lines
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        counts = read_dumps(dir);
        std::ifstream in(facts_file);
        int format = 0;
        unsigned long long stores = 0;
        std::size_t n = 0;
        std::string word1, word2, word3;
        while (in >> word1 >> format >> word2 >> stores >> word3 >> n) facts[format] = {stores, n};
    }
    fs::remove_all(dir);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "quillomaret-bench-frame: the measured run failed\n");
        return 1;
    }

    std::printf("Frame cost of the menu, in host instructions counted by callgrind (instructions\n"
                "of the host's CPU, not MIPS instructions), per pixel store; ratio to a plain\n"
                "loop storing as many pixels one at a time into the same frame buffer.\n");
    for (int format : {3, 0}) {
        const std::string f = "format " + std::to_string(format);
        const auto fact = facts.find(format);
        const char* needed[] = {"menu_draw", "platform", "lines at 100", "lines at 50", "plain"};
        for (const char* n : needed)
            if (fact == facts.end() || !counts.count(f + ": " + n)) {
                std::fprintf(stderr, "quillomaret-bench-frame: no count for %s: %s\n", f.c_str(), n);
                return 1;
            }
        const double stores = double(fact->second.first);
        const auto at = [&](const char* n) { return double(counts[f + ": " + n]); };
        const double plain_per = at("plain") / stores;
        std::printf("\n%s (%s), %llu pixel stores in %zu lines:\n", f.c_str(),
                    format == 3 ? "32-bit 8:8:8:8" : "16-bit 5:6:5",
                    static_cast<unsigned long long>(fact->second.first), fact->second.second);
        auto row = [&](const char* what, double instructions) {
            std::printf("  %-44s %10.0f  %7.2f per pixel  %5.2f x plain\n", what, instructions,
                        instructions / stores, instructions / stores / plain_per);
        };
        row("menu_draw, opacity 100, its platform calls out", at("menu_draw") - at("platform"));
        row("the same lines through text_render, 100", at("lines at 100"));
        row("the same lines blended, opacity 50", at("lines at 50"));
        row("plain store loop", at("plain"));
        std::printf("  (menu_draw with its platform calls as the simulator serves them: %.0f)\n",
                    at("menu_draw"));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    cli::Command command("quillomaret-bench-frame",
                         "Counts the host instructions of one menu frame (menu_draw, format 3 and format 0, "
                         "opacity 100), of the same lines blended at opacity 50, and of a plain loop storing as "
                         "many pixels, with valgrind's callgrind, and prints instructions per pixel store and the "
                         "ratio to the plain store. Host instructions, not the handheld's MIPS instructions.");
    // The measured half, which the program runs under callgrind itself.
    std::optional<std::string> facts;
    command.app().add_option("--measure", facts, "")->group("");
    command.failure("valgrind could not run or measure");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;
    if (facts) return measured(facts->c_str());
    return drive(argv[0]);
}
