#include "sim/kernel/handheld.h"

namespace sim {

namespace {
thread_local Handheld* g_handheld = nullptr;
} // namespace

Handheld::Handheld(BootOptions options) : options_(std::move(options)) {
    trace_.set_stream(options_.trace_stream);
    kernel_ = std::make_unique<Kernel>(trace_);
    g_handheld = this;
}

Handheld::~Handheld() {
    kernel_.reset();
    module_.reset();
    g_handheld = nullptr;
}

Handheld* Handheld::current() { return g_handheld; }

bool Handheld::boot(std::string& error) {
    module_ = options_.image_file.empty() ? Module::load(options_.module_file, error)
                                          : Module::load_image(options_.image_file, error);
    if (!module_) return false;

    Kernel& k = *kernel_;
    // The loader's thread: it starts the module, then what comes after it, and stays.
    int loader = k.create_thread("SceModuleLoader", kLoaderPriority, kLoaderStack, ThreadKind::System, [this] {
        // No heap object of this thread may outlive a blocking call (a boot can end anywhere).
        const std::optional<std::string>& path = options_.module_path;
        {
            Json fields = Json::object();
            fields.set("file", path ? Json(*path) : Json());
            kernel_->trace().event(kernel_->now(), "load", fields);
        }
        int r = path ? module_->start(static_cast<SceSize>(path->size() + 1), const_cast<char*>(path->c_str()))
                     : module_->start(0, nullptr);
        start_result_ = r;
        {
            Json done = Json::object();
            done.set("ret", r);
            kernel_->trace().event(kernel_->now(), "started", done);
        }
        for (auto& hook : after_start) hook();
        kernel_->wait_forever();
    });
    // Services of the system that live for the whole boot.
    int io = k.create_thread("SceIoManager", kSystemPriority, 4096, ThreadKind::System,
                             [this] { kernel_->wait_forever(); });
    int power = k.create_thread("ScePowerService", kSystemPriority, 4096, ThreadKind::System,
                                [this] { kernel_->wait_forever(); });
    k.start_thread(io, 0, nullptr);
    k.start_thread(power, 0, nullptr);
    k.start_thread(loader, 0, nullptr);
    return true;
}

void Handheld::run_until(Time end) { kernel_->run_until(end); }

void Handheld::finish() {
    Json fields = Json::object();
    for (auto& add : end_fields) add(fields);
    Json suspended = Json::array();
    for (auto& t : kernel_->threads())
        if (t->suspended && t->state != Thread::State::Ended) suspended.push(t->id);
    fields.set("suspended", std::move(suspended));
    trace_.event(kernel_->now(), "end", fields);
    trace_.flush();
}

} // namespace sim
