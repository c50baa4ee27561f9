#include "sim/kernel/kernel.h"

#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cinttypes>
#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

// Boost.Context's context switch saves and restores a few registers in user space, where
// ucontext's swapcontext also sets the signal mask: two system calls a switch. Its `fiber` class
// is not used: it unwinds a fiber it drops by throwing an exception through the thread's
// frames, and a boot torn down here drops its fibers without running them again.
#include <boost/context/detail/fcontext.hpp>

// AddressSanitizer is told of every switch, under GCC and under clang alike.
#if defined(__SANITIZE_ADDRESS__)
#define QM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_ASAN 1
#endif
#endif
#ifdef QM_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace sim {

namespace {

thread_local Kernel* g_current = nullptr;

#ifdef QM_ASAN
// The kernel's own stack (the host stack that runs the boot, one boot a host thread at a time)
// as the sanitizer reports it, for the switches back to it.
thread_local const void* g_kernel_stack_bottom = nullptr;
thread_local std::size_t g_kernel_stack_size = 0;
thread_local void* g_kernel_fake_stack = nullptr;
#endif

// Host code needs far more stack than the handheld's (and more again under the sanitizers), so
// every fiber gets at least this much; the handheld build measures the real budget.
constexpr std::size_t kMinHostStack = 512 * 1024;

std::size_t page_size() {
    static const std::size_t p = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return p;
}

} // namespace

const char* thread_kind_name(ThreadKind kind) {
    switch (kind) {
    case ThreadKind::System: return "system";
    case ThreadKind::Game: return "game";
    case ThreadKind::Module: return "module";
    }
    return "system";
}

const char* traced_state_name(TracedState state) {
    switch (state) {
    case TracedState::None: break;
    case TracedState::Running: return "running";
    case TracedState::Ready: return "ready";
    case TracedState::Waiting: return "waiting";
    case TracedState::Suspended: return "suspended";
    case TracedState::Ended: return "ended";
    }
    return "dormant";
}

TracedState traced_state_of(const Thread& t) {
    switch (t.state) {
    case Thread::State::Dormant: return TracedState::None;
    case Thread::State::Running: return TracedState::Running;
    case Thread::State::Ended: return TracedState::Ended;
    case Thread::State::Ready: return t.suspended ? TracedState::Suspended : TracedState::Ready;
    case Thread::State::Waiting: return t.suspended ? TracedState::Suspended : TracedState::Waiting;
    }
    return TracedState::None;
}

namespace detail {
void no_fiber(const char* op) {
    std::fprintf(stderr, "quillomaret-sim: %s called outside a simulated thread\n", op);
    std::abort();
}

void trace_call(Kernel& kernel, Thread& thread, Time t, const char* op, const Json& ret) {
    // A call that took longer than its cost waited (a delay, the vertical blank, a sleep): its
    // line tells when it returned.
    const Time now = kernel.now();
    kernel.trace().call(t, thread.name, thread.id, op, thread.call_args, ret, thread.call_has_out,
                        thread.call_out, now > t + kCallCost ? std::optional<Time>(now) : std::nullopt);
    thread.call_args = Json();
    thread.call_out = Json();
    thread.call_has_out = false;
}
} // namespace detail

Kernel::Kernel(Trace& trace) : trace_(trace) {
    if (g_current) {
        std::fprintf(stderr, "quillomaret-sim: a second boot on one host thread\n");
        std::abort();
    }
    g_current = this;
}

Kernel::~Kernel() {
    if (timer_made_) ::timer_delete(static_cast<timer_t>(timer_));
    for (auto& t : threads_) free_stack(*t);
    g_current = nullptr;
}

Kernel* Kernel::current() { return g_current; }

// ---- threads ---------------------------------------------------------------------------------

int Kernel::new_thread_id() {
    // Opaque positive ids, unique within a boot: an odd multiplier keeps them distinct.
    ++created_;
    return 0x04000000 + ((created_ * 0x1235) & 0xFFFFF) * 16 + 0x0F;
}

Thread& Kernel::add_thread(std::string name, int priority, std::size_t stack, ThreadKind kind) {
    auto t = std::make_unique<Thread>();
    t->id = new_thread_id();
    t->name = std::move(name);
    t->priority = priority;
    t->kind = kind;
    t->stack_request = stack;
    Json fields = Json::object();
    fields.set("tid", t->id);
    fields.set("name", t->name);
    fields.set("kind", thread_kind_name(kind));
    fields.set("priority", priority);
    trace_.event(now_, "thread", fields);
    threads_.push_back(std::move(t));
    ++live_;
    return *threads_.back();
}

int Kernel::create_thread(std::string name, int priority, std::size_t stack, ThreadKind kind,
                          std::function<void()> body) {
    Thread& t = add_thread(std::move(name), priority, stack, kind);
    t.body = std::move(body);
    return t.id;
}

int Kernel::create_module_thread(const char* name, SceKernelThreadEntry entry, int priority,
                                 int stack) {
    if (!entry) return kErrIllegalEntry;
    if (priority < 1 || priority > 126) return kErrIllegalPriority;
    if (stack < 512) return kErrIllegalStack;
    if (live_ >= kMaxThreads) return kErrNoMemory;
    Thread& t = add_thread(name ? std::string(name, strnlen(name, 31)) : std::string(), priority,
                           static_cast<std::size_t>(stack), ThreadKind::Module);
    t.entry = entry;
    return t.id;
}

Thread* Kernel::find(int id) const {
    for (auto& t : threads_)
        if (t->id == id) return t.get();
    return nullptr;
}

namespace fcontext = boost::context::detail;

// Where a thread's fiber begins, on its first switch: the kernel passes the thread.
struct FiberEntry {
    static void run(fcontext::transfer_t from) {
        Thread* t = static_cast<Thread*>(from.data);
        Kernel* k = Kernel::current();
        k->kernel_context_ = from.fctx;
#ifdef QM_ASAN
        __sanitizer_finish_switch_fiber(nullptr, &g_kernel_stack_bottom, &g_kernel_stack_size);
#endif
        if (t->entry) t->entry(t->entry_args, t->entry_argp);
        else if (t->body) t->body();
        k->exit_running();
    }
};

int Kernel::start_thread(int id, std::uint32_t len, const void* argp) {
    Thread* t = find(id);
    if (!t) return kErrUnknownThread;
    if (t->state != Thread::State::Dormant || t->stack_base) return kErrNotDormant;

    // The stack: a guard page below, the argument block copied to its top.
    std::size_t page = page_size();
    std::size_t usable = std::max(t->stack_request, kMinHostStack) + len;
    usable = (usable + page - 1) / page * page;
    std::size_t mapping = usable + page;
    void* base = mmap(nullptr, mapping, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                      -1, 0);
    if (base == MAP_FAILED) {
        // The host has no room left: a module's thread is told as the handheld tells it; the
        // simulator's own threads are bounded, so for them the host itself is out of memory.
        if (t->kind == ThreadKind::Module) return kErrNoMemory;
        std::perror("quillomaret-sim: thread stack");
        std::abort();
    }
    mprotect(base, page, PROT_NONE);
    t->stack_base = base;
    t->stack_mapping = mapping;
    char* top = static_cast<char*>(base) + mapping;
    t->entry_args = len;
    t->entry_argp = nullptr;
    if (argp && len > 0) {
        char* block = reinterpret_cast<char*>(
            reinterpret_cast<std::uintptr_t>(top - len) & ~static_cast<std::uintptr_t>(15));
        std::memcpy(block, argp, len);
        t->entry_argp = block;
        top = block;
    }
    t->stack_low = static_cast<char*>(base) + page;
    t->stack_size = static_cast<std::size_t>(top - static_cast<char*>(t->stack_low)) & ~std::size_t{15};

    t->context = fcontext::make_fcontext(static_cast<char*>(t->stack_low) + t->stack_size, t->stack_size,
                                         &FiberEntry::run);
    make_ready(*t, false);
    return 0;
}

int Kernel::suspend_thread(int id) {
    Thread* t = find(id);
    if (running_ && id == running_->id) return kErrIllegalThread;
    if (!t) return kErrUnknownThread;
    if (t->state == Thread::State::Dormant || t->state == Thread::State::Ended) return kErrDormant;
    if (t->suspended) return kErrAlreadySuspended;
    t->suspended = true;
    if (t->state == Thread::State::Ready) unqueue(*t);
    return 0;
}

int Kernel::resume_thread(int id) {
    Thread* t = find(id);
    if (running_ && id == running_->id) return kErrIllegalThread;
    if (!t) return kErrUnknownThread;
    if (t->state == Thread::State::Dormant || t->state == Thread::State::Ended) return kErrDormant;
    if (!t->suspended) return kErrNotSuspended;
    t->suspended = false;
    if (t->state == Thread::State::Ready) enqueue(*t, false);
    return 0;
}

int Kernel::thread_id_list(int type, SceUID* ids, int capacity, int* count) const {
    if (type != 1) return kErrIllegalType;
    int total = 0, written = 0;
    for (auto& t : threads_) {
        if (t->state == Thread::State::Ended) continue;
        if (ids && written < capacity) ids[written++] = t->id;
        ++total;
    }
    if (count) *count = total;
    return written;
}

void Kernel::trace_states() {
    for (auto& t : threads_) {
        const TracedState now = traced_state_of(*t);
        if (now == t->traced) continue;
        t->traced = now;
        Json fields = Json::object();
        fields.set("tid", t->id);
        fields.set("state", traced_state_name(now));
        trace_.event(now_, "state", fields);
    }
}

// ---- queues and waits ------------------------------------------------------------------------

void Kernel::make_ready(Thread& t, bool front) {
    t.state = Thread::State::Ready;
    t.wake_at.reset();
    if (t.suspended) return; // joins its queue when resumed
    enqueue(t, front);
}

void Kernel::enqueue(Thread& t, bool front) {
    ReadyQueue& q = ready_[t.priority];
    t.queued = true;
    if (front) {
        t.ready_prev = nullptr;
        t.ready_next = q.head;
        (q.head ? q.head->ready_prev : q.tail) = &t;
        q.head = &t;
    } else {
        t.ready_next = nullptr;
        t.ready_prev = q.tail;
        (q.tail ? q.tail->ready_next : q.head) = &t;
        q.tail = &t;
    }
}

void Kernel::unqueue(Thread& t) {
    if (t.queued) unlink(ready_[t.priority], t);
}

void Kernel::unlink(ReadyQueue& q, Thread& t) {
    (t.ready_prev ? t.ready_prev->ready_next : q.head) = t.ready_next;
    (t.ready_next ? t.ready_next->ready_prev : q.tail) = t.ready_prev;
    t.ready_prev = t.ready_next = nullptr;
    t.queued = false;
}

void Kernel::block_until(Time t) {
    Thread& self = *running_;
    self.state = Thread::State::Waiting;
    self.wake_at = t;
    self.wait_seq = ++wait_seq_;
}

void Kernel::block_forever() {
    Thread& self = *running_;
    self.state = Thread::State::Waiting;
    self.wake_at.reset();
    self.wait_seq = ++wait_seq_;
}

void Kernel::wake_by(int id, Time t) {
    Thread* thread = find(id);
    if (thread && thread->state == Thread::State::Waiting && (!thread->wake_at || *thread->wake_at > t))
        thread->wake_at = t;
}

void Kernel::advance_to(Time t) {
    if (t > now_) now_ = t;
}

void Kernel::halt() {
    halted_ = true;
    if (running_) block_forever();
}

void Kernel::wake_expired() {
    due_.clear();
    for (auto& t : threads_)
        if (t->state == Thread::State::Waiting && t->wake_at && *t->wake_at <= now_) due_.push_back(t.get());
    std::sort(due_.begin(), due_.end(), [](const Thread* a, const Thread* b) {
        return *a->wake_at != *b->wake_at ? *a->wake_at < *b->wake_at : a->wait_seq < b->wait_seq;
    });
    for (Thread* t : due_) make_ready(*t, false);
}

Thread* Kernel::pick() {
    for (auto& [prio, q] : ready_)
        if (Thread* t = q.head) {
            unlink(q, *t);
            return t;
        }
    return nullptr;
}

// ---- switching -------------------------------------------------------------------------------

void Kernel::switch_to(Thread& t) {
    t.state = Thread::State::Running;
    running_ = &t;
#ifdef QM_ASAN
    __sanitizer_start_switch_fiber(&g_kernel_fake_stack, t.stack_low, t.stack_size);
#endif
    switches_.fetch_add(1, std::memory_order_relaxed);
    in_thread_ = true;
    // Back here when the thread makes a call or ends, or the tick stops it: it hands over where
    // it stopped.
    t.context = fcontext::jump_fcontext(t.context, &t).fctx;
    in_thread_ = false;
#ifdef QM_ASAN
    __sanitizer_finish_switch_fiber(g_kernel_fake_stack, nullptr, nullptr);
#endif
    running_ = nullptr;
}

void Kernel::to_kernel(Thread& t, bool dying) {
#ifdef QM_ASAN
    __sanitizer_start_switch_fiber(dying ? nullptr : &t.asan_fake_stack, g_kernel_stack_bottom,
                                   g_kernel_stack_size);
#else
    (void)t;
    (void)dying;
#endif
    kernel_context_ = fcontext::jump_fcontext(kernel_context_, nullptr).fctx;
#ifdef QM_ASAN
    __sanitizer_finish_switch_fiber(t.asan_fake_stack, &g_kernel_stack_bottom, &g_kernel_stack_size);
#endif
}

void Kernel::syscall(void (*fn)(void*), void* context) {
    Thread& self = *running_;
    self.request = fn;
    self.request_context = context;
    to_kernel(self, false);
}

void Kernel::exit_running() {
    Thread& self = *running_;
    self.state = Thread::State::Ended;
    self.request = nullptr;
    --live_;
    to_kernel(self, true);
    std::abort(); // an ended thread is never resumed
}

void Kernel::free_stack(Thread& t) {
    if (!t.stack_base) return;
#ifdef QM_ASAN
    // The fiber may be dropped mid-call: clear what the sanitizer marked on its stack, so that
    // memory mapped here later starts clean.
    __asan_unpoison_memory_region(t.stack_low, t.stack_size);
#endif
    munmap(t.stack_base, t.stack_mapping);
    t.stack_base = nullptr;
}

// ---- internal blocking calls -----------------------------------------------------------------

void Kernel::delay(Time us) {
    auto fn = [this, us] { block_until(now_ + us); };
    syscall(fn);
}

void Kernel::sleep_until(Time t) {
    auto fn = [this, t] {
        if (t > now_) block_until(t);
    };
    syscall(fn);
}

void Kernel::wait_vblank() {
    Time entry = now_;
    auto fn = [this, entry] {
        Time v = next_vblank_after(entry);
        if (v > now_) block_until(v);
    };
    syscall(fn);
}

void Kernel::wait_forever() {
    auto fn = [this] { block_forever(); };
    syscall(fn);
}

// ---- faults ----------------------------------------------------------------------------------

void Kernel::add_fault(FaultRule rule) { faults_.push_back(std::move(rule)); }

void Kernel::heal(const std::string& operation) {
    faults_.erase(std::remove_if(faults_.begin(), faults_.end(),
                                 [&](const FaultRule& r) { return r.operation == operation; }),
                  faults_.end());
}

std::optional<std::int64_t> Kernel::check_fault(const char* operation) {
    std::string_view op(operation);
    auto count = call_counts_.find(op);
    if (count == call_counts_.end()) count = call_counts_.emplace(op, 0).first;
    std::uint64_t n = ++count->second;
    for (const FaultRule& r : faults_)
        if (r.operation == op && (r.call == 0 || r.call == n)) return r.value;
    return std::nullopt;
}

// ---- module code that runs on without a call -------------------------------------------------

namespace {

// The tick comes every tenth of a second of this host thread's processor time, as long as
// run_until runs. Processor time, not wall time: a busy machine does not bring the stop sooner.
constexpr int kTickSignal = SIGVTALRM;
constexpr long kTickNanoseconds = 100'000'000;

std::string hex_address(std::uintptr_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "0x%" PRIxPTR, v);
    return b;
}

} // namespace

struct SpinTick {
    static void handler(int, siginfo_t*, void* ucontext) {
        if (Kernel* k = g_current) k->tick(ucontext);
    }
};

void Kernel::add_module_code(std::uintptr_t begin, std::uintptr_t end) { module_code_.push_back({begin, end}); }

void Kernel::arm_tick(bool on) {
    if (spin_limit_ <= 0) return;
    if (!timer_made_) {
        if (!on) return;
        static const bool handled = [] {
            struct sigaction act {};
            act.sa_sigaction = &SpinTick::handler;
            sigemptyset(&act.sa_mask);
            // Not held back while the handler runs: a handler that stops a thread never returns.
            act.sa_flags = SA_SIGINFO | SA_RESTART | SA_NODEFER;
            return ::sigaction(kTickSignal, &act, nullptr) == 0;
        }();
        if (!handled) return;
        sigevent event {};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = kTickSignal;
        event._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
        timer_t timer;
        if (::timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &timer) != 0) return;
        timer_ = timer;
        timer_made_ = true;
    }
    spin_tick_limit_ = std::max(1, static_cast<int>(spin_limit_ * 1e9 / kTickNanoseconds + 0.5));
    itimerspec every {};
    if (on) every.it_value = every.it_interval = {0, kTickNanoseconds};
    ::timer_settime(static_cast<timer_t>(timer_), 0, &every, nullptr);
    spin_ticks_ = 0;
    tick_switches_ = switches_;
}

void Kernel::tick(void* ucontext) {
    // Only what a signal handler may do, until the thread is stopped.
    if (!in_thread_ || spun_ || !running_) {
        spin_ticks_ = 0;
        return;
    }
    if (switches_ != tick_switches_) {
        tick_switches_ = switches_;
        spin_ticks_ = 0;
        return;
    }
    if (++spin_ticks_ < spin_tick_limit_) return;
    Thread& t = *running_;
    if (t.interrupt) {
        // The emulated CPU stops at its next block and tells where.
        t.interrupt(t.interrupt_context);
        return;
    }
    const std::uintptr_t pc = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(ucontext)->uc_mcontext.gregs[REG_RIP]);
    bool in_module = false;
    for (const ModuleCode& c : module_code_) in_module = in_module || (pc >= c.begin && pc < c.end);
    // In the simulator's or a library's code the thread holds what the host gave it: it is
    // left to run to the next tick, which finds it in the module's code again.
    if (!in_module) return;
    spin_pc_ = pc;
    spun_ = true;
    in_thread_ = false;
    // The module's frames are left behind as a boot torn down in a call leaves them: they hold
    // nothing of the host's. The kernel goes on where switch_to left it.
    to_kernel(t, true);
}

void Kernel::stop_spinning(Thread& t) {
    // The handler that stopped the thread never returned: its signal is let through again.
    sigset_t tick_signal;
    sigemptyset(&tick_signal);
    sigaddset(&tick_signal, kTickSignal);
    ::pthread_sigmask(SIG_UNBLOCK, &tick_signal, nullptr);
    spun_ = false;
    // Where it was: the function by the module's symbols, the object and the offset in it.
    std::string where = hex_address(spin_pc_);
    Dl_info info {};
    void* entry = nullptr;
    const bool found = ::dladdr1(reinterpret_cast<void*>(spin_pc_), &info, &entry, RTLD_DL_SYMENT) != 0;
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
    if (found && info.dli_fname) {
        std::string object = info.dli_fname;
        object = object.substr(object.rfind('/') + 1);
        where = object + "+" + hex_address(spin_pc_ - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
        // The exported function that holds it; a function of the module's own, which the object
        // does not export, is named by the object and the offset alone.
        const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
        if (info.dli_sname && info.dli_saddr && symbol && spin_pc_ < from + symbol->st_size) {
            where = demangled(info.dli_sname) + "+" +
                    hex_address(spin_pc_ - reinterpret_cast<std::uintptr_t>(info.dli_saddr)) + " (" + where + ")";
        }
    }
    stopped_ = spin_text(t, where);
    // No thread runs again; this one waits for ever where it was.
    running_ = &t;
    halt();
    running_ = nullptr;
    Json fields = Json::object();
    fields.set("what", stopped_);
    trace_.event(now_, "fault", fields);
}

std::string Kernel::demangled(const char* symbol) {
    int status = -1;
    char* plain = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
    std::string name = status == 0 && plain ? plain : symbol;
    std::free(plain);
    return name;
}

std::string Kernel::spin_text(const Thread& t, const std::string& where) const {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", spin_limit_);
    return "thread " + t.name + " (id " + std::to_string(t.id) + ") ran " + limit +
           " s of processor time without a platform call, and was stopped at " + where +
           ": module code that never calls the platform freezes the handheld";
}

// ---- the scheduler loop ----------------------------------------------------------------------

void Kernel::run_until(Time end) {
    // Threads due at `end` itself still run (an event at the end of a scenario happens); the
    // run stops at the first scheduling point past `end`, or at `end` when nothing is due.
    arm_tick(true);
    struct Disarm {
        Kernel& k;
        ~Disarm() { k.arm_tick(false); }
    } disarm{*this};
    while (!halted_) {
        wake_expired();
        Thread* t = pick();
        if (!t) {
            // Before the clock jumps: the thread that ran last began its wait now.
            if (trace_.recording()) trace_states();
            std::optional<Time> next;
            for (auto& w : threads_)
                if (w->state == Thread::State::Waiting && w->wake_at && (!next || *w->wake_at < *next))
                    next = *w->wake_at;
            if (next && *next <= end) {
                now_ = std::max(now_, *next);
                continue;
            }
            now_ = std::max(now_, end);
            return;
        }
        if (now_ > end) {
            enqueue(*t, true);
            return;
        }
        if (trace_.recording()) {
            t->state = Thread::State::Running;
            trace_states();
        }
        switch_to(*t);
        if (spun_) {
            stop_spinning(*t);
            break;
        }
        if (t->state == Thread::State::Ended) {
            free_stack(*t);
            continue;
        }
        // The thread made a call: it costs its time, then is served here, on the kernel's stack.
        now_ += kCallCost;
        auto request = t->request;
        t->request = nullptr;
        running_ = t;
        request(t->request_context);
        running_ = nullptr;
        if (t->state == Thread::State::Running) make_ready(*t, true);
    }
    // Halted: the thread that put the handheld to sleep waits for ever, from the time it slept;
    // the clock goes on to `end` as it does when nothing is due, so that a run in slices (or
    // one whose end is not known while it sleeps) ends where its last slice does.
    if (trace_.recording()) trace_states();
    now_ = std::max(now_, end);
}

} // namespace sim
