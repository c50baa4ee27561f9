// A build without the emulated CPU (Debian's unicorn) or without the module image reader
// (libelf) cannot run the handheld's kernel module image; asked to, it says what it lacks.
#include "sim/kernel/loader.h"

#include <string>

namespace sim {

std::unique_ptr<Module> Module::load_image(const std::string& file, std::string& error) {
    error = file + ": this build has no emulated CPU to run a module image: it needs the Debian "
                   "packages " + std::string(image_support_missing()) +
            " (then configure with QM_EMULATED_CPU=ON and build again)";
    return nullptr;
}

std::unique_ptr<Module> Module::load_image(const std::string& name, std::span<const std::uint8_t>,
                                           std::string& error) {
    return load_image(name, error);
}

const char* Module::image_support_missing() { return QM_IMAGE_SUPPORT_PACKAGES; }

} // namespace sim
