// quillomaret-sim play as a user calls it: usage, no display, and the real window on an X
// server of its own (Xvfb), grabbed from the server (xwd) at the menu's shot and held against
// the simulator's own shot of that moment, pixel for pixel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <png.h>
#undef None // X's name for no window; GoogleTest has its own

#include <atomic>
#include <chrono>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "sim/kernel/kernel.h"
#include "sim/scenario/scenario.h"
#include "tests/devices/stick_folder.h"

namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The tool's messages, less the notes a sanitizer adds to a sanitized build's standard error.
std::string messages(const std::string& err) {
    std::string out;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("==", 0) != 0) out += line + "\n";
    return out;
}

// Runs a program with `env` ("NAME=VALUE" sets, "-NAME" unsets) in `dir`; `on_line` sees
// each line of its standard output as it comes and returns what to write to its standard
// input in answer.
template <class OnLine>
Result spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& dir,
             OnLine on_line) {
    // Everything the child needs is made before the fork: a test may have threads.
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        const std::string name = var.substr(0, var.find('='));
        bool replaced = false;
        for (const std::string& change : env)
            replaced |= change[0] == '-' ? change.substr(1) == name : change.substr(0, change.find('=')) == name;
        if (!replaced) vars.push_back(var);
    }
    for (const std::string& change : env)
        if (change[0] != '-') vars.push_back(change);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& v : vars) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        if (chdir(dir.c_str()) != 0) _exit(127);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    signal(SIGPIPE, SIG_IGN);
    Result r;
    std::string pending;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0 && poll(fds, 2, 60000) > 0) {
        for (pollfd& p : fds) {
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(p.fd, buf, sizeof buf);
            if (n <= 0) {
                close(p.fd);
                p.fd = -1;
                --open_fds;
                continue;
            }
            if (&p == &fds[1]) {
                r.err.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            r.out.append(buf, static_cast<std::size_t>(n));
            pending.append(buf, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                std::string answer = on_line(pending.substr(0, nl));
                pending.erase(0, nl + 1);
                if (!answer.empty() && write(in[1], answer.data(), answer.size()) < 0) break;
            }
        }
    }
    close(in[1]);
    if (open_fds > 0) {
        // A minute without a word: it hangs.
        kill(pid, SIGKILL);
        r.err += "(killed: no output for a minute)\n";
    }
    for (pollfd& p : fds)
        if (p.fd >= 0) close(p.fd);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = messages(r.err);
    return r;
}

Result spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& dir) {
    return spawn(argv, env, dir, [](const std::string&) { return std::string(); });
}

const std::vector<std::string> kNoDisplay = {"-DISPLAY", "-WAYLAND_DISPLAY", "-SDL_VIDEODRIVER"};

// A picture as 0xRRGGBB words.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

bool read_png(const std::string& file, Picture& p) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    p.pixels.resize(rgb.size() / 3);
    for (std::size_t i = 0; i < p.pixels.size(); ++i)
        p.pixels[i] = static_cast<std::uint32_t>(rgb[i * 3]) << 16 | rgb[i * 3 + 1] << 8 | rgb[i * 3 + 2];
    return true;
}

// An X window dump: a header of big-endian 32-bit fields, the window's name, the colour map,
// then the pixels in the server's byte order.
bool read_xwd(const std::string& file, Picture& p, std::string& why) {
    const std::string d = slurp(file);
    auto field = [&](int i) {
        const auto* b = reinterpret_cast<const unsigned char*>(d.data()) + 4 * i;
        return static_cast<std::uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
    };
    if (d.size() < 100) return (why = "short header", false);
    const std::uint32_t header = field(0), version = field(1), format = field(2), width = field(4),
                        height = field(5), byte_order = field(7), bpp = field(11), line = field(12),
                        red = field(14), green = field(15), blue = field(16), ncolors = field(19);
    if (version != 7 || format != 2 || bpp != 32) return (why = "not a 32-bit ZPixmap dump", false);
    const std::size_t start = header + ncolors * 12;
    if (d.size() < start + static_cast<std::size_t>(line) * height) return (why = "short pixels", false);
    auto channel = [](std::uint32_t v, std::uint32_t mask) {
        int shift = 0;
        while (mask && !(mask & 1)) mask >>= 1, ++shift;
        return (v >> shift) & 0xFF;
    };
    p.width = static_cast<int>(width);
    p.height = static_cast<int>(height);
    p.pixels.resize(static_cast<std::size_t>(width) * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto* b = reinterpret_cast<const unsigned char*>(d.data()) + start + y * line + x * 4;
            std::uint32_t v = byte_order == 0 ? (b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24)
                                              : (static_cast<std::uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]);
            p.pixels[y * width + x] = channel(v, red) << 16 | channel(v, green) << 8 | channel(v, blue);
        }
    return true;
}

// The pixels where `big` is not `small` scaled by `scale` (nearest neighbour).
int mismatches(const Picture& big, const Picture& small, int scale) {
    int n = 0;
    for (int y = 0; y < big.height; ++y)
        for (int x = 0; x < big.width; ++x) n += big.at(x, y) != small.at(x / scale, y / scale);
    return n;
}

class PlayCommand : public ::testing::Test {
protected:
    Result play(const std::vector<std::string>& args, const std::vector<std::string>& env = kNoDisplay) {
        std::vector<std::string> argv = {QM_SIM, "play"};
        argv.insert(argv.end(), args.begin(), args.end());
        return spawn(argv, env, work.path());
    }
    StickFolder work;
};

// No display is a failure of the work: the command line asked for nothing wrong.
TEST_F(PlayCommand, WithoutADisplayItSaysSoAndPointsToTheScriptedDemo) {
    for (const std::vector<std::string>& env :
         {kNoDisplay, {"-WAYLAND_DISPLAY", "-SDL_VIDEODRIVER", "DISPLAY="},
          // A display named but with no server behind it.
          {"-WAYLAND_DISPLAY", "-SDL_VIDEODRIVER", "DISPLAY=:59999"}}) {
        // Nor is a recording or a trace left of a run that never started.
        Result r = play({"--record", "r.scn", "--trace", "t.jsonl"}, env);
        EXPECT_EQ(r.status, 1) << env.back();
        EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("make demo"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("quillomaret-sim demo"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(fs::is_empty(work.path())) << "nothing written";
}

TEST_F(PlayCommand, BadUsageAndAStickThatCannotServeAreToldBeforeAnythingRuns) {
    const std::vector<std::vector<std::string>> cases = {
        {"--scale", "0"},   {"--scale", "9"},     {"--scale", "two"}, {"--mode", "5"},
        {"--format", "4"},  {"--frames", "0"},    {"--frames"},       {"--stick"},
        {"--record"},       {"--trace"},          {"--record", "r", "--trace", "./r"},
        {"--bogus"},        {"a.scn", "b.scn"},   {"--step-shots", "demo.scn"},
        {"--capture", "c"}, // the demo's set-up has no timeline, so no shots
        {"--record", "r.png"}, {"--trace", "t.RAW"}, // names that say pictures
    };
    for (const auto& args : cases) {
        Result r = play(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_NE(r.err.find("\ntry 'quillomaret-sim play --help'\n"), std::string::npos) << r.err;
    }
    // A scenario with a mistake is a failure of the work.
    std::ofstream(work.path() + "/bad.scn") << "at 1s press NOBUTTON\n";
    Result r = play({"bad.scn"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.scn:1:"), std::string::npos) << r.err;
    // A stick that cannot serve is a failure of the run, told before a window is asked for.
    r = play({"--stick", "missing"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing: not a folder"), std::string::npos) << r.err;
    r = play({"--stick", "."});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no file in ISO/"), std::string::npos) << r.err;
}

// Every file under a folder with its bytes, links as where they point.
std::map<std::string, std::string> contents(const std::string& folder) {
    std::map<std::string, std::string> all;
    for (auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(e.path(), folder).string();
        if (e.is_symlink()) all[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file()) all[name] = slurp(e.path());
        else all[name] = "(folder)";
    }
    return all;
}

// An output of the run never writes over what the run reads, nor over another output: each such
// command line is bad usage, told before anything runs (a display is not even looked for), and
// no file changes. Names that only look alike are not refused.
TEST_F(PlayCommand, AnOutputOverWhatTheRunReadsIsBadUsage) {
    std::ofstream(work.path() + "/s.scn") << "file ms0:/ISO/a.iso label A\nmount ms0:/ISO/a.iso\n"
                                             "module ms0:/seplugins/quillomaret.prx prx m.prx\n"
                                             "at 1s shot ref.png\nat 1s expect shot ref.png\nend 2s\n";
    std::ofstream(work.path() + "/m.prx") << "";
    ASSERT_EQ(spawn({QM_SIM, "run", QM_DEMO_SCENARIO_FILE, "--shots", "shots"}, {}, work.path()).status, 0);
    fs::rename(work.path() + "/shots/1-game.png", work.path() + "/ref.png");
    fs::remove_all(work.path() + "/shots");
    fs::create_symlink("s.scn", work.path() + "/link.scn");
    fs::create_directories(work.path() + "/mine/ISO");
    std::ofstream(work.path() + "/mine/ISO/a.iso") << "";
    fs::create_directory_symlink("mine", work.path() + "/mine-link");
    fs::create_symlink("mine/t.jsonl", work.path() + "/into-mine.jsonl");
    const auto before = contents(work.path());

    struct Case {
        std::vector<std::string> args;
        const char* told; // "" for a command line that is not refused
    };
    const Case cases[] = {
        {{"s.scn", "--record", "s.scn"}, "SCENARIO and --record name the same file"},
        {{"s.scn", "--trace", "./sub/../s.scn"}, "SCENARIO and --trace name the same file"},
        {{"link.scn", "--record", "s.scn"}, "SCENARIO and --record name the same file"},
        {{"link.scn", "--record", "link.scn"}, "SCENARIO and --record name the same file"},
        {{"s.scn", "--record", "m.prx"}, "s.scn:3's prx and --record name the same file"},
        {{"--module", "q.so", "--trace", "./q.so"}, "--module and --trace name the same file"},
        {{"s.scn", "--capture", "."}, "s.scn:5's expect shot and --capture's shot ref.png name the same file"},
        {{"--stick", "mine", "--record", "mine/rec.scn"},
         "--record mine/rec.scn lies in the --stick folder mine, which the run only reads"},
        {{"s.scn", "--stick", "mine-link/", "--trace", "mine/ISO/a.iso"}, "--trace mine/ISO/a.iso lies in the --stick folder"},
        {{"s.scn", "--stick", "mine", "--trace", "into-mine.jsonl"}, "--trace into-mine.jsonl lies in the --stick folder"},
        {{"s.scn", "--record", "s.scn.rec"}, ""},
        {{"--stick", "mine", "--record", "mine.scn"}, ""},
        {{"s.scn", "--capture", "cap", "--trace", "cap/t.jsonl"}, ""},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += " " + a;
        Result r = play(c.args);
        if (*c.told) {
            EXPECT_EQ(r.status, 2) << line << "\n" << r.err;
            EXPECT_NE(r.err.find(c.told), std::string::npos) << line << "\n" << r.err;
            EXPECT_NE(r.err.find("\ntry 'quillomaret-sim play --help'\n"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.status, 1) << line << ": no display, so no run\n" << r.err;
            EXPECT_NE(r.err.find("no display"), std::string::npos) << line << "\n" << r.err;
        }
        EXPECT_EQ(r.out, "") << line;
        EXPECT_EQ(contents(work.path()), before) << line;
    }
}

// A stick that holds what a scenario sets up (as a run of it left the stick) is used as it is,
// and a line of another scenario that the stick does not hold so is refused at its line, with
// the status and the words `run` gives, before a display is looked for; the stick is never
// written. A folder that is not there is not made by a run that never starts.
TEST_F(PlayCommand, AStickThatHoldsTheScenariosLinesIsUsedAsItIsAndAConflictIsToldAtItsLine) {
    std::ofstream(work.path() + "/s.scn") << "file ms0:/ISO/a.iso label ALPHA\ndir ms0:/ISO/saves\n"
                                             "ini PSP_CTRL_HOME\nmount ms0:/ISO/a.iso\nend 1s\n";
    ASSERT_EQ(spawn({QM_SIM, "run", "s.scn", "--stick", "stick"}, {}, work.path()).status, 0);
    const auto before = contents(work.path() + "/stick");
    Result held = play({"s.scn", "--stick", "stick"});
    EXPECT_EQ(held.status, 1);
    EXPECT_EQ(held.err.find("quillomaret-sim play: no display"), 0u) << "its lines are found there\n" << held.err;

    const struct {
        const char* line;
        const char* says;
    } conflicts[] = {
        {"file ms0:/ISO/a.iso label OTHER", "ms0:/ISO/a.iso: the stick's file differs from the one this line makes "
                                            "(at byte 32808)"},
        {"file ms0:/ISO/A.ISO", "ms0:/ISO/A.ISO: the stick's file holds 43008 bytes, not the 0 this line makes"},
        {"dir ms0:/ISO/a.iso", "ms0:/ISO/a.iso: the stick holds a file there, not a directory"},
        {"link ms0:/ISO/saves", "ms0:/ISO/saves: the stick holds a directory there, not a link"},
        {"file ms0:/ISO/b.iso", "ms0:/ISO/b.iso: the stick holds nothing there (a stick that holds something is "
                                "used as it is: nothing is made on it)"},
        {"ini PSP_CTRL_NOTE", "ms0:/seplugins/quillomaret.ini: the stick's file differs from the one this line "
                              "makes (at byte 9)"},
    };
    for (const auto& c : conflicts) {
        std::ofstream(work.path() + "/other.scn") << "mount ms0:/ISO/a.iso\n" << c.line << "\nend 1s\n";
        Result refused = play({"other.scn", "--stick", "stick"});
        EXPECT_EQ(refused.status, 1) << c.line;
        EXPECT_EQ(refused.err, "other.scn:2: " + std::string(c.says) + "\n");
        EXPECT_EQ(refused.out, "");
        Result run = spawn({QM_SIM, "run", "other.scn", "--stick", "stick"}, {}, work.path());
        EXPECT_EQ(run.status, refused.status) << c.line;
        EXPECT_EQ(run.err, refused.err);
    }
    EXPECT_EQ(contents(work.path() + "/stick"), before);
    EXPECT_EQ(play({"s.scn", "--stick", "new"}).status, 1);
    EXPECT_FALSE(fs::exists(work.path() + "/new"));
}

// The key table of a Markdown file: the rows under its "| key | button |" header.
std::vector<std::pair<std::string, std::string>> markdown_keys(const std::string& file) {
    std::vector<std::pair<std::string, std::string>> keys;
    std::istringstream d(slurp(file));
    bool in_table = false;
    for (std::string line; std::getline(d, line);) {
        if (line == "| key | button |") {
            in_table = true;
        } else if (in_table && line.rfind("|---", 0) == 0) {
            continue;
        } else if (in_table && line.rfind("| ", 0) == 0) {
            const std::size_t bar = line.find(" | ", 2);
            std::istringstream words(line.substr(bar + 3));
            std::string button;
            words >> button;
            keys.emplace_back(line.substr(2, bar - 2), button);
        } else if (in_table) {
            break;
        }
    }
    return keys;
}

// The key table is written once: --help prints it, and the README and docs/play.md show the
// same keys.
TEST_F(PlayCommand, HelpTheReadmeAndTheDocsShowOneKeyTable) {
    Result r = play({"--help"});
    ASSERT_EQ(r.status, 0);
    std::vector<std::pair<std::string, std::string>> help;
    std::istringstream h(r.out.substr(r.out.find("keys:\n") + 6));
    for (std::string line; std::getline(h, line) && !line.empty();) {
        std::istringstream words(line);
        std::string key, button;
        words >> key >> button;
        help.emplace_back(key, button);
    }
    ASSERT_EQ(help.size(), 19u) << r.out; // 14 buttons, F12, P, F, Tab, Escape
    EXPECT_EQ(markdown_keys(QM_SOURCE_DIR "/docs/play.md"), help);
    EXPECT_EQ(markdown_keys(QM_SOURCE_DIR "/README.md"), help);
}

// The README's pictures are the demo's, as it draws them now.
TEST_F(PlayCommand, TheReadmesPicturesAreWhatTheDemoDraws) {
    Result r = spawn({QM_SIM, "demo", "--out", "out"}, {}, work.path());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"1-game.png", "2-menu.png", "4-switched.png"}) {
        Picture kept, drawn;
        ASSERT_TRUE(read_png(QM_SOURCE_DIR "/docs/demo-" + std::string(name), kept)) << name;
        ASSERT_TRUE(read_png(work.path() + "/out/" + name, drawn)) << name;
        EXPECT_TRUE(kept.width == drawn.width && kept.pixels == drawn.pixels)
            << "docs/demo-" << name << " is not the demo's picture any more: make demo, then copy demo-out/"
            << name << " to docs/demo-" << name;
    }
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Keys sent to play's window, found by its title, as the X server sends a person's keys.
class Keyboard {
public:
    Keyboard(const std::string& display, const std::string& title) {
        d_ = XOpenDisplay(display.c_str());
        if (!d_) {
            error = "cannot reach " + display;
            return;
        }
        XSetErrorHandler(&Keyboard::on_error);
        title_ = title;
        w_ = wait_for_window();
    }
    ~Keyboard() {
        if (d_) XCloseDisplay(d_);
    }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // Sent and through the server before it returns.
    // SDL may replace the window it first made with another of the same title (when its
    // renderer needs another kind of window): a key sent to the first one once it is gone is
    // sent again to the one that took its place.
    void key(KeySym sym, bool press) {
        for (int tries = 0; w_ && tries < 2; ++tries) {
            XKeyEvent e{};
            e.type = press ? KeyPress : KeyRelease;
            e.display = d_;
            e.window = w_;
            e.root = DefaultRootWindow(d_);
            e.time = CurrentTime;
            e.same_screen = True;
            e.keycode = XKeysymToKeycode(d_, sym);
            bad_window_ = false;
            XSendEvent(d_, w_, True, press ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
            XSync(d_, False);
            if (!bad_window_) return;
            const Window gone = w_;
            w_ = 0;
            for (int i = 0; i < 1200 && !w_; ++i) {
                const Window found = find(title_);
                if (found && found != gone) w_ = found;
                else pause_ms(50);
            }
            if (!w_) error = "the window titled '" + title_ + "' went away";
        }
    }

    // The window's title once `done` holds for it, waiting up to a minute; "" if it never does.
    template <class Done> std::string title_when(Done done) {
        for (int i = 0; i < 1200 && w_; ++i, pause_ms(50)) {
            char* name = nullptr;
            std::string now;
            if (XFetchName(d_, w_, &name) && name) now = name;
            if (name) XFree(name);
            if (!now.empty() && done(now)) return now;
        }
        return "";
    }

    std::string error;

private:
    // Up to a minute: a busy machine starts the window late, a broken one never.
    Window wait_for_window() {
        Window found = 0;
        for (int i = 0; i < 1200 && !(found = find(title_)); ++i) pause_ms(50);
        if (!found) error = "no window titled '" + title_ + "'";
        return found;
    }

    // Xlib's own handler ends the process on any error; a window that went away is noted for
    // key() instead, and the X error codes of anything else are told and fail the test.
    static int on_error(Display*, XErrorEvent* e) {
        if (e->error_code == BadWindow) bad_window_ = true;
        else ADD_FAILURE() << "X error " << int(e->error_code) << " on request " << int(e->request_code);
        return 0;
    }
    static inline std::atomic<bool> bad_window_{false};

    Window find(const std::string& title) {
        Window root = DefaultRootWindow(d_), parent, *children = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (XQueryTree(d_, root, &root, &parent, &children, &n))
            for (unsigned i = 0; i < n && !found; ++i) {
                char* name = nullptr;
                if (XFetchName(d_, children[i], &name) && name && title == name) found = children[i];
                if (name) XFree(name);
            }
        if (children) XFree(children);
        return found;
    }

    Display* d_ = nullptr;
    Window w_ = 0;
    std::string title_;
};

// An X server of the test's own, on a display number it picks itself.
class PlayWindow : public PlayCommand {
protected:
    // Servers started side by side with -displayfd can pick the same number, so the test
    // picks one itself: the server that holds the display's lock file is ours.
    void SetUp() override {
        for (int attempt = 0; attempt < 40 && display_.empty(); ++attempt) {
            const int n = 100 + static_cast<int>((getpid() * 7 + attempt * 13) % 800);
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            if (fs::exists(lock) || fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) continue;
            server_ = fork();
            if (server_ == 0) {
                int null = open("/dev/null", O_RDWR);
                dup2(null, 0), dup2(null, 1), dup2(null, 2);
                const std::string display = ":" + std::to_string(n);
                execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                       "-noreset", static_cast<char*>(nullptr));
                _exit(127);
            }
            // Up to a minute, which only a server that never comes up takes, however busy the
            // machine.
            for (int tries = 0; tries < 600; ++tries) {
                int st = 0;
                if (waitpid(server_, &st, WNOHANG) == server_) {
                    ASSERT_FALSE(WIFEXITED(st) && WEXITSTATUS(st) == 127) << "no Xvfb: install xvfb (.ci/run does)";
                    server_ = -1;
                    break; // the number was taken meanwhile
                }
                std::string owner = slurp(lock);
                if (!owner.empty() && std::atol(owner.c_str()) == server_ &&
                    spawn({"xwd", "-root", "-silent", "-out", "/dev/null"}, {"DISPLAY=:" + std::to_string(n)}, "/").status == 0) {
                    display_ = ":" + std::to_string(n);
                    break;
                }
                usleep(100000);
            }
            if (display_.empty() && server_ > 0) {
                kill(server_, SIGTERM);
                waitpid(server_, nullptr, 0);
                server_ = -1;
            }
        }
        ASSERT_FALSE(display_.empty()) << "no X server of our own could be started (xvfb, x11-apps)";
    }
    void TearDown() override {
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
    }
    std::vector<std::string> x_env() const { return {"-WAYLAND_DISPLAY", "SDL_VIDEODRIVER=x11", "DISPLAY=" + display_}; }

    pid_t server_ = -1;
    std::string display_;
};

TEST_F(PlayWindow, TheWindowAtTheMenusShotIsTheSimulatorsShotScaled) {
    // The simulator's own shots of the demo.
    Result ref = spawn({QM_SIM, "run", QM_DEMO_SCENARIO_FILE, "--shots", "ref"}, {}, work.path());
    ASSERT_EQ(ref.status, 0) << ref.err;

    const std::string title = "QUILLOMARET - ms0:/ISO/alpha.iso - UMD mode 0 (Normal UMD)";
    std::string grab_error;
    bool grabbed = false;
    Result r = spawn({QM_SIM, "play", QM_DEMO_SCENARIO_FILE, "--frames", "200", "--capture", "cap", "--step-shots"},
                     x_env(), work.path(), [&](const std::string& line) {
                         if (line.rfind("shot 2-menu.png: ", 0) == 0) {
                             // The window holds the menu's shot until it is answered.
                             Result x = spawn({"xwd", "-silent", "-name", title, "-out", "menu.xwd"},
                                              {"DISPLAY=" + display_}, work.path());
                             grabbed = x.status == 0;
                             grab_error = x.err;
                         }
                         return std::string(line.rfind("shot ", 0) == 0 ? "\n" : "");
                     });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("shot 1-game.png: cap/1-game.png\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 of the timeline's 5 shots written under cap"), std::string::npos) << r.out;
    ASSERT_TRUE(grabbed) << "xwd (x11-apps) found no window titled '" << title << "': " << grab_error;

    Picture x, shot, captured;
    std::string why;
    ASSERT_TRUE(read_xwd(work.path() + "/menu.xwd", x, why)) << why;
    ASSERT_TRUE(read_png(work.path() + "/ref/2-menu.png", shot));
    ASSERT_TRUE(read_png(work.path() + "/cap/2-menu.png", captured));
    ASSERT_EQ(x.width, 960);
    ASSERT_EQ(x.height, 544);
    EXPECT_EQ(mismatches(x, shot, 2), 0) << "the window on the X server against the simulator's shot";
    EXPECT_EQ(captured.pixels, x.pixels) << "the capture is what the window showed";
    // The menu really is on it: the title's band is black, where the game's stripes run.
    Picture game;
    ASSERT_TRUE(read_png(work.path() + "/ref/1-game.png", game));
    EXPECT_NE(shot.pixels, game.pixels);
    EXPECT_FALSE(fs::exists(work.path() + "/cap/4-switched.png")) << "after the last frame";
}

// --scale 3 and a format of 16 bits: the capture is the display's picture, three times as big.
TEST_F(PlayWindow, ScaleAndFormatCarryToTheWindow) {
    // The simulator's own shot of the demo with a display of format 0.
    std::string text = slurp(QM_DEMO_SCENARIO_FILE);
    const std::size_t at = text.find("format 3");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 8, "format 0");
    std::ofstream(work.path() + "/demo.scn") << text;
    Result ref = spawn({QM_SIM, "run", "demo.scn", "--shots", "ref"}, {}, work.path());
    ASSERT_EQ(ref.status, 0) << ref.err;
    Result r = spawn({QM_SIM, "play", QM_DEMO_SCENARIO_FILE, "--format", "0", "--scale", "3", "--frames", "70",
                      "--capture", "cap"},
                     x_env(), work.path());
    ASSERT_EQ(r.status, 0) << r.err;
    Picture shot, captured;
    ASSERT_TRUE(read_png(work.path() + "/ref/1-game.png", shot));
    ASSERT_TRUE(read_png(work.path() + "/cap/1-game.png", captured));
    ASSERT_EQ(captured.width, 1440);
    ASSERT_EQ(captured.height, 816);
    EXPECT_EQ(mismatches(captured, shot, 3), 0);

    // A capture directory that cannot be made fails the run before it starts.
    std::ofstream(work.path() + "/taken") << "a file\n";
    r = spawn({QM_SIM, "play", QM_DEMO_SCENARIO_FILE, "--frames", "70", "--capture", "taken/cap"}, x_env(), work.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("taken/cap: Not a directory"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// A user's stick with a plug-in list: a line that starts nothing is told as the window opens.
TEST_F(PlayWindow, TheStickTellsItsPluginListsWrongLines) {
    std::ofstream(work.path() + "/make.scn") << "file ms0:/ISO/a.iso label A\nend 0s\n";
    ASSERT_EQ(spawn({QM_SIM, "run", "make.scn", "--stick", "stick"}, {}, work.path()).status, 0);
    fs::create_directories(work.path() + "/stick/seplugins");
    std::ofstream(work.path() + "/stick/seplugins/game.txt") << "ms0:/seplugins/gone.prx 1\n";
    Result r = spawn({QM_SIM, "play", "--stick", "stick", "--frames", "5"}, x_env(), work.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("stick/seplugins/game.txt:1: ms0:/seplugins/gone.prx: no such file on the stick\n"),
              std::string::npos)
        << r.err;
}

// A time as the scenario language writes it ("1000980us", "1001ms", "3s") in microseconds.
sim::Time time_of(const std::string& text) {
    std::size_t digits = 0;
    const sim::Time n = std::stoull(text, &digits);
    const std::string unit = text.substr(digits);
    return n * (unit == "s" ? 1000000 : unit == "ms" ? 1000 : 1);
}

// A person at the keyboard, as the X server delivers keys to the window: the hotkey opens the
// menu over the game, F12 saves the window's picture in the current directory, Escape ends
// the run, and the temporary stick goes with it; the run, recorded, replays as it went.
TEST_F(PlayWindow, KeysPlayTheHandheldLive) {
    Result ref = spawn({QM_SIM, "run", QM_DEMO_SCENARIO_FILE, "--shots", "ref"}, {}, work.path());
    ASSERT_EQ(ref.status, 0) << ref.err;
    fs::create_directory(work.path() + "/tmp");
    Picture menu;
    ASSERT_TRUE(read_png(work.path() + "/ref/2-menu.png", menu));
    // The menu's lines do not move with the game under them: its title and its key help are
    // as the simulator's shot of the menu has them.
    auto shows_menu = [&](const Picture& window) {
        struct Band {
            int left, top, right, bottom;
        };
        if (window.width != 960 || window.height != 544) return false;
        for (Band b : {Band{140, 10, 340, 30}, Band{70, 240, 410, 260}})
            for (int y = b.top; y < b.bottom; ++y)
                for (int x = b.left; x < b.right; ++x)
                    if (window.at(2 * x, 2 * y) != menu.at(x, y)) return false;
        return true;
    };

    std::mutex lock;
    std::vector<std::string> saved; // as play named them
    std::string keyboard_error;
    bool menu_seen = false;
    std::thread keyboard([&] {
        const std::string title = "QUILLOMARET - ms0:/ISO/alpha.iso - UMD mode 0 (Normal UMD)";
        const std::string paused_at = title + " - paused at ";
        Keyboard keys(display_, title);
        if (!keys.error.empty()) return void(keyboard_error = keys.error);
        auto key = [&](KeySym sym, bool press) { keys.key(sym, press); };
        auto press = [&](KeySym sym) {
            key(sym, true);
            key(sym, false);
        };
        pause_ms(500); // the game runs
        // The hotkey held a second and a half, repeating as a held key does. How long the
        // handheld holds it is the handheld's own time, which a busy host holds back: a window
        // not drawn for that while takes the press and the release at one moment, which the
        // watcher never sees. So the hotkey is let go with the window paused ten frames after
        // it was held, further on than the watcher's polls are apart.
        auto hotkey = [&]() -> std::string {
            for (int i = 0; i < 15; ++i, pause_ms(100))
                for (KeySym k : {XK_q, XK_w, XK_n}) key(k, true);
            press(XK_p);
            const std::string paused =
                keys.title_when([&](const std::string& t) { return t.rfind(paused_at, 0) == 0; });
            if (paused.empty()) return "P never paused the window";
            for (int i = 0; i < 10; ++i) press(XK_f);
            const sim::Time stepped =
                sim::Kernel::next_vblank_after(time_of(paused.substr(paused_at.size()))) + 9 * sim::kVblankPeriod;
            if (keys.title_when([&](const std::string& t) { return t == paused_at + sim::scenario_time_text(stepped); })
                    .empty())
                return "ten frames on from '" + paused + "', the title never said so";
            for (KeySym k : {XK_q, XK_w, XK_n}) key(k, false);
            press(XK_p);
            return "";
        };
        keyboard_error = hotkey();
        // F12 until a picture shows the menu over the frozen game (a slow host takes longer).
        for (int tries = 0; tries < 40 && !menu_seen && keyboard_error.empty(); ++tries) {
            std::size_t before;
            {
                std::lock_guard<std::mutex> g(lock);
                before = saved.size();
            }
            key(XK_F12, true);
            key(XK_F12, false);
            for (int i = 0; i < 100; ++i, pause_ms(50)) {
                std::lock_guard<std::mutex> g(lock);
                if (saved.size() > before) break;
            }
            std::string file;
            {
                std::lock_guard<std::mutex> g(lock);
                if (saved.size() > before) file = saved.back();
            }
            Picture window;
            if (!file.empty() && read_png(file, window)) menu_seen = shows_menu(window);
            if (!menu_seen) pause_ms(250);
        }
        key(XK_Escape, true);
        key(XK_Escape, false);
    });
    Result r = spawn({QM_SIM, "play", "--record", "rec.scn", "--trace", "live.jsonl"},
                     {"-WAYLAND_DISPLAY", "SDL_VIDEODRIVER=x11", "DISPLAY=" + display_, "TMPDIR=" + work.path() + "/tmp"},
                     work.path(), [&](const std::string& line) {
                         const std::string said = "saved the window's picture to ";
                         if (line.rfind(said, 0) == 0) {
                             std::lock_guard<std::mutex> g(lock);
                             saved.push_back(line.substr(said.size()));
                         }
                         return std::string();
                     });
    keyboard.join();
    ASSERT_EQ(keyboard_error, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(menu_seen) << r.out;
    // Each F12 a new file, none written over.
    ASSERT_FALSE(saved.empty());
    for (std::size_t i = 0; i < saved.size(); ++i) {
        EXPECT_EQ(saved[i], (fs::path(work.path()) / ("quillomaret-play-" + std::to_string(i + 1) + ".png")).string());
        EXPECT_TRUE(fs::exists(saved[i]));
    }
    EXPECT_TRUE(fs::is_empty(work.path() + "/tmp")) << "the temporary stick is removed at exit";
    // What the person did, at the virtual times the handheld took it as wall time ran,
    // replays to the same trace.
    Result replay = spawn({QM_SIM, "run", "rec.scn", "--trace", "replay.jsonl"}, {}, work.path());
    ASSERT_EQ(replay.status, 0) << replay.err;
    const std::string live = slurp(work.path() + "/live.jsonl");
    EXPECT_NE(live.find("\"event\":\"shot\",\"file\":\"quillomaret-play-1.png\""), std::string::npos);
    EXPECT_TRUE(live == slurp(work.path() + "/replay.jsonl")) << "the live run's trace and its replay's differ";
}

// Pause, frame by frame and fast-forward, live: the title says where the paused window stands
// and each F is one display frame on from there; nothing happens on the handheld while it is
// paused (two F12 a while apart are shots of one time); the window prints its keys and where
// its outputs went; and the run replays to the same trace, whatever its pace was.
TEST_F(PlayWindow, PauseFramesAndFastForwardChangeOnlyThePace) {
    const std::string title = "QUILLOMARET - ms0:/ISO/alpha.iso - UMD mode 0 (Normal UMD)";
    const std::string paused_at = title + " - paused at ";
    std::mutex lock;
    std::size_t saved = 0;
    std::string keyboard_error, paused_title, stepped_title, fast_title;
    sim::Time paused = 0;
    std::thread keyboard([&] {
        Keyboard keys(display_, title);
        if (!keys.error.empty()) return void(keyboard_error = keys.error);
        auto press = [&](KeySym k) {
            keys.key(k, true);
            keys.key(k, false);
        };
        auto picture = [&] {
            std::size_t before;
            {
                std::lock_guard<std::mutex> g(lock);
                before = saved;
            }
            press(XK_F12);
            for (int i = 0; i < 1200; ++i, pause_ms(50)) {
                std::lock_guard<std::mutex> g(lock);
                if (saved > before) break;
            }
        };
        auto starts = [](const std::string& text) { return [text](const std::string& t) { return t.rfind(text, 0) == 0; }; };
        pause_ms(300); // the game runs
        press(XK_p);
        paused_title = keys.title_when(starts(paused_at));
        if (!paused_title.empty()) {
            paused = time_of(paused_title.substr(paused_at.size()));
            picture();
            pause_ms(300);
            picture();
            for (int i = 0; i < 10; ++i) press(XK_f);
            const sim::Time stepped = sim::Kernel::next_vblank_after(paused) + 9 * sim::kVblankPeriod;
            stepped_title = keys.title_when([&](const std::string& t) { return t == paused_at + sim::scenario_time_text(stepped); });
        }
        press(XK_p);
        keys.title_when([&](const std::string& t) { return t == title; });
        keys.key(XK_Tab, true);
        fast_title = keys.title_when([&](const std::string& t) { return t == title + " - fast-forward"; });
        pause_ms(300);
        keys.key(XK_Tab, false);
        keys.title_when([&](const std::string& t) { return t == title; });
        press(XK_Escape);
    });
    Result r = spawn({QM_SIM, "play", "--record", "rec.scn", "--trace", "live.jsonl"}, x_env(), work.path(),
                     [&](const std::string& line) {
                         if (line.rfind("saved the window's picture to ", 0) == 0) {
                             std::lock_guard<std::mutex> g(lock);
                             ++saved;
                         }
                         return std::string();
                     });
    keyboard.join();
    ASSERT_EQ(keyboard_error, "");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(paused_title, "") << "P never paused the window";
    EXPECT_NE(stepped_title, "") << "ten frames on from " << paused << " us, the title never said so";
    EXPECT_NE(fast_title, "") << "Tab never fast-forwarded";

    EXPECT_EQ(r.out.rfind("keys:\n  Up          UP\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n  Tab         fast-forward while held"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nrecorded the run to rec.scn, to "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" of virtual time (replay: quillomaret-sim run rec.scn)\nwrote the run's trace to live.jsonl\n"),
              std::string::npos)
        << r.out;
    const std::string recording = slurp(work.path() + "/rec.scn");
    auto shot_time = [&](const std::string& file) {
        const std::size_t at = recording.find(" shot " + file + "\n");
        if (at == std::string::npos) return std::string("none");
        const std::size_t line = recording.rfind("\nat ", at);
        return recording.substr(line + 4, at - line - 4);
    };
    EXPECT_NE(shot_time("quillomaret-play-1.png"), "none") << recording;
    EXPECT_EQ(shot_time("quillomaret-play-1.png"), shot_time("quillomaret-play-2.png"))
        << "the handheld ran on while paused\n" << recording;
    EXPECT_GE(time_of(shot_time("quillomaret-play-1.png")), paused);

    Result replay = spawn({QM_SIM, "run", "rec.scn", "--trace", "replay.jsonl"}, {}, work.path());
    ASSERT_EQ(replay.status, 0) << replay.err;
    EXPECT_TRUE(slurp(work.path() + "/live.jsonl") == slurp(work.path() + "/replay.jsonl"))
        << "the live run's trace and its replay's differ";
}

} // namespace

namespace {

// A person's keys, recorded by a scripted run, replay to the run it was: the same trace and the
// same shots from `run`, on the scenario's stick and on the user's own (which holds what the
// scenario's lines set up), with which the recording says to replay. The keys go to the window while it waits at a shot, so each lands
// in the frame after it.
TEST_F(PlayWindow, KeysRecordedReplayToTheSameTraceAndShots) {
    std::ofstream(work.path() + "/s.scn") << "file ms0:/ISO/alpha.iso label ALPHA\nfile ms0:/ISO/bravo.iso label BRAVO\n"
                                             "mount ms0:/ISO/alpha.iso\n"
                                             "at 1s shot 1.png\nat 2s shot 2.png\nat 2500ms shot 3.png\n"
                                             "at 3s shot 4.png\nat 3500ms shot 5.png\nat 4s shot 6.png\n"
                                             "at 7s shot 7.png\nend 7s\n";
    // What the keys do at each shot: the hotkey down, up, then Right and Z (CIRCLE) pressed,
    // each down and up in frames of their own as a person's are; F12 once.
    const std::map<std::string, std::vector<std::pair<KeySym, bool>>> keys = {
        {"1.png", {{XK_q, true}, {XK_w, true}, {XK_n, true}}},
        {"2.png", {{XK_q, false}, {XK_w, false}, {XK_n, false}}},
        {"3.png", {{XK_Right, true}, {XK_F12, true}, {XK_F12, false}}},
        {"4.png", {{XK_Right, false}}},
        {"5.png", {{XK_z, true}}},
        {"6.png", {{XK_z, false}}},
    };
    fs::create_directories(work.path() + "/mine/ISO");
    Result made = spawn({QM_SIM, "run", "s.scn", "--stick", "made"}, {}, work.path());
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char* name : {"alpha.iso", "bravo.iso"})
        fs::copy_file(work.path() + "/made/ISO/" + name, work.path() + "/mine/ISO/" + name);

    for (const bool own_stick : {false, true}) {
        const std::string title = "QUILLOMARET - ms0:/ISO/alpha.iso - UMD mode 0 (Normal UMD)";
        std::vector<std::string> args = {QM_SIM, "play", "s.scn", "--scale", "1", "--frames", "450", "--capture", "cap",
                                         "--step-shots", "--record", "rec.scn", "--trace", "live.jsonl"};
        if (own_stick) args.insert(args.end(), {"--stick", "mine"});
        std::string keyboard_error;
        std::unique_ptr<Keyboard> keyboard;
        Result r = spawn(args, x_env(), work.path(), [&](const std::string& line) {
            const std::size_t colon = line.find(':');
            if (line.rfind("shot ", 0) != 0 || colon == std::string::npos) return std::string();
            const auto at = keys.find(line.substr(5, colon - 5));
            if (at != keys.end()) {
                if (!keyboard) keyboard = std::make_unique<Keyboard>(display_, title);
                keyboard_error = keyboard->error;
                for (auto [sym, press] : at->second) keyboard->key(sym, press);
            }
            return std::string("\n");
        });
        keyboard.reset();
        const char* what = own_stick ? "the user's stick" : "the scenario's stick";
        ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
        ASSERT_EQ(keyboard_error, "");
        const std::string recording = slurp(work.path() + "/rec.scn");
        EXPECT_NE(recording.find(" hold L R NOTE\n"), std::string::npos) << recording;
        EXPECT_NE(recording.find(" shot quillomaret-play-1.png\n"), std::string::npos) << recording;
        const std::string replay_line = own_stick ? "--stick: quillomaret-sim run --stick " + work.path() + "/mine rec.scn\n"
                                                  : "# Replay: quillomaret-sim run rec.scn\n";
        EXPECT_NE(recording.find(replay_line), std::string::npos) << recording;
        const std::string told = std::string(" of virtual time (replay: quillomaret-sim run") +
                                 (own_stick ? " --stick " + work.path() + "/mine" : "") +
                                 " rec.scn)\nwrote the run's trace to live.jsonl\n";
        EXPECT_NE(r.out.find("\nrecorded the run to rec.scn, to "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(told), std::string::npos) << r.out;
        EXPECT_NE(recording.find("\nfile ms0:/ISO/alpha.iso label ALPHA\n"), std::string::npos) << what;

        fs::remove_all(work.path() + "/ref");
        std::vector<std::string> replay = {QM_SIM, "run", "rec.scn", "--trace", "replay.jsonl", "--shots", "ref"};
        if (own_stick) replay.insert(replay.end(), {"--stick", "mine"});
        Result again = spawn(replay, {}, work.path());
        ASSERT_EQ(again.status, 0) << what << "\n" << again.err;
        const std::string live = slurp(work.path() + "/live.jsonl");
        EXPECT_NE(live.find("\"mounted\":\"ms0:/ISO/BRAVO.ISO\""), std::string::npos) << what << ": the keys swapped the disc";
        EXPECT_TRUE(live == slurp(work.path() + "/replay.jsonl")) << what << ": the replay's trace differs from the run's";
        for (int n = 1; n <= 7; ++n) {
            Picture captured, replayed;
            const std::string file = std::to_string(n) + ".png";
            ASSERT_TRUE(read_png(work.path() + "/cap/" + file, captured)) << file;
            ASSERT_TRUE(read_png(work.path() + "/ref/" + file, replayed)) << file;
            EXPECT_TRUE(captured.pixels == replayed.pixels) << what << ": " << file;
        }
        EXPECT_TRUE(fs::exists(work.path() + "/ref/quillomaret-play-1.png"));
        fs::remove(work.path() + "/quillomaret-play-1.png");
    }

    // A recording that cannot be made fails the run before it starts, and leaves nothing.
    Result r = spawn({QM_SIM, "play", "s.scn", "--frames", "10", "--trace", "t.jsonl", "--record", "no/such/rec.scn"},
                     x_env(), work.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no/such/rec.scn: No such file or directory"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(work.path() + "/t.jsonl"));
    // A run that never starts loses no file the recording would have replaced (an older
    // recording).
    const std::string older = slurp(work.path() + "/rec.scn");
    std::ofstream(work.path() + "/taken") << "a file\n";
    r = spawn({QM_SIM, "play", "s.scn", "--frames", "10", "--capture", "taken/cap", "--record", "rec.scn"}, x_env(),
              work.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(slurp(work.path() + "/rec.scn"), older);
    // Both are written beside their names and take them at the end: nothing is left beside.
    for (const auto& e : fs::directory_iterator(work.path()))
        EXPECT_EQ(e.path().filename().string().find(".partial-"), std::string::npos) << e.path();
}

} // namespace
