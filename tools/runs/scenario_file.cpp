#include "tools/runs/scenario_file.h"

#include <cstdio>

#include "sim/kernel/loader.h"
#include "tools/cli/absent_part.h"

bool scenario_unreadable(const std::string& file, const std::string& error) {
    return error.rfind(file + ": cannot read: ", 0) == 0;
}

std::string boot_fault(const sim::Handheld& handheld) {
    for (std::size_t n = 0; const sim::Module* m = handheld.module_at(n); ++n)
        if (!m->fault().empty()) return m->fault();
    return {};
}

int scenario_refused(const cli::Command& command, const std::string& file, const std::string& error) {
    if (scenario_unreadable(file, error)) return command.failed(error);
    std::fprintf(stderr, "%s\n", error.c_str());
    return cli::kFailed;
}

bool load_scenario(const cli::Command& command, const std::string& file, sim::Scenario& out) {
    std::string error;
    if (sim::load_scenario(file, out, error)) return true;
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

void ModuleOptions::apply(sim::RunOptions& options) const {
    if (module_file) options.module_file = *module_file;
    if (prx_file) options.image_file = *prx_file;
    // A module named on the command line boots in place of a plug-in list on the stick.
    options.plugin_list = !module_file && !prx_file;
}
