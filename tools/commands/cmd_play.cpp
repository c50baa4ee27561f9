// quillomaret-sim play: the simulated handheld in a window, live. The plug-in and the game run
// with virtual time following wall time; the keyboard is the handheld's buttons. A scripted
// mode runs a number of display frames of the scenario's timeline as fast as it can and
// writes what the window showed at each of its shots.
//
// Touches the host: the window (SDL2), the current directory (F12's pictures), the capture
// directory, the recording and the trace it is given; the memory stick is a temporary folder
// removed at exit, or the user's folder, which is only read.
#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tools/cli/cli.h"
#include "tools/commands/commands.h"
#include "tools/play/play.h"
#include "tools/runs/scenario_file.h"

#ifdef QM_SANITIZE
// The display's client libraries keep what they allocate for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libX11.so\nleak:libxcb.so\nleak:libSDL2\nleak:libdbus-1.so\n";
}
#endif

namespace {

namespace fs = std::filesystem;

// The video drivers that reach a display server the environment names, X first; empty when
// it names none. Whoever sets SDL_VIDEODRIVER chooses for themselves (an offscreen driver
// needs no server).
std::vector<std::string> display_drivers() {
    if (const char* chosen = std::getenv("SDL_VIDEODRIVER"); chosen && *chosen) return {chosen};
    std::vector<std::string> drivers;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (x && *x) drivers.push_back("x11");
    if (wayland && *wayland) drivers.push_back("wayland");
    return drivers;
}

// Starts SDL's video on the first driver that reaches its server: "" or why none did. Left to
// itself SDL would fall back to drivers with no window a person can see.
std::string start_video(const std::vector<std::string>& drivers) {
    std::string why;
    for (const std::string& d : drivers) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, d.c_str());
        if (SDL_Init(SDL_INIT_VIDEO) == 0) return "";
        why += (why.empty() ? "" : "; ") + d + ": " + SDL_GetError();
        SDL_Quit();
    }
    return why;
}

int no_display(const cli::Command& command, const std::string& why) {
    return command.failed("no display: " + why +
                          ", so no window can open.\n"
                          "The scripted demo needs none: run 'make demo' or 'quillomaret-sim demo', which\n"
                          "write the demo's pictures and trace into demo-out/.");
}

// The window and what it shows: the session's picture, scaled, on the window's surface.
class Window {
public:
    Window(SDL_Window* w, int scale) : window_(w), scale_(scale) {}
    ~Window() { SDL_DestroyWindow(window_); }

    // Shows a 480 x 272 picture; false (with SDL's reason) when the window cannot be drawn.
    bool show(const std::vector<std::uint32_t>& picture, std::string& error) {
        shown_ = play::scaled(picture, scale_);
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (!surface) return (error = SDL_GetError(), false);
        // A window manager may give the window another size than asked for: what does not fit
        // is left out.
        const int width = sim::kScreenWidth * scale_;
        const int w = std::min(width, surface->w), h = std::min(sim::kScreenHeight * scale_, surface->h);
        if (SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_RGB888, shown_.data(), width * 4,
                              surface->format->format, surface->pixels, surface->pitch) != 0 ||
            SDL_UpdateWindowSurface(window_) != 0)
            return (error = SDL_GetError(), false);
        return true;
    }
    // Writes what the window shows now as a PNG file.
    bool save(const std::string& file, std::string& error) const {
        return play::write_picture(file, shown_, sim::kScreenWidth * scale_, sim::kScreenHeight * scale_, error);
    }
    void title(const std::string& text) {
        if (text != title_) SDL_SetWindowTitle(window_, (title_ = text).c_str());
    }

private:
    SDL_Window* window_;
    int scale_;
    std::vector<std::uint32_t> shown_;
    std::string title_;
};

struct Run {
    play::Session& session;
    Window& window;
    std::optional<long> frames;
    std::optional<std::string> capture;
    bool step_shots = false;
    std::size_t captured = 0;
    bool quit = false;

    // The window's events: the keyboard's buttons, F12, Escape and closing.
    bool events() {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT) quit = true;
            if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                // A key let go in another window never comes back as a release here.
                for (const play::Key& k : play::kKeys) session.release(k.button);
            }
            if (e.type != SDL_KEYDOWN && e.type != SDL_KEYUP) continue;
            const SDL_Keycode key = e.key.keysym.sym;
            if (e.type == SDL_KEYDOWN && key == SDLK_ESCAPE) quit = true;
            if (e.type == SDL_KEYDOWN && key == SDLK_F12 && !e.key.repeat && !save_picture()) return false;
            if (std::uint32_t b = play::button_of(key)) {
                if (e.type == SDL_KEYDOWN) session.hold(b);
                else session.release(b);
            }
        }
        return true;
    }

    // The window's picture now, and a shot of the run named after it, so that a recording
    // takes the same picture where it replays.
    bool save_picture() {
        std::error_code ec;
        const std::string file = play::free_picture_name(fs::current_path(ec).string());
        std::string error;
        if (!window.save(file, error)) {
            std::fprintf(stderr, "quillomaret-sim play: %s\n", error.c_str());
            return false;
        }
        session.shoot(fs::path(file).filename().string());
        std::printf("saved the window's picture to %s\n", file.c_str());
        std::fflush(stdout);
        return true;
    }

    // Shows each shot that played as the window's picture, and captures it.
    bool shots() {
        for (const play::Shot& shot : session.take_shots()) {
            std::string error;
            if (!window.show(session.rgb(shot.pixels), error)) return fail(error);
            if (!capture || shot.live) continue;
            const fs::path file = fs::path(*capture) / shot.file;
            std::error_code ec;
            fs::create_directories(file.parent_path(), ec);
            if (!window.save(file.string(), error)) return fail(error);
            ++captured;
            std::printf("shot %s: %s\n", shot.file.c_str(), file.string().c_str());
            std::fflush(stdout);
            if (step_shots) {
                std::string line;
                std::getline(std::cin, line);
            }
        }
        return true;
    }

    bool fail(const std::string& error) {
        std::fprintf(stderr, "quillomaret-sim play: %s\n", error.c_str());
        return false;
    }

    bool frame(sim::Time t) {
        session.advance(t);
        if (!shots()) return false;
        std::string error;
        window.title(session.title(t));
        if (!window.show(session.picture(t), error)) return fail(error);
        return true;
    }

    int scripted() {
        for (long f = 1; f <= *frames; ++f) {
            if (!events()) return 1;
            if (quit) {
                std::fprintf(stderr, "quillomaret-sim play: ended after %ld of %ld frames\n", f - 1, *frames);
                return 1;
            }
            if (!frame(static_cast<sim::Time>(f) * sim::kVblankPeriod)) return 1;
        }
        std::printf("%ld frames, to %.3f s of virtual time", *frames,
                    static_cast<double>(*frames) * sim::kVblankPeriod / 1e6);
        if (capture) std::printf("; %zu of the timeline's %zu shots written under %s", captured,
                                 session.shots_in_timeline(), capture->c_str());
        std::printf("\n");
        return 0;
    }

    int live() {
        using clock = std::chrono::steady_clock;
        const clock::time_point start = clock::now();
        sim::Time behind = 0; // wall time the handheld could not keep up with
        while (!quit) {
            if (!events()) return 1;
            const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - start);
            sim::Time t = static_cast<sim::Time>(wall.count()) - behind;
            // A host too slow for the handheld slows its time down rather than letting it
            // race to catch up afterwards.
            if (!session.asleep_at(t) && t > session.now() + 250000) {
                behind += t - session.now() - 250000;
                t = session.now() + 250000;
            }
            if (!frame(t)) return 1;
            SDL_Delay(8);
        }
        return 0;
    }
};

// A file the run writes. It is made before the run starts, under a name of its own beside
// FILE, and takes FILE's name only once the run has ended, so that a file FILE names already
// (the scenario itself, an older recording) is lost neither to a run that never starts nor to
// one that fails half way.
struct Output {
    explicit Output(const std::optional<std::string>& name) : file(name) {}
    ~Output() {
        if (!stream) return;
        std::fclose(stream);
        std::error_code ec;
        fs::remove(partial, ec);
    }
    bool open(std::string& error) {
        if (!file) return true;
        partial = *file + ".partial-XXXXXX";
        const int fd = mkstemp(partial.data());
        if (fd < 0) {
            error = *file + ": " + std::strerror(errno);
            return false;
        }
        // As an ordinary new file, not mkstemp's 0600.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        stream = fdopen(fd, "w");
        if (!stream) {
            error = *file + ": " + std::strerror(errno);
            ::close(fd);
            std::error_code ec;
            fs::remove(partial, ec);
        }
        return stream != nullptr;
    }
    // The run has ended: the file takes its name.
    bool finish(std::string& error) {
        if (!stream) return true;
        const bool written = std::ferror(stream) == 0;
        const bool closed = std::fclose(stream) == 0;
        stream = nullptr;
        std::error_code ec;
        if (written && closed) fs::rename(partial, *file, ec);
        if (!written || !closed || ec) {
            error = *file + ": cannot be written" + (ec ? ": " + ec.message() : std::string(" in full"));
            fs::remove(partial, ec);
            return false;
        }
        return true;
    }

    const std::optional<std::string>& file;
    std::string partial;
    std::FILE* stream = nullptr;
};

// A line of the recording's comment: what the command line gave, with nothing in it that
// would end the comment.
std::string comment_text(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}

// The recording's first lines: when and how it was made, and how it replays.
std::string recording_comment(const play::Options& options, const std::string& module, std::optional<long> frames,
                              sim::Time end, const std::string& file) {
    char when[64] = "";
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&now, &utc)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
    std::string comment = "# Recorded by quillomaret-sim play on " + std::string(when) + ", " +
                          (frames ? std::to_string(*frames) + " frames scripted" : std::string("live")) + ", from " +
                          (options.scenario_file ? comment_text(*options.scenario_file)
                           : options.stick       ? std::string("the stick's own set-up")
                                                 : std::string("the demo's set-up")) +
                          (options.mode ? ", UMD mode " + std::to_string(*options.mode) : std::string()) +
                          (options.format ? ", pixel format " + std::to_string(*options.format) : std::string()) +
                          ", to " + sim::scenario_time_text(end) + " of virtual time.\n";
    std::error_code ec;
    if (options.stick)
        comment += "# The stick is the folder play was given, which no line here names: replay with the same\n"
                   "# --stick: quillomaret-sim run --stick " + comment_text(fs::absolute(*options.stick, ec).string()) +
                   comment_text(module) + " " + comment_text(file) + "\n";
    else
        comment += "# Replay: quillomaret-sim run" + comment_text(module) + " " + comment_text(file) + "\n";
    return comment;
}

} // namespace

int cmd_play(int argc, char** argv) {
    cli::Command command(
        "quillomaret-sim play",
        "Opens a window that shows what the simulated handheld's display shows, live, with the plug-in and the "
        "game running and virtual time following wall time. The keyboard is the handheld's buttons. Without "
        "SCENARIO the handheld is set up as the demo's (three disc images in ms0:/ISO/, the first one served, "
        "UMD mode 0): hold Q, W and N together (L + R + NOTE) to open the disc menu. With SCENARIO "
        "(docs/scenario.md) its set-up applies and its timeline plays as well as the keys. The title shows the "
        "image mounted and the UMD mode; while the handheld sleeps (UMD mode 3) the window is darkened until "
        "the wake.\n\n"
        "keys:\n" + play::key_table_text() + "\n"
        "With --record the run is written, when the window closes, as a scenario that 'quillomaret-sim run' "
        "replays to the same trace and the same shots: its set-up, the timeline that played, and each key going "
        "down and up (and each F12) at the virtual time the handheld took it. The options --frames, --capture and "
        "--step-shots script the window, for tests. Without a display (no X or Wayland server) no window can "
        "open: 'make demo' or 'quillomaret-sim demo' runs the scripted demo and writes its pictures instead.");
    CLI::App& app = command.app();
    play::Options options;
    long scale = 2;
    std::optional<long> frames;
    ScenarioOverrides overrides;
    ModuleOptions module;
    std::optional<std::string> capture, record_file, trace_file;
    bool step_shots = false;
    app.add_option("SCENARIO", options.scenario_file, "the scenario file");
    cli::path(app, "--stick", options.stick,
              "a host folder as the memory stick, as it is: it is only read, and the scenario's files are not made "
              "in it; without SCENARIO the first file of DIR/ISO/ is served and DIR/seplugins/game.txt, where there "
              "is one, says which modules boot (default: the scenario's or the demo's stick, made in a temporary "
              "folder and removed at exit)",
              "DIR");
    cli::number(app, "--scale", scale, 1, 8, "the window is 480 x 272 times N (default 2), nearest neighbour");
    overrides.add(command);
    module.add(command);
    cli::number(app, "--frames", frames, 1, 100000000,
                "run N display frames of the timeline as fast as they run, then end");
    cli::path(app, "--capture", capture,
              "write what the window showed at each shot of the timeline, as DIR/FILE (made if missing), and name "
              "each on standard output",
              "DIR");
    app.add_flag("--step-shots", step_shots,
                 "after each shot, wait for a line on standard input before going on, so that another program can "
                 "look at the window meanwhile");
    cli::path(app, "--record", record_file,
              "when the window closes, write the run as a scenario to FILE: the set-up, the timeline that played, "
              "and the keys and F12 at their virtual times; 'quillomaret-sim run FILE' replays it");
    cli::path(app, "--trace", trace_file, "write the run's trace (JSON Lines, docs/trace.md) to FILE");
    command.failure("the scenario cannot be read or holds a mistake, there is no display, the run could not be "
                    "made, or a picture, the recording or the trace could not be written");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;
    if (step_shots && !capture) return command.usage_error("--step-shots waits at the shots it writes: give --capture DIR");
    if (capture && !options.scenario_file)
        return command.usage_error("--capture writes the timeline's shots: give the SCENARIO that has them");
    if (record_file && trace_file && fs::absolute(*record_file).lexically_normal() == fs::absolute(*trace_file).lexically_normal())
        return command.usage_error("--record and --trace name the same file");
    if (std::optional<int> status = module.absent("play")) return *status;
    options.mode = overrides.mode;
    options.format = overrides.format;
    options.module_file = module.module_file.value_or("");
    options.image_file = module.prx_file.value_or("");

    play::Session session;
    std::string error;
    play::Session::Status set_up = session.set_up(options, error);
    const std::vector<std::string> drivers = display_drivers();
    if (set_up == play::Session::Status::ok && drivers.empty())
        return no_display(command, "neither DISPLAY nor WAYLAND_DISPLAY is set");
    // The recording and the trace are made before the run, so that a file that cannot be
    // written is told before anything is played into it; a run that never starts takes them
    // away again.
    Output record(record_file), trace(trace_file);
    if (set_up == play::Session::Status::ok && (!record.open(error) || !trace.open(error))) return command.failed(error);
    session.trace_to(trace.stream);
    if (set_up == play::Session::Status::ok) set_up = session.boot(error);
    switch (set_up) {
    case play::Session::Status::bad_scenario:
        return scenario_refused(command, options.scenario_file.value_or(""), error);
    case play::Session::Status::failed:
        return command.failed(error);
    case play::Session::Status::ok: break;
    }
    for (const std::string& p : session.run().list_problems()) std::fprintf(stderr, "%s\n", p.c_str());
    // Sound is not simulated: only the video.
    if (std::string why = start_video(drivers); !why.empty())
        return no_display(command, "none could be reached (" + why + ")");
    // On X the window's picture goes to the server as it is (shared memory), not through a GPU
    // renderer: exact pixels, and no GL driver to load.
    if (std::string(SDL_GetCurrentVideoDriver()) == "x11") SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (capture) {
        std::error_code ec;
        fs::create_directories(*capture, ec);
        if (!fs::is_directory(*capture, ec)) {
            SDL_Quit();
            return command.failed(*capture + ": cannot make the capture directory");
        }
    }

    int status = 0;
    {
        SDL_Window* w = SDL_CreateWindow(session.title(0).c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                         static_cast<int>(sim::kScreenWidth * scale),
                                         static_cast<int>(sim::kScreenHeight * scale), 0);
        if (!w) {
            const int failed = command.failed(std::string("cannot open a window: ") + SDL_GetError());
            SDL_Quit();
            return failed;
        }
        Window window(w, static_cast<int>(scale));
        Run run{session, window, frames, capture, step_shots};
        status = frames ? run.scripted() : run.live();
    }
    SDL_Quit();
    // The window is closed: the run ends where it left it, and the trace and the recording
    // with it, after a failure too.
    const sim::Time end = session.finish();
    if (record.stream) {
        const std::string text = session.recording(recording_comment(options, module.arguments(), frames, end, *record_file));
        std::fwrite(text.data(), 1, text.size(), record.stream);
    }
    for (Output* out : {&record, &trace})
        if (!out->finish(error)) status = command.failed(error);
    return status;
}
