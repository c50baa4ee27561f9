#include "tools/play/play.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "sim/devices/extension.h"
#include "sim/devices/memstick.h"
#include "sim/devices/picture.h"
#include "sim/kernel/kernel.h"
#include "tools/play/keys.h"

extern const char kDemoScenario[];

namespace play {

namespace {

// A live run has no end of its own: the window ends it.
constexpr sim::Time kNoEnd = std::numeric_limits<sim::Time>::max() / 4;

// While the handheld sleeps the window keeps its last picture at a quarter of its brightness,
// so that a sleeping handheld does not look like one that hangs.
std::uint32_t darkened(std::uint32_t rgb) { return (rgb >> 2) & 0x3F3F3F; }

// The first regular file of ms0:/ISO/ on a stick, in the order the stick lists it.
std::optional<std::string> first_image(const std::string& folder) {
    sim::MemoryStick stick(folder);
    int fd = stick.dopen("ms0:/ISO/");
    if (fd < 0) return std::nullopt;
    std::optional<std::string> found;
    SceIoDirent entry{};
    while (!found && stick.dread(fd, &entry) > 0)
        if (entry.d_stat.st_mode & sim::kModeFile) found = std::string("ms0:/ISO/") + entry.d_name;
    stick.dclose(fd);
    return found;
}

} // namespace

Session::Session() = default;

Session::~Session() = default;

Session::Status Session::set_up(const Options& options, std::string& error) {
    std::string name;
    if (options.scenario_file) {
        name = *options.scenario_file;
        if (!sim::load_scenario(name, scenario_, error)) return Status::bad_scenario;
    } else {
        name = "demo/demo.scn";
        if (!sim::parse_scenario(kDemoScenario, name, scenario_, error)) return Status::failed;
        // The demo's set-up only: the keyboard plays the buttons.
        scenario_.timeline.clear();
    }
    if (options.mode) sim::set_extension_mode(scenario_.config.data(), *options.mode);
    if (options.format) scenario_.format = *options.format;

    sim::RunOptions run_options;
    run_options.name = name;
    if (!options.module_file.empty()) run_options.module_file = options.module_file;
    run_options.image_file = options.image_file;
    // A module named on the command line boots in place of a stick's plug-in list.
    run_options.plugin_list = options.module_file.empty() && options.image_file.empty();
    // With a scenario the user's folder keeps the scenario's stick, as a run keeps it; it is
    // made or taken at the boot (set_up touches nothing), but one that holds a stick already is
    // held to the scenario's lines now, so that a line it does not hold is told before a window
    // is asked for.
    kept_stick_ = options.scenario_file ? options.stick : std::nullopt;
    if (kept_stick_ && sim::holds_a_stick(*kept_stick_)) {
        sim::MemoryStick stick(*kept_stick_);
        if (std::string e = sim::lay_out_stick(stick, scenario_, name, true); !e.empty()) {
            error = e;
            return Status::bad_scenario;
        }
    }
    if (options.stick && !options.scenario_file) {
        std::error_code ec;
        if (!std::filesystem::is_directory(*options.stick, ec)) {
            error = *options.stick + ": not a folder";
            return Status::failed;
        }
        // The user's folder is the stick as it is, in place of the demo's: nothing of the
        // demo's stick is looked for or made on it. What the stick's plug-in list starts
        // boots, as on the handheld; the demo's module only where the stick has no list.
        scenario_.files.clear();
        scenario_.dirs.clear();
        scenario_.links.clear();
        scenario_.ini.reset();
        scenario_.module_line = 0;
        scenario_.mount = first_image(*options.stick);
        if (!scenario_.mount) {
            error = *options.stick + ": no file in ISO/ to serve as the disc (give a scenario "
                                     "with a `mount` line for another one)";
            return Status::failed;
        }
        scenario_.path.reset();
        run_options.stick_folder = *options.stick;
        run_options.stick_as_it_is = true;
    }
    scenario_.end = kNoEnd;
    run_options_ = run_options;
    return Status::ok;
}

Session::Status Session::boot(std::string& error) {
    // Made in a new or empty folder; one that holds something must hold what the scenario sets
    // up, each line that it does not hold so refused at its line.
    if (kept_stick_)
        if (std::string e = sim::keep_stick_in(run_options_, *kept_stick_); !e.empty()) {
            error = e;
            return Status::failed;
        }
    run_ = std::make_unique<sim::ScenarioRun>(scenario_, run_options_);
    switch (run_->boot(error)) {
    case sim::ScenarioRun::Status::bad_scenario: return Status::bad_scenario;
    case sim::ScenarioRun::Status::failed: return Status::failed;
    case sim::ScenarioRun::Status::ok: break;
    }
    // An hour of play would keep millions of trace lines in memory; the trace is only
    // written out.
    run_->handheld().trace().set_keep_lines(false);
    sim::Devices& d = run_->devices();
    d.on_shot = [this, &d](const std::string& file) {
        const bool live = std::none_of(scenario_.timeline.begin(), scenario_.timeline.end(), [&](const sim::ScenarioEvent& e) {
            return e.kind == sim::ScenarioEventKind::shot && e.text == file;
        });
        shots_.push_back({file, run_->handheld().kernel().now(), d.display.shown(), live});
    };
    d.on_sleep = [this, &d](sim::Time asleep, sim::Time wake) {
        sleeps_.push_back({asleep, wake, rgb(d.display.shown())});
    };
    return Status::ok;
}

void Session::advance(sim::Time t) {
    if (t > now()) run_->handheld().run_until(t);
}

sim::Time Session::now() { return run_->handheld().kernel().now(); }

sim::Time Session::live_time() { return (now() / 1000 + 1) * 1000; }

void Session::live_event(sim::ScenarioEvent event) {
    event.time = live_time();
    last_live_ = event.time;
    run_->devices().add_event(event);
}

void Session::hold(std::uint32_t buttons) {
    sim::ScenarioEvent e;
    e.kind = sim::ScenarioEventKind::hold;
    e.buttons = buttons & ~keyboard_;
    keyboard_ |= buttons;
    if (e.buttons) live_event(e);
}

void Session::release(std::uint32_t buttons) {
    sim::ScenarioEvent e;
    e.kind = sim::ScenarioEventKind::release;
    e.buttons = buttons & keyboard_;
    keyboard_ &= ~buttons;
    if (e.buttons) live_event(e);
}

std::string Session::shoot(const std::string& file) {
    sim::ScenarioEvent e;
    e.kind = sim::ScenarioEventKind::shot;
    e.text = file;
    const std::vector<sim::ScenarioEvent>& timeline = run_->scenario().timeline;
    if (std::any_of(timeline.begin(), timeline.end(), [&](const sim::ScenarioEvent& other) {
            return other.kind == sim::ScenarioEventKind::shot && other.text == file;
        })) {
        const std::size_t dot = file.rfind('.');
        e.text = file.substr(0, dot) + "-" + std::to_string(live_time()) + "us" +
                 (dot == std::string::npos ? std::string() : file.substr(dot));
    }
    live_event(e);
    return e.text;
}

sim::Time Session::finish() {
    sim::Time end = std::max(now(), last_live_);
    // A window closed while the handheld slept leaves it at the time it woke, the sleep's last
    // moment: a run that ends there ends asleep, so the run goes on past it, as it did here.
    if (!sleeps_.empty() && sleeps_.back().wake == end) ++end;
    run_->run_to(end);
    return end;
}

std::string Session::recording(const std::string& comment) const {
    sim::Scenario played = run_->scenario();
    // The recording may be read from another folder than the scenario was: the host files it
    // names are named from the root.
    auto rooted = [](std::string& file) {
        if (!file.empty()) file = std::filesystem::absolute(file).string();
    };
    if (played.prx) rooted(*played.prx);
    for (sim::ScenarioEvent& e : played.timeline)
        if (e.kind == sim::ScenarioEventKind::expect && e.expect.kind == sim::ScenarioExpectKind::shot) rooted(e.expect.text);
    for (sim::ScenarioExpect& x : played.expects)
        if (x.kind == sim::ScenarioExpectKind::shot) rooted(x.text);
    return comment + sim::write_scenario(played);
}

std::uint32_t Session::held() { return run_->devices().buttons.held(); }

bool Session::asleep_at(sim::Time t) const {
    return std::any_of(sleeps_.begin(), sleeps_.end(),
                       [t](const Sleep& s) { return s.asleep <= t && t < s.wake; });
}

std::vector<std::uint32_t> Session::rgb(const std::vector<std::uint8_t>& pixels) const {
    const int format = static_cast<int>(scenario_.format);
    const int bytes = sim::pixel_bytes(format);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(sim::kScreenWidth) * sim::kScreenHeight);
    for (int y = 0; y < sim::kScreenHeight; ++y)
        for (int x = 0; x < sim::kScreenWidth; ++x) {
            const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * sim::kBufferWidth + x) * bytes];
            std::uint32_t v = p[0] | p[1] << 8;
            if (bytes == 4) v |= static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
            std::uint8_t c[3];
            sim::pixel_rgb(format, v, c);
            out[static_cast<std::size_t>(y) * sim::kScreenWidth + x] =
                static_cast<std::uint32_t>(c[0]) << 16 | static_cast<std::uint32_t>(c[1]) << 8 | c[2];
        }
    return out;
}

std::vector<std::uint32_t> Session::picture(sim::Time t) {
    for (const Sleep& s : sleeps_)
        if (s.asleep <= t && t < s.wake) {
            std::vector<std::uint32_t> dark = s.last_picture;
            for (std::uint32_t& p : dark) p = darkened(p);
            return dark;
        }
    return rgb(run_->devices().display.shown());
}

std::string Session::title(sim::Time t) {
    sim::Devices& d = run_->devices();
    const int mode = d.extension.mode();
    const char* driver = sim::extension_driver_name(mode);
    std::string title = "QUILLOMARET - ";
    title += d.extension.mounted() ? *d.extension.mounted() : std::string("no disc mounted");
    title += " - UMD mode " + std::to_string(mode);
    if (driver) title += std::string(" (") + driver + ")";
    if (asleep_at(t)) title += " - asleep";
    return title;
}

std::vector<Shot> Session::take_shots() {
    std::vector<Shot> taken;
    taken.swap(shots_);
    return taken;
}

std::size_t Session::shots_in_timeline() const {
    return static_cast<std::size_t>(std::count_if(
        scenario_.timeline.begin(), scenario_.timeline.end(),
        [](const sim::ScenarioEvent& e) { return e.kind == sim::ScenarioEventKind::shot; }));
}

sim::Time Pace::at(std::uint64_t wall) const {
    const std::uint64_t rate = paused_ ? 0 : fast_ ? kFastForward : 1;
    return time_ + (wall - wall_) * rate;
}

void Pace::rebase(std::uint64_t wall) {
    time_ = at(wall);
    wall_ = wall;
}

void Pace::pause(std::uint64_t wall) {
    rebase(wall);
    paused_ = !paused_;
}

void Pace::step(std::uint64_t wall) {
    rebase(wall);
    if (paused_) time_ = sim::Kernel::next_vblank_after(time_);
    paused_ = true;
}

void Pace::fast_forward(std::uint64_t wall, bool held) {
    rebase(wall);
    fast_ = held;
}

void Pace::hold_back(std::uint64_t wall, sim::Time t) {
    wall_ = wall;
    time_ = t;
}

std::vector<std::uint32_t> scaled(const std::vector<std::uint32_t>& picture, int scale) {
    const std::size_t w = static_cast<std::size_t>(sim::kScreenWidth) * scale;
    std::vector<std::uint32_t> out(w * sim::kScreenHeight * scale);
    for (int y = 0; y < sim::kScreenHeight; ++y) {
        const std::uint32_t* from = &picture[static_cast<std::size_t>(y) * sim::kScreenWidth];
        std::uint32_t* row = &out[static_cast<std::size_t>(y) * scale * w];
        for (int x = 0; x < sim::kScreenWidth; ++x)
            for (int i = 0; i < scale; ++i) row[x * scale + i] = from[x];
        for (int i = 1; i < scale; ++i) std::copy(row, row + w, row + i * w);
    }
    return out;
}

bool write_picture(const std::string& file, const std::vector<std::uint32_t>& pixels, int width,
                   int height, std::string& error) {
    std::vector<std::uint8_t> rgb(pixels.size() * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        rgb[i * 3] = static_cast<std::uint8_t>(pixels[i] >> 16);
        rgb[i * 3 + 1] = static_cast<std::uint8_t>(pixels[i] >> 8);
        rgb[i * 3 + 2] = static_cast<std::uint8_t>(pixels[i]);
    }
    return sim::write_png_rgb(file, rgb, width, height, error);
}

std::string free_picture_name(const std::string& dir, const std::vector<std::string>& taken) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> later;
    for (const std::string& file : taken) later.push_back(fs::absolute(file, ec).lexically_normal());
    for (unsigned n = 1;; ++n) {
        fs::path p = fs::path(dir) / ("quillomaret-play-" + std::to_string(n) + ".png");
        if (!fs::exists(p, ec) && !fs::is_symlink(p, ec) &&
            std::find(later.begin(), later.end(), fs::absolute(p, ec).lexically_normal()) == later.end())
            return p.string();
    }
}

} // namespace play
