// The handheld's kernel module image as a module of the loader: its code runs on the emulated
// CPU.
#include "sim/emulated/emulated_module.h"
#include "sim/kernel/loader.h"

namespace sim {

namespace {

class ImageModule final : public Module {
public:
    ImageModule(std::string file, std::unique_ptr<EmulatedModule> code)
        : Module(std::move(file)), code_(std::move(code)) {}

    // The loaded code as a module of the loader, once its module information passes.
    static std::unique_ptr<Module> checked(const std::string& file, std::unique_ptr<EmulatedModule> code,
                                           std::string& error) {
        if (!code) return nullptr;
        if (!check_info(file, code->info(), error)) return nullptr;
        return std::make_unique<ImageModule>(file, std::move(code));
    }

    const SceModuleInfo& info() const override { return code_->info(); }
    int start(SceSize args, void* argp) override {
        return code_->call(code_->start_address(), args, argp);
    }
    std::optional<int> stop() override {
        std::optional<std::uint32_t> entry = code_->symbol_address("module_stop");
        if (!entry) return std::nullopt;
        return code_->call(*entry, 0, nullptr);
    }
    void* symbol(const char* name) const override {
        std::optional<std::uint32_t> address = code_->symbol_address(name);
        return address ? code_->host(*address, 1) : nullptr;
    }
    EmulatedModule* emulated() const override { return code_.get(); }
    const std::string& fault() const override { return code_->fault(); }

private:
    std::unique_ptr<EmulatedModule> code_;
};

} // namespace

std::unique_ptr<Module> Module::load_image(const std::string& file, std::string& error) {
    return ImageModule::checked(file, EmulatedModule::load(file, error), error);
}

std::unique_ptr<Module> Module::load_image(const std::string& name, std::span<const std::uint8_t> bytes,
                                           std::string& error) {
    return ImageModule::checked(name, EmulatedModule::load(name, bytes, error), error);
}

const char* Module::image_support_missing() { return nullptr; }

} // namespace sim
