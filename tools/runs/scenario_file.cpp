#include "tools/runs/scenario_file.h"

#include <cstdio>

#include "sim/devices/extension.h"
#include "sim/kernel/loader.h"
#include "tools/cli/absent_part.h"

bool scenario_unreadable(const std::string& file, const std::string& error) {
    return error.rfind(file + ": cannot read: ", 0) == 0;
}

int scenario_refused(const cli::Command& command, const std::string& file, const std::string& error) {
    if (scenario_unreadable(file, error)) return command.failed(error);
    std::fprintf(stderr, "%s\n", error.c_str());
    return cli::kFailed;
}

bool load_scenario(const cli::Command& command, const std::string& file, sim::Scenario& out, bool module_given) {
    std::string error;
    if (sim::load_scenario(file, out, error, module_given)) return true;
    scenario_refused(command, file, error);
    return false;
}

void ModuleOptions::add(cli::Command& command, const std::string& prx_more) {
    CLI::App& app = command.app();
    CLI::Option* module_option = cli::path(
        app, "--module", module_file, "the module's shared object (default: the plug-in built with this program)");
    CLI::Option* prx_option = cli::path(
        app, "--prx", prx_file, "the module's kernel module image (make prx), run on the emulated CPU" + prx_more);
    command.either(module_option, prx_option);
}

std::optional<int> emulated_cpu_absent(const char* command) {
    if (!sim::Module::image_support_missing()) return std::nullopt;
    return absent_part(command, "emulated CPU for --prx", sim::Module::image_support_missing(), "QM_EMULATED_CPU");
}

std::optional<int> ModuleOptions::absent(const char* command) const {
    return prx_file ? emulated_cpu_absent(command) : std::nullopt;
}

std::string ModuleOptions::arguments() const {
    if (module_file) return " --module " + *module_file;
    if (prx_file) return " --prx " + *prx_file;
    return "";
}

void ScenarioOverrides::add(cli::Command& command) {
    cli::number(command.app(), "--mode", mode, 0, 4,
                "the firmware extension's UMD mode over the scenario's: how the disc is swapped (0 Normal UMD, 1 OE, "
                "2 M33, 3 Sony NP9660 with sleep and wake, 4 Inferno)");
    cli::number(command.app(), "--format", format, 0, 3,
                "the display's pixel format over the scenario's (0 5:6:5, 1 5:5:5:1, 2 4:4:4:4, 3 8:8:8:8)");
}

void ScenarioOverrides::apply(sim::Scenario& scenario) const {
    if (mode) sim::set_extension_mode(scenario.config.data(), *mode);
    if (format) scenario.format = *format;
}

void ModuleOptions::apply(sim::RunOptions& options) const {
    if (module_file) options.module_file = *module_file;
    if (prx_file) options.image_file = *prx_file;
    // A module named on the command line boots in place of a plug-in list on the stick.
    options.plugin_list = !module_file && !prx_file;
}
