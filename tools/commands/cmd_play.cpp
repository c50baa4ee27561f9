// quillomaret-sim play: the simulated handheld in a window, live. The plug-in and the game run
// with virtual time following wall time at the pace the window's keys set (paused, a frame at a
// time, fast-forward); the keyboard is the handheld's buttons. A scripted mode runs a number of
// display frames of the scenario's timeline as fast as it can and writes what the window showed
// at each of its shots. The command line is play_command_line.cpp's, which a build without the
// window shares.
//
// Touches the host: the window (SDL2), the current directory (F12's pictures), the capture
// directory, the recording and the trace it is given; the memory stick is a temporary folder
// removed at exit, or the user's folder, which a scenario's stick is made in when it is new or
// empty and which is otherwise only read.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tools/cli/cli.h"
#include "tools/commands/commands.h"
#include "tools/commands/play_command_line.h"
#include "tools/play/keys.h"
#include "tools/play/play.h"
#include "tools/runs/outputs.h"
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

// How far the handheld may lag behind the window before the window's time waits for it.
constexpr sim::Time kLead = 250000;

struct Run {
    Run(play::Session& s, Window& w, std::optional<long> scripted_frames, std::optional<std::string> capture_dir,
        bool step, const std::vector<outputs::Named>& run_outputs)
        : session(s), window(w), frames(scripted_frames), capture(std::move(capture_dir)), step_shots(step),
          written(run_outputs) {}

    play::Session& session;
    Window& window;
    std::optional<long> frames;
    std::optional<std::string> capture;
    bool step_shots = false;
    // The run's outputs, which F12 never takes the name of.
    const std::vector<outputs::Named>& written;
    std::size_t captured = 0;
    bool quit = false;
    play::Pace pace;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    // Wall time since the window opened, in microseconds.
    std::uint64_t wall() const {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    }

    // The window's events: the keyboard's buttons, the window's own keys and closing.
    bool events() {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT) quit = true;
            if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                // A key let go in another window never comes back as a release here.
                for (const play::Key& k : play::kKeys) session.release(k.button);
                if (pace.fast()) pace.fast_forward(wall(), false);
            }
            if (e.type != SDL_KEYDOWN && e.type != SDL_KEYUP) continue;
            const std::string_view key = SDL_GetKeyName(e.key.keysym.sym);
            if (std::uint32_t b = play::button_of(key)) {
                if (e.type == SDL_KEYDOWN) session.hold(b);
                else session.release(b);
            }
            const play::WindowKey* action = play::window_key(key);
            if (!action) continue;
            const bool down = e.type == SDL_KEYDOWN, first = down && !e.key.repeat;
            switch (action->action) {
            case play::WindowAction::quit: quit |= down; break;
            case play::WindowAction::save_picture:
                if (first && !save_picture()) return false;
                break;
            // A scripted window's frames are the script's: the pace is not the keyboard's.
            case play::WindowAction::pause:
                if (first && !frames) pace.pause(wall());
                break;
            case play::WindowAction::step:
                if (down && !frames) pace.step(wall());
                break;
            case play::WindowAction::fast_forward:
                if (!frames && pace.fast() != down) pace.fast_forward(wall(), down);
                break;
            }
        }
        return true;
    }

    // The window's picture now, and a shot of the run named after it, so that a recording
    // takes the same picture where it replays.
    bool save_picture() {
        std::error_code ec;
        std::vector<std::string> taken;
        for (const outputs::Named& out : written)
            if (out.file) taken.push_back(*out.file);
        const std::string file = play::free_picture_name(fs::current_path(ec).string(), taken);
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
        // Paused, the title says where, so that each frame on can be seen to be one.
        window.title(session.title(t) + (pace.paused() ? " - paused at " + sim::scenario_time_text(t)
                                         : pace.fast() ? " - fast-forward"
                                                       : ""));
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
        std::printf("keys:\n%s", play::key_table_text().c_str());
        std::fflush(stdout);
        while (!quit) {
            if (!events()) return 1;
            const std::uint64_t now = wall();
            sim::Time t = pace.at(now);
            // A host too slow for the handheld slows its time down rather than letting it
            // race to catch up afterwards.
            if (!session.asleep_at(t) && t > session.now() + kLead) {
                pace.hold_back(now, session.now() + kLead);
                t = pace.at(now);
            }
            if (!frame(t)) return 1;
            SDL_Delay(8);
        }
        return 0;
    }
};

// A line of the recording's comment: what the command line gave, with nothing in it that
// would end the comment.
std::string comment_text(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}

// The command that replays the recording: with the same module, on the same folder after
// --stick.
std::string replay_command(const PlayCommandLine& line) {
    std::error_code ec;
    const std::optional<std::string>& stick = line.options.stick;
    return comment_text("quillomaret-sim run" + (stick ? " --stick " + fs::absolute(*stick, ec).string() : std::string()) +
                        line.module.arguments() + " " + line.record_file.value_or(""));
}

// The recording's first lines: when and how it was made, and how it replays.
std::string recording_comment(const PlayCommandLine& line, sim::Time end) {
    const play::Options& options = line.options;
    char when[64] = "";
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&now, &utc)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
    std::string comment = "# Recorded by quillomaret-sim play on " + std::string(when) + ", " +
                          (line.frames ? std::to_string(*line.frames) + " frames scripted" : std::string("live")) +
                          ", from " +
                          (options.scenario_file ? comment_text(*options.scenario_file)
                           : options.stick       ? std::string("the stick's own set-up")
                                                 : std::string("the demo's set-up")) +
                          (options.mode ? ", UMD mode " + std::to_string(*options.mode) : std::string()) +
                          (options.format ? ", pixel format " + std::to_string(*options.format) : std::string()) +
                          ", to " + sim::scenario_time_text(end) + " of virtual time.\n";
    comment += options.stick ? "# The stick is the folder play was given: replay on the same folder with\n"
                               "# --stick: " + replay_command(line) + "\n"
                             : "# Replay: " + replay_command(line) + "\n";
    return comment;
}

// Besides the command line's files, those of the scenario: what it reads (its module image, the
// pictures its `expect shot` lines compare with) and, with --capture, the pictures of its shots.
// Every file written goes into `written`.
std::optional<int> scenario_outputs_clash(const PlayCommandLine& line, const sim::Scenario& scenario,
                                          std::vector<outputs::Named>& written) {
    written = line.files_written();
    std::vector<outputs::Named> read = line.files_read();
    const std::string name = line.options.scenario_file.value_or("the demo");
    if (scenario.prx) read.push_back({name + ":" + std::to_string(scenario.module_line) + "'s prx", scenario.prx});
    auto expected = [&](const sim::ScenarioExpect& x) {
        if (x.kind == sim::ScenarioExpectKind::shot)
            read.push_back({name + ":" + std::to_string(x.line) + "'s expect shot", x.text});
    };
    std::vector<std::string> captured;
    for (const sim::ScenarioEvent& e : scenario.timeline) {
        if (e.kind == sim::ScenarioEventKind::expect) expected(e.expect);
        // A shot taken twice is written twice, as `run --shots` writes it.
        if (line.capture && e.kind == sim::ScenarioEventKind::shot &&
            std::find(captured.begin(), captured.end(), e.text) == captured.end()) {
            captured.push_back(e.text);
            written.push_back({"--capture's shot " + e.text, (fs::path(*line.capture) / e.text).string()});
        }
    }
    for (const sim::ScenarioExpect& x : scenario.expects) expected(x);
    return outputs_clash(line, written, read);
}

} // namespace

int cmd_play(int argc, char** argv) {
    PlayCommandLine line;
    if (std::optional<int> status = line.parse(argc, argv)) return *status;
    const cli::Command& command = line.command;
    const play::Options& options = line.options;
    const std::optional<long>& frames = line.frames;
    const std::optional<std::string>& capture = line.capture;
    const std::optional<std::string>& record_file = line.record_file;
    const std::optional<std::string>& trace_file = line.trace_file;

    play::Session session;
    std::string error;
    play::Session::Status set_up = session.set_up(options, error);
    std::vector<outputs::Named> written;
    if (set_up == play::Session::Status::ok) {
        if (std::optional<int> status = scenario_outputs_clash(line, session.scenario(), written)) return *status;
    }
    const std::vector<std::string> drivers = display_drivers();
    if (set_up == play::Session::Status::ok && drivers.empty())
        return no_display(command, "neither DISPLAY nor WAYLAND_DISPLAY is set");
    // The recording and the trace are made before the run, so that a file that cannot be
    // written is told before anything is played into it; a run that never starts takes them
    // away again.
    sim::OutputFile record, trace;
    sim::OutputFolder capture_folder;
    if (set_up == play::Session::Status::ok &&
        (!outputs::open(command, record, record_file) || !outputs::open(command, trace, trace_file) ||
         (capture && !outputs::hold_folder(command, capture_folder, *capture))))
        return cli::kFailed;
    session.trace_to(trace.stream());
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

    int status = 0;
    {
        SDL_Window* w = SDL_CreateWindow(session.title(0).c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                         static_cast<int>(sim::kScreenWidth * line.scale),
                                         static_cast<int>(sim::kScreenHeight * line.scale), 0);
        if (!w) {
            const int failed = command.failed(std::string("cannot open a window: ") + SDL_GetError());
            SDL_Quit();
            return failed;
        }
        Window window(w, static_cast<int>(line.scale));
        Run run(session, window, frames, capture, line.step_shots, written);
        status = frames ? run.scripted() : run.live();
    }
    SDL_Quit();
    // The window is closed: the run ends where it left it, and the trace and the recording
    // with it, after a failure too.
    const sim::Time end = session.finish();
    if (record.is_open()) {
        const std::string text = session.recording(recording_comment(line, end));
        std::fwrite(text.data(), 1, text.size(), record.stream());
    }
    bool finished = true;
    for (sim::OutputFile* out : {&record, &trace})
        if (!outputs::commit(command, *out)) finished = false, status = cli::kFailed;
    if (finished && record_file)
        std::printf("recorded the run to %s, to %s of virtual time (replay: %s)\n", record_file->c_str(),
                    sim::scenario_time_text(end).c_str(), replay_command(line).c_str());
    if (finished && trace_file) std::printf("wrote the run's trace to %s\n", trace_file->c_str());
    return status;
}
