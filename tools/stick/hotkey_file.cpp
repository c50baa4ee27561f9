#include "tools/stick/hotkey_file.h"

#include <cstdint>
#include <string>

#include "module/hotkey.h"
#include "platform/platform.h"
#include "sim/devices/devices.h"
#include "sim/scenario/scenario.h"

namespace stick {

namespace {

constexpr const char* kModulePath = "ms0:/seplugins/quillomaret.prx";
constexpr const char* kIniPath = "ms0:/seplugins/quillomaret.ini";

// The module's own operations, as the loaded module holds them.
using HotkeyLoad = std::uint32_t (*)(const char*);
using ReadLine = std::int32_t (*)(SceUID, char*, std::int32_t);

} // namespace

bool read_hotkey_file(const std::optional<std::string>& file, const std::string& unreadable,
                      HotkeyReport& report, std::string& error) {
    // A handheld whose stick holds the file (when there is one) as the module's
    // quillomaret.ini, where a thread reads it with the module's operations.
    const std::string content = file.value_or("");
    const bool exists = file.has_value();
    sim::Scenario scenario;
    scenario.module = kModulePath;
    if (exists) scenario.ini = content;
    scenario.game = 0;
    scenario.end = 1000000;
    sim::RunOptions options;
    options.name = "hotkey";
    sim::ScenarioRun run(scenario, options);
    if (run.boot(error) != sim::ScenarioRun::Status::ok) return false;

    sim::Module& module = run.handheld().module();
    auto load = reinterpret_cast<HotkeyLoad>(module.symbol("hotkey_load"));
    auto read_line = reinterpret_cast<ReadLine>(module.symbol("config_read_line"));
    auto read_name = reinterpret_cast<HotkeyModule::ReadName>(module.symbol("hotkey_read_name"));
    auto mask_by_name = reinterpret_cast<HotkeyModule::MaskByName>(module.symbol("button_mask_by_name"));
    auto names = static_cast<HotkeyModule::Names>(module.symbol("ButtonNameTable"));
    auto masks = static_cast<const std::uint32_t*>(module.symbol("ButtonMaskTable"));
    if (!load || !read_line || !read_name || !mask_by_name || !names || !masks) {
        error = module.file() + ": the module lacks the hotkey file's operations";
        return false;
    }

    // The file is read on a thread of the handheld, as the watcher reads it.
    sim::Kernel& kernel = run.handheld().kernel();
    std::uint32_t hotkey = 0;
    char line[HOTKEY_LINE_SIZE] = {};
    std::uint32_t* hotkey_out = &hotkey;
    char* line_out = line;
    const int id = kernel.create_thread("hotkey", sim::kTimelinePriority, 16 * 1024,
                                        sim::ThreadKind::System, [=] {
        *hotkey_out = load(kIniPath);
        const SceUID fd = sceIoOpen(kIniPath, PSP_O_RDONLY, 0777);
        if (fd < 0) return;
        read_line(fd, line_out, HOTKEY_READ_SIZE);
        sceIoClose(fd);
    });
    kernel.start_thread(id, 0, nullptr);
    run.run();

    // The module stays loaded while `run` lives: the report is made with its operations.
    report = report_hotkey(exists ? std::optional<std::string>(content) : std::nullopt, unreadable, hotkey, line,
                           {read_name, mask_by_name, names, masks});
    return true;
}

} // namespace stick
