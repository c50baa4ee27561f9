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
    steps_.clear();
    g_handheld = nullptr;
}

Handheld* Handheld::current() { return g_handheld; }

const Handheld::Step* Handheld::step_of(std::size_t n) const {
    for (const Step& s : steps_)
        if (s.module && n-- == 0) return &s;
    return nullptr;
}

Module* Handheld::module_at(std::size_t n) const {
    const Step* s = step_of(n);
    return s ? s->module.get() : nullptr;
}

std::optional<int> Handheld::start_result(std::size_t n) const {
    const Step* s = step_of(n);
    return s ? s->result : std::nullopt;
}

std::optional<std::string> Handheld::start_path(std::size_t n) const {
    const Step* s = step_of(n);
    return s ? s->path : std::nullopt;
}

std::string Handheld::stopped() const {
    for (std::size_t n = 0; const Module* m = module_at(n); ++n)
        if (!m->fault().empty()) return m->fault();
    return kernel_->stopped();
}

bool Handheld::boot(std::string& error) {
    std::unique_ptr<Module> m = options_.image_file.empty() ? Module::load(options_.module_file, error)
                                                            : Module::load_image(options_.image_file, error);
    if (!m) return false;
    Step step;
    step.module = std::move(m);
    step.path = options_.module_path;
    steps_.push_back(std::move(step));
    start_system();
    return true;
}

void Handheld::boot(const std::string& list, std::vector<ListedModule> modules) {
    list_ = list;
    for (ListedModule& l : modules) steps_.push_back({std::move(l), std::nullopt});
    start_system();
}

// The loader's thread: it starts each module in turn, then what comes after them, and stays.
void Handheld::loader() {
    // No heap object of this thread may outlive a blocking call (a boot can end anywhere).
    for (Step& step : steps_) {
        if (!step.module) {
            Json fields = Json::object();
            fields.set("list", list_);
            fields.set("line", step.line);
            fields.set("what", step.refused);
            kernel_->trace().event(kernel_->now(), "refused", fields);
            continue;
        }
        const std::optional<std::string>& path = step.path;
        {
            Json fields = Json::object();
            fields.set("file", path ? Json(*path) : Json());
            kernel_->trace().event(kernel_->now(), "load", fields);
        }
        int r = path ? step.module->start(static_cast<SceSize>(path->size() + 1), const_cast<char*>(path->c_str()))
                     : step.module->start(0, nullptr);
        step.result = r;
        {
            Json done = Json::object();
            done.set("ret", r);
            kernel_->trace().event(kernel_->now(), "started", done);
        }
    }
    for (auto& hook : after_start) hook();
    kernel_->wait_forever();
}

void Handheld::start_system() {
    Kernel& k = *kernel_;
    // Where each module's own code lies, for the kernel to stop code that runs on without a call.
    for (const Step& step : steps_)
        if (step.module)
            for (const auto& [begin, end] : step.module->host_code()) k.add_module_code(begin, end);
    int loader = k.create_thread("SceModuleLoader", kLoaderPriority, kLoaderStack, ThreadKind::System,
                                 [this] { this->loader(); });
    // Services of the system that live for the whole boot.
    int io = k.create_thread("SceIoManager", kSystemPriority, 4096, ThreadKind::System,
                             [this] { kernel_->wait_forever(); });
    int power = k.create_thread("ScePowerService", kSystemPriority, 4096, ThreadKind::System,
                                [this] { kernel_->wait_forever(); });
    k.start_thread(io, 0, nullptr);
    k.start_thread(power, 0, nullptr);
    k.start_thread(loader, 0, nullptr);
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
