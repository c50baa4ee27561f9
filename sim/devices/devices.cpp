#include "sim/devices/devices.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "sim/devices/iso9660.h"
#include "sim/devices/picture.h"
#include "sim/files/output.h"
#include "sim/devices/plugin_list.h"

namespace sim {

namespace {

thread_local Devices* g_devices = nullptr;

std::string at_line(const std::string& name, int line, const std::string& what) {
    return name + ":" + std::to_string(line) + ": " + what;
}

// A shot's file name stays under the shots directory: relative, and no ".." in it.
bool safe_relative(const std::string& file) {
    if (file.empty() || file[0] == '/') return false;
    std::size_t i = 0;
    while (i <= file.size()) {
        std::size_t j = file.find('/', i);
        if (j == std::string::npos) j = file.size();
        if (file.compare(i, j - i, "..") == 0 && j - i == 2) return false;
        i = j + 1;
    }
    return true;
}

} // namespace

Devices::Devices(Handheld& handheld, Scenario& scenario, const std::string& stick_root,
                 const RunOptions& options)
    : stick(stick_root), buttons(scenario.disc), display(scenario.display, scenario.format),
      syscon(scenario.clock, scenario.alarm), umd(scenario.disc),
      extension(scenario.config, scenario.mount, scenario.path, stick),
      game(handheld.kernel(), display, extension, scenario.game), handheld_(handheld),
      scenario_(scenario), options_(options), consumed_(scenario.timeline.size(), false) {
    stick.list_in_host_order(options.host_order);
    g_devices = this;
    // Before the boot, whose first lines an expectation of the first window may look for.
    expectations.attach(scenario_, handheld_.trace());
}

Devices::~Devices() {
    if (g_devices == this) g_devices = nullptr;
}

Devices* Devices::current() { return g_devices; }

std::string Devices::set_up_stick() {
    return lay_out_stick(stick, scenario_, options_.name, options_.stick_as_it_is);
}

std::string keep_stick_in(RunOptions& options, const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) return folder + ": cannot make the stick's folder";
    options.stick_as_it_is = holds_a_stick(folder);
    options.stick_folder = folder;
    return {};
}

bool holds_a_stick(const std::string& folder) {
    std::error_code ec;
    // A folder whose listing fails is taken as holding something: it is then only read.
    return std::filesystem::is_directory(folder, ec) && !std::filesystem::is_empty(folder, ec);
}

std::string lay_out_stick(MemoryStick& stick, const Scenario& scenario, const std::string& name, bool as_it_is) {
    // Files, directories and links are made in the order of their lines, so that a mistake is
    // told at the line that makes it.
    struct Step {
        int line;
        int kind; // 0 directory, 1 file, 2 link
        std::size_t index;
    };
    std::vector<Step> steps;
    for (std::size_t i = 0; i < scenario.dirs.size(); ++i) steps.push_back({scenario.dirs[i].line, 0, i});
    for (std::size_t i = 0; i < scenario.files.size(); ++i) steps.push_back({scenario.files[i].line, 1, i});
    for (std::size_t i = 0; i < scenario.links.size(); ++i) steps.push_back({scenario.links[i].line, 2, i});
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.line < b.line; });
    for (const Step& step : steps) {
        std::string e;
        if (step.kind == 0) {
            const std::string& path = scenario.dirs[step.index].path;
            e = as_it_is ? stick.holds_dir(path) : stick.make_dir(path);
        } else if (step.kind == 2) {
            const std::string& path = scenario.links[step.index].path;
            e = as_it_is ? stick.holds_link(path) : stick.make_link(path);
        } else {
            const ScenarioFile& f = scenario.files[step.index];
            std::vector<std::uint8_t> content;
            std::uint64_t size = f.size.value_or(0);
            if (f.label) {
                content = iso9660_image(*f.label, size, e);
                if (content.empty()) return at_line(name, f.line, e);
            }
            e = as_it_is ? stick.holds_file(f.path, content, size) : stick.make_file(f.path, content, size);
        }
        if (!e.empty()) return at_line(name, step.line, e);
    }
    if (scenario.ini) {
        if (!scenario.module)
            return name + ": ini: with module none there is no module directory for " + kIniName;
        std::string dir = scenario.module->substr(0, scenario.module->rfind('/') + 1);
        std::string path = dir + kIniName;
        std::vector<std::uint8_t> content(scenario.ini->begin(), scenario.ini->end());
        if (std::string e = as_it_is ? stick.holds_file(path, content, 0) : stick.make_file(path, content, 0);
            !e.empty())
            return scenario.ini_line ? at_line(name, scenario.ini_line, e) : name + ": ini: " + e;
    }
    stick.set_up_done();
    return {};
}

void Devices::attach() {
    Kernel& k = handheld_.kernel();
    for (const ScenarioFail& f : scenario_.fails)
        k.add_fault({f.operation, static_cast<std::int32_t>(f.value), f.call});
    // Made before the module starts, so that the module counts it among the threads that were
    // there before it; started only once the boot is over (below). Shots are written on this
    // thread (libpng and zlib): it gets room for them.
    timeline_thread_ = k.create_thread("Timeline", kTimelinePriority, 128 * 1024, ThreadKind::System,
                                       [this] { timeline(); });
    handheld_.after_start.push_back([this] { loader_after_start(); });
    handheld_.end_fields.push_back([this](Json& end) {
        end.set("mounted", extension.mounted() ? Json(*extension.mounted()) : Json());
        end.set("path", Json(extension.reported()));
        end.set("alarm", Json::u32(syscon.alarm()));
    });
}

// On the loader's thread once module_start has returned: the game starts, the boot is over and
// the timeline begins; then the loader waits for the scenario's `stop` events and calls
// module_stop at each, as it called module_start.
void Devices::loader_after_start() {
    game.start();
    Kernel& k = handheld_.kernel();
    k.start_thread(timeline_thread_, 0, nullptr);
    // Counted, not held by position: events added live shift the positions (they are never a
    // stop), and a fiber keeps nothing on the heap across its waits.
    for (std::size_t stops = 0;; ++stops) {
        std::size_t seen = 0, i = 0;
        for (; i < scenario_.timeline.size(); ++i)
            if (scenario_.timeline[i].kind == ScenarioEventKind::stop && seen++ == stops) break;
        if (i == scenario_.timeline.size()) break;
        k.sleep_until(scenario_.timeline[i].time);
        // Each module of the boot in the order it was started, as the loader stops them.
        for (std::size_t n = 0; Module* m = handheld_.module_at(n); ++n) {
            std::optional<int> r = m->stop();
            Json fields = Json::object();
            fields.set("ret", r ? Json(*r) : Json());
            k.trace().event(k.now(), "stop", fields);
        }
    }
}

void Devices::timeline() {
    Kernel& k = handheld_.kernel();
    for (;;) {
        // One wait for each event, which add_event may end sooner: the event that is next
        // when it ends is due.
        if (next_ < scenario_.timeline.size()) k.sleep_until(scenario_.timeline[next_].time);
        else k.wait_forever();
        if (next_ >= scenario_.timeline.size()) continue;
        std::size_t i = next_++;
        if (!consumed_[i]) play(i, true);
    }
}

void Devices::add_event(const ScenarioEvent& event) {
    std::vector<ScenarioEvent>& timeline = scenario_.timeline;
    const auto at = std::upper_bound(timeline.begin() + static_cast<std::ptrdiff_t>(next_), timeline.end(),
                                     event.time,
                                     [](Time t, const ScenarioEvent& e) { return t < e.time; });
    // Buttons that go down (or up) together join the added event before them, one line for
    // keys pressed together, if it has not played yet.
    const bool pressed = event.kind == ScenarioEventKind::hold || event.kind == ScenarioEventKind::release;
    if (pressed && at - timeline.begin() > static_cast<std::ptrdiff_t>(next_)) {
        ScenarioEvent& before = *(at - 1);
        if (before.kind == event.kind && before.time == event.time && before.line == 0) {
            before.buttons |= event.buttons;
            return;
        }
    }
    consumed_.insert(consumed_.begin() + (at - timeline.begin()), false);
    timeline.insert(at, event);
    handheld_.kernel().wake_by(timeline_thread_, event.time);
}

void Devices::play_end_events() {
    while (next_ < scenario_.timeline.size() && scenario_.timeline[next_].time <= scenario_.end) {
        std::size_t i = next_++;
        if (!consumed_[i]) play(i, false);
    }
}

void Devices::buttons_event() {
    Json fields = Json::object();
    fields.set("held", Json::u32(buttons.word()));
    handheld_.trace().event(handheld_.kernel().now(), "buttons", fields);
}

void Devices::play(std::size_t index, bool on_fiber) {
    const ScenarioEvent& e = scenario_.timeline[index];
    Kernel& k = handheld_.kernel();
    switch (e.kind) {
    case ScenarioEventKind::hold:
        buttons.hold(e.buttons);
        buttons_event();
        break;
    case ScenarioEventKind::release:
        buttons.release(e.buttons);
        buttons_event();
        break;
    case ScenarioEventKind::disc:
        buttons.set_disc(e.disc);
        buttons_event();
        break;
    case ScenarioEventKind::shot: shot(e.text); break;
    case ScenarioEventKind::fail:
        k.add_fault({e.fail.operation, static_cast<std::int32_t>(e.fail.value), e.fail.call});
        break;
    case ScenarioEventKind::heal: k.heal(e.text); break;
    case ScenarioEventKind::power: break; // it only ever ends a sleep, which marks it played
    case ScenarioEventKind::spawn:
        if (on_fiber) {
            Kernel* kernel = &k;
            int id = k.create_thread(e.text, kSpawnPriority, 16 * 1024, ThreadKind::Module, [kernel] {
                for (;;) kernel->delay(kSpawnDelay);
            });
            k.start_thread(id, 0, nullptr);
        }
        break;
    case ScenarioEventKind::stop: break; // the loader's thread calls module_stop
    case ScenarioEventKind::expect: expectations.check(e.expect, e.time); break;
    }
}

void Devices::sleep() {
    Kernel& k = handheld_.kernel();
    Time now = k.now();
    // Until the wake alarm if it lies ahead; otherwise until the next `power` not yet played
    // (at once if one is due already); otherwise until the end.
    Time wake = scenario_.end;
    std::optional<std::size_t> power;
    if (std::optional<Time> alarm = syscon.alarm_time(now)) {
        wake = std::min(wake, *alarm);
    } else {
        for (std::size_t i = next_; i < scenario_.timeline.size(); ++i)
            if (scenario_.timeline[i].kind == ScenarioEventKind::power && !consumed_[i]) {
                power = i;
                wake = std::min(wake, std::max(now, scenario_.timeline[i].time));
                break;
            }
    }
    if (on_sleep) on_sleep(now, wake);
    asleep_ = true;
    display.set_dark(true);
    handheld_.trace().event(now, "sleep");
    // Asleep at the end: the run ends without a wake (a `power` at the end time included), and
    // nothing runs any more. The clock goes on as the run does, not to the end at once: a live
    // run's end is not known while it sleeps.
    if (wake >= scenario_.end) {
        k.halt();
        return;
    }
    k.advance_to(wake);
    if (power) consumed_[*power] = true;
    asleep_ = false;
    display.set_dark(false);
    handheld_.trace().event(k.now(), "wake");
    extension.woke();
}

void Devices::shot(const std::string& file) {
    Json fields = Json::object();
    fields.set("file", file);
    handheld_.trace().event(handheld_.kernel().now(), "shot", fields);
    if (on_shot) on_shot(file);
    if (!options_.shots) return;
    std::filesystem::path path = std::filesystem::path(*options_.shots) / file;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::vector<std::uint8_t> pixels = display.shown();
    std::string error;
    if (!write_png(path.string(), pixels.data(), kScreenWidth, kScreenHeight, kBufferWidth,
                   static_cast<int>(display.format()), error) ||
        (options_.raw && !write_file(path.string() + ".raw", pixels.data(), pixels.size(), error))) {
        problems.push_back(error);
        unwritten_shots[file] = error;
    }
}

ScenarioRun::ScenarioRun(const Scenario& scenario, RunOptions options)
    : scenario_(scenario), options_(std::move(options)) {
    BootOptions boot;
    boot.module_file = options_.module_file;
    boot.image_file = !options_.image_file.empty() ? options_.image_file : scenario_.prx.value_or("");
    boot.module_path = scenario_.module;
    boot.trace_stream = options_.trace_stream;
    handheld_ = std::make_unique<Handheld>(boot);
    handheld_->trace().set_keep_lines(options_.keep_trace);
}

ScenarioRun::~ScenarioRun() {
    devices_.reset();
    handheld_.reset();
    temporary_.remove();
}

ScenarioRun::Status ScenarioRun::boot(std::string& error) {
    for (const ScenarioEvent& e : scenario_.timeline)
        if (e.kind == ScenarioEventKind::shot && !safe_relative(e.text)) {
            error = at_line(options_.name, e.line,
                            "a shot's file lies under the shots directory: no leading '/', no '..'");
            return Status::bad_scenario;
        }
    if (options_.stick_folder.empty()) {
        // Removed when the run is over, or by a signal that ends it.
        if (!temporary_.make("quillomaret-ms0", error)) {
            error = "cannot make a folder for the memory stick: " + error;
            return Status::failed;
        }
        folder_ = temporary_.path();
    } else {
        folder_ = options_.stick_folder;
    }
    try {
        devices_ = std::make_unique<Devices>(*handheld_, scenario_, folder_, options_);
    } catch (const std::exception& e) {
        error = e.what();
        return Status::failed;
    }
    if (std::string e = devices_->set_up_stick(); !e.empty()) {
        error = e;
        return Status::bad_scenario;
    }
    // The firmware extension starts the modules of the stick's plug-in list, when the
    // scenario leaves the choice to it.
    std::vector<std::uint8_t> list;
    int unread = 0;
    // A list the stick holds but cannot give (a link, which the stick never follows, or a
    // folder of that name) starts nothing, as a list the firmware cannot read; only where
    // there is none does the scenario's module boot.
    if (options_.plugin_list && scenario_.module_line == 0 &&
        (devices_->stick.read_file(kPluginList, list, kMaxPluginListSize + 1, &unread) ||
         (unread != io_error::kNoEntry && unread != io_error::kNotDirectory))) {
        const std::string file = folder_ + "/" + kPluginListFile;
        std::vector<ListedModule> modules;
        if (unread == io_error::kAccess)
            list_problems_.push_back(file + ": a symbolic link on the way, which the stick does not follow (a FAT "
                                            "stick holds none): no plug-in list, no module starts");
        else if (unread == io_error::kIsDirectory)
            list_problems_.push_back(file + ": a folder, not a file: no plug-in list, no module starts");
        else if (unread != 0)
            list_problems_.push_back(file + ": " + stick_unreadable(unread) + ": no plug-in list, no module starts");
        else if (list.size() > kMaxPluginListSize)
            list_problems_.push_back(file + ": over " + std::to_string(kMaxPluginListSize) +
                                     " bytes, no plug-in list: no module starts");
        else
            modules = load_plugin_list(devices_->stick,
                                       std::string_view(reinterpret_cast<const char*>(list.data()), list.size()));
        for (const ListedModule& m : modules)
            if (!m.module) list_problems_.push_back(file + ":" + std::to_string(m.line) + ": " + m.refused);
        handheld_->boot(kPluginList, std::move(modules));
    } else if (!handheld_->boot(error)) {
        return Status::failed;
    }
    devices_->attach();
    return Status::ok;
}

void ScenarioRun::run() {
    handheld_->run_until(scenario_.end);
    devices_->play_end_events();
    handheld_->finish();
    for (const ScenarioExpect& e : scenario_.expects) devices_->expectations.check(e, std::nullopt);
}

void ScenarioRun::run_to(Time end) {
    scenario_.end = end;
    std::vector<ScenarioEvent>& timeline = scenario_.timeline;
    timeline.erase(std::find_if(timeline.begin(), timeline.end(), [end](const ScenarioEvent& e) { return e.time > end; }),
                   timeline.end());
    run();
}

} // namespace sim
