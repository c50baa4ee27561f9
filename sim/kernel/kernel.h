// The simulated handheld's kernel: one virtual clock, simulated threads run as fibers on one
// host thread, strict priority scheduling on one simulated core, and the entry of every
// platform call.
//
// Execution model
// - Exactly one simulated thread runs at a time. It runs until it makes a platform call; the
//   call switches to the kernel's own stack (the host stack that called run_until), as a system
//   call does, and the kernel serves it there, then picks the thread to run next.
// - Virtual time moves only in the kernel: every call costs kCallCost µs before it is served;
//   a delay, a wait for the vertical blank or a sleep moves the clock to the wake-up when no
//   thread is ready. Code between platform calls takes no virtual time, so a boot is
//   deterministic by construction and exact virtual times can be asserted.
// - Scheduling is by priority (lower number first), first come first served among equals, no
//   time slicing. After a call that did not block, the caller goes back to the front of its
//   queue, so it goes on unless a thread of strictly better priority became ready meanwhile
//   (preemption at platform calls). A thread whose wait ends joins the back of its queue.
// - Suspension is orthogonal to waiting: a suspended thread does not run until resumed, and a
//   waiting thread that is suspended runs again only when its wait has ended and it has been
//   resumed. There is no nesting count.
// - A boot can be torn down at any moment (the destructor): fibers are dropped, never resumed,
//   so no host thread is ever left inside module code. Sim-internal thread code must therefore
//   hold no heap objects of its own across a blocking call.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "platform/types.h"
#include "sim/trace/json.h"
#include "sim/trace/trace.h"

namespace sim {

inline constexpr Time kCallCost = 10;        // µs of virtual time per platform call
inline constexpr Time kVblankPeriod = 16683; // a vertical blank starts at every multiple

// Error codes of the thread operations.
inline constexpr int kErrIllegalThread = static_cast<int>(0x80020197);  // the caller itself
inline constexpr int kErrUnknownThread = static_cast<int>(0x80020198);  // no such id
inline constexpr int kErrIllegalEntry = static_cast<int>(0x80020199);   // null entry
inline constexpr int kErrIllegalPriority = static_cast<int>(0x8002019E);
inline constexpr int kErrIllegalStack = static_cast<int>(0x800201A0);   // below 512 bytes
inline constexpr int kErrDormant = static_cast<int>(0x800201A2);        // not started, or ended
inline constexpr int kErrAlreadySuspended = static_cast<int>(0x800201A3);
inline constexpr int kErrNotDormant = static_cast<int>(0x800201A4);     // started already
inline constexpr int kErrNotSuspended = static_cast<int>(0x800201A5);
inline constexpr int kErrIllegalType = static_cast<int>(0x800201BB);    // id list type
inline constexpr int kErrNoMemory = static_cast<int>(0x80020190);       // no room for a thread

// The most threads that exist at once (made and not yet ended): the system's, the game's and
// the spawned ones (the scenario starts at most 1024 of those) and the module's own. Each has a
// host stack of its own; a module that asks for more is told there is no memory.
inline constexpr std::size_t kMaxThreads = 2048;
// What a failing operation returns when a fault names no value.
inline constexpr int kErrDefaultFault = static_cast<int>(0x80020001);

enum class ThreadKind { System, Game, Module };
const char* thread_kind_name(ThreadKind kind);
// What the trace's state events tell of a thread: a suspended thread is suspended whether its
// wait has ended or not; a dormant one is told nothing.
enum class TracedState { None, Running, Ready, Waiting, Suspended, Ended };
const char* traced_state_name(TracedState state);

class Kernel;

struct Thread {
    enum class State { Dormant, Ready, Running, Waiting, Ended };

    int id = 0;
    std::string name;
    int priority = 0;
    ThreadKind kind = ThreadKind::System;
    State state = State::Dormant;
    bool suspended = false;
    std::size_t stack_request = 0;
    TracedState traced = TracedState::None; // the state the trace told last

    // A waiting thread's wake-up (nullopt: waits for ever) and the order it began waiting in.
    std::optional<Time> wake_at;
    std::uint64_t wait_seq = 0;

    // What the thread runs: a sim-internal body, or a module entry with its argument block.
    std::function<void()> body;
    SceKernelThreadEntry entry = nullptr;

    // The host side of the fiber: where it stopped (a Boost.Context context on its stack).
    void* context = nullptr;
    void* stack_base = nullptr; // mapping, guard page included
    std::size_t stack_mapping = 0;
    void* stack_low = nullptr; // usable stack
    std::size_t stack_size = 0;
    void* asan_fake_stack = nullptr;
    std::uint32_t entry_args = 0;
    void* entry_argp = nullptr;

    // The thread's place in the ready queue of its priority, linked through the threads
    // themselves so that queueing allocates nothing.
    Thread* ready_prev = nullptr;
    Thread* ready_next = nullptr;
    bool queued = false;

    // How the kernel stops this thread's module code when it runs elsewhere than on the
    // host's processor (on the emulated CPU): called from a signal handler, so it may only ask
    // for a stop. Null: the code runs on the host, where the kernel stops it itself.
    void (*interrupt)(void*) = nullptr;
    void* interrupt_context = nullptr;

    // The call in progress, served on the kernel's stack.
    void (*request)(void*) = nullptr;
    void* request_context = nullptr;
    // What the trace line of the call in progress says, made only when the trace is read;
    // held here, not on the fiber's stack, so that a boot torn down during a blocking call
    // frees it.
    Json call_args;
    Json call_out;
    bool call_has_out = false;
};

// The processor time a thread's code may run without a platform call before the kernel stops
// the boot: module code that loops without one freezes virtual time, and so the handheld, for
// ever. Code between two calls takes microseconds to milliseconds, on the emulated CPU and under
// the sanitizers too.
inline constexpr double kDefaultSpinLimit = 2.0;

// The state the trace tells of `t` (None while it is dormant).
TracedState traced_state_of(const Thread& t);

// A platform operation that fails by the scenario's word: from then on (or only at its N-th
// call from boot) it does nothing, writes nothing and returns `value`.
struct FaultRule {
    std::string operation;
    std::int64_t value = kErrDefaultFault;
    std::uint64_t call = 0; // 0: every call
};

class Kernel {
public:
    explicit Kernel(Trace& trace);
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    // The kernel of the boot in progress on this host thread (one at a time).
    static Kernel* current();

    Time now() const { return now_; }
    Trace& trace() { return trace_; }

    // ---- threads -------------------------------------------------------------------------
    // A sim-internal thread (system or game): created dormant, started with start_thread.
    int create_thread(std::string name, int priority, std::size_t stack, ThreadKind kind,
                      std::function<void()> body);
    // A module thread, as sceKernelCreateThread makes it: the id or an error code.
    int create_module_thread(const char* name, SceKernelThreadEntry entry, int priority,
                             int stack);
    // Starts a dormant thread. The argument block (len bytes at argp) is copied onto the new
    // thread's stack and the entry receives the copy. Returns 0 or an error code.
    int start_thread(int id, std::uint32_t len, const void* argp);
    int suspend_thread(int id);
    int resume_thread(int id);
    // Writes at most `capacity` ids of the threads not yet ended, in creation order; stores
    // the total in *count; returns the number written (or kErrIllegalType).
    int thread_id_list(int type, SceUID* ids, int capacity, int* count) const;

    Thread* running() const { return running_; }
    Thread* find(int id) const;
    const std::vector<std::unique_ptr<Thread>>& threads() const { return threads_; }

    // ---- inside a call (kernel stack): make the calling thread wait ----------------------
    void block_until(Time t);
    void block_forever();
    // From the host, between runs: a waiting thread whose wake-up lies after `t`, or that
    // waits for ever, wakes at `t` instead. It keeps its place among the threads that began
    // waiting before and after it, so it wakes as it would have had it asked for `t` itself.
    void wake_by(int id, Time t);
    // The first vertical blank start after `t`.
    static Time next_vblank_after(Time t) { return (t / kVblankPeriod + 1) * kVblankPeriod; }
    // The whole handheld sleeps: the clock jumps to `t` with no thread running.
    void advance_to(Time t);
    // The handheld sleeps to the end of the run: no thread runs again, the calling thread's
    // call never returns, and run_until stops; the clock then goes on with each run_until.
    void halt();
    bool halted() const { return halted_; }

    // ---- from sim-internal thread code (on its fiber) -----------------------------------
    void delay(Time us);
    void sleep_until(Time t);
    void wait_vblank();
    void wait_forever();

    // Runs `fn` on the kernel's stack as a call of the running thread; `fn` may block it.
    void syscall(void (*fn)(void*), void* context);
    template <class F> void syscall(F& fn) {
        syscall([](void* c) { (*static_cast<F*>(c))(); }, &fn);
    }

    // ---- faults --------------------------------------------------------------------------
    void add_fault(FaultRule rule);
    void heal(const std::string& operation);
    // Counts a call of `operation` by module code; the value it must fail with, if any.
    std::optional<std::int64_t> check_fault(const char* operation);

    // ---- module code that runs on without a call --------------------------------------
    // Module code lies at [begin, end) of the host's memory (a shared object's code).
    void add_module_code(std::uintptr_t begin, std::uintptr_t end);
    // The processor seconds a thread may run between two platform calls (kDefaultSpinLimit;
    // 0: no bound). Past it, module code is stopped, the boot with it: a `fault` event tells
    // the thread and where it was, and no thread runs again.
    void set_spin_limit(double seconds) { spin_limit_ = seconds; }
    double spin_limit() const { return spin_limit_; }
    // Why the kernel stopped the boot ("" while it has not).
    const std::string& stopped() const { return stopped_; }
    // What stopping thread `t`, found spinning at `where`, says.
    std::string spin_text(const Thread& t, const std::string& where) const;
    // The function a symbol of the module's code names, as its source spells it (the symbol
    // itself when it is no mangled C++ name), for those messages.
    static std::string demangled(const char* symbol);

    // ---- running -------------------------------------------------------------------------
    // Runs threads until virtual time passes `end` (threads due at `end` itself still run), or
    // reaches it with nothing left to do. Call on the host stack, not in a fiber; a later call
    // goes on from where this one stopped.
    void run_until(Time end);
    bool in_fiber() const { return running_ != nullptr; }

private:
    friend struct FiberEntry;
    friend struct SpinTick;

    // The threads ready to run at one priority, first in line at `head`.
    struct ReadyQueue {
        Thread* head = nullptr;
        Thread* tail = nullptr;
    };

    int new_thread_id();
    // Writes a state event for each thread whose state changed since the trace told it last.
    // Called, when the trace is read, where the kernel picks the next thread, so that a thread
    // that makes a call and goes on tells nothing in between.
    void trace_states();
    Thread& add_thread(std::string name, int priority, std::size_t stack, ThreadKind kind);
    void make_ready(Thread& t, bool front);
    void enqueue(Thread& t, bool front);
    void unqueue(Thread& t);
    static void unlink(ReadyQueue& q, Thread& t);
    void wake_expired();
    Thread* pick();
    void switch_to(Thread& t);
    void to_kernel(Thread& t, bool dying);
    void exit_running();
    void free_stack(Thread& t);

    Trace& trace_;
    Time now_ = 0;
    std::vector<std::unique_ptr<Thread>> threads_;
    // One queue per priority in use; a queue, once made, stays for the boot.
    std::map<int, ReadyQueue> ready_;
    Thread* running_ = nullptr;
    std::uint64_t wait_seq_ = 0;
    int created_ = 0;
    std::size_t live_ = 0; // threads made and not yet ended
    std::vector<Thread*> due_; // wake_expired's list, kept to keep its room

    void* kernel_context_ = nullptr; // where the kernel's stack stopped to run a thread

    bool halted_ = false;
    std::vector<FaultRule> faults_;

    // The processor-time tick (a timer of this host thread's processor clock, armed while
    // run_until runs) and what it has seen: switches_ counts the switches to a thread, and a
    // thread that is switched to (in_thread_) with no switch over spin_ticks_ ticks spins.
    struct ModuleCode {
        std::uintptr_t begin, end;
    };
    std::vector<ModuleCode> module_code_;
    double spin_limit_ = kDefaultSpinLimit;
    void* timer_ = nullptr; // the timer, once made
    bool timer_made_ = false;
    std::atomic<bool> in_thread_{false};
    std::atomic<std::uint64_t> switches_{0};
    std::uint64_t tick_switches_ = 0;
    int spin_ticks_ = 0;
    int spin_tick_limit_ = 0;
    // Where the tick stopped a thread's host code: its program counter.
    std::uintptr_t spin_pc_ = 0;
    std::atomic<bool> spun_{false};
    std::string stopped_;
    void arm_tick(bool on);
    void tick(void* ucontext);
    // On the kernel's stack, once the tick stopped `t`: the boot ends there.
    void stop_spinning(Thread& t);
    // Calls by operation name, looked up without making a string.
    std::map<std::string, std::uint64_t, std::less<>> call_counts_;
};

// ---- platform calls made by module code ---------------------------------------------------

namespace detail {
inline Json ret_json(int v) { return Json::i32(v); }
inline Json ret_json(long long v) { return Json(v); }
inline Json ret_json(long v) { return Json(v); }
// A returned string of the handheld's memory as the string; any other value, as a failure
// hands back in its place, as the address it is (null as null).
inline Json ret_json(char* s) {
    if (!s || handheld_memory_holds(s)) return Json::str(s);
    return Json(static_cast<long long>(reinterpret_cast<std::uintptr_t>(s)));
}
template <class R> R fault_value(std::int64_t v) {
    if constexpr (std::is_pointer_v<R>) {
        // The fault's 32-bit value as the address, as the handheld would hand it back.
        return reinterpret_cast<R>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(v)));
    } else {
        return static_cast<R>(v);
    }
}
[[noreturn]] void no_fiber(const char* op);
// Writes the trace line of `thread`'s call in progress, which began at `t` and returns now.
void trace_call(Kernel& kernel, Thread& thread, Time t, const char* op, const Json& ret);
} // namespace detail

// Context of one call: the body says what the call wrote through its pointers for the trace.
struct Call {
    Kernel& kernel;
    Thread& thread;
    Time t;      // virtual time at entry
    bool traced; // the trace is read, so the call's line is made
    // `make` returns what the call wrote; it runs only when the line is made.
    template <class Make> void set_out(Make&& make) {
        if (!traced) return;
        thread.call_out = make();
        thread.call_has_out = true;
    }
};

// Serves one platform call of module code: costs kCallCost, honours the fault table (a failing
// call does nothing and returns the fault's value), runs `body` on the kernel's stack and
// writes the trace line when the call returns. R is the operation's result type (void, an
// integer or a pointer); `args` makes the arguments' JSON array, at entry, and only when the
// trace is read, so that a run no one traces formats nothing.
template <class R, class Args, class Body> R platform_call(const char* op, Args&& args, Body&& body) {
    Kernel* k = Kernel::current();
    if (!k || !k->in_fiber()) detail::no_fiber(op);
    Thread& self = *k->running();
    Call call{*k, self, k->now(), k->trace().recording()};
    if (call.traced) self.call_args = args();
    std::conditional_t<std::is_void_v<R>, int, R> result{};
    auto finish = [&] {
        Json ret;
        if constexpr (!std::is_void_v<R>) ret = detail::ret_json(result);
        detail::trace_call(*k, self, call.t, op, ret);
    };
    bool blocked = false;
    auto serve = [&] {
        std::optional<std::int64_t> fault = k->check_fault(op);
        if (fault) {
            if constexpr (!std::is_void_v<R>) result = detail::fault_value<R>(*fault);
        } else if constexpr (std::is_void_v<R>) {
            body(call);
        } else {
            result = body(call);
        }
        blocked = self.state == Thread::State::Waiting;
        if (call.traced && !blocked) finish();
    };
    k->syscall(serve);
    // A call that blocked is written when its thread runs again: now, before it goes on.
    if (call.traced && blocked) finish();
    if constexpr (!std::is_void_v<R>) return result;
}

} // namespace sim
