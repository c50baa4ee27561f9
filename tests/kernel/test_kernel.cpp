// The simulated kernel: scheduling, virtual time, suspension, the id list, the start argument,
// the loader, teardown and determinism, through the kernel's test module and sim-internal
// threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/kernel/handheld.h"
#include "sim/trace/json_read.h"

namespace {

using sim::Handheld;
using sim::JsonLine;
using sim::Time;

struct Boot {
    explicit Boot(const std::string& behaviour, const std::string& file = FIXTURE_MODULE)
        : h(options(behaviour, file)) {}
    static sim::BootOptions options(const std::string& behaviour, const std::string& file) {
        sim::BootOptions o;
        o.module_file = file;
        o.module_path = "ms0:/fixture/" + behaviour;
        return o;
    }
    void run(Time end) {
        std::string error;
        ASSERT_TRUE(h.boot(error)) << error;
        h.run_until(end);
        h.finish();
    }
    template <class T> T* sym(const char* name) { return static_cast<T*>(h.module().symbol(name)); }
    std::vector<int> log() {
        int n = *sym<int>("fixture_log_len");
        int* l = sym<int>("fixture_log");
        return std::vector<int>(l, l + n);
    }
    int result(int i) { return sym<int>("fixture_result")[i]; }
    std::vector<JsonLine> calls(const std::string& op) {
        std::vector<JsonLine> out;
        for (const std::string& line : h.trace().lines()) {
            JsonLine j = JsonLine::parse(line);
            if (j.value("call", "") == op) out.push_back(std::move(j));
        }
        return out;
    }
    Handheld h;
};

TEST(Scheduling, StrictPriorityWithPreemptionAtPlatformCalls) {
    Boot b("priority");
    b.run(100000);
    // high1 preempts the loader at its start call and high2 likewise (notes 1 and 2 before the
    // loader's 100 and 101); low runs only when both wait (3), is preempted mid-loop at a call
    // when their delays end (5 and 6, first come first served), and finishes last (4).
    EXPECT_EQ(b.log(), (std::vector<int>{1, 100, 2, 101, 3, 5, 6, 4}));
}

TEST(Scheduling, BusyPollingAdvancesVirtualTime) {
    Boot b("busy");
    b.run(100000);
    auto polls = b.calls("sceKernelGetThreadId");
    ASSERT_EQ(polls.size(), 1u); // folded
    EXPECT_EQ(polls[0].at("repeat").get<std::int64_t>(), 1000);
    EXPECT_EQ(b.log(), std::vector<int>{1});
    // Every call costs 10 µs: the busy thread's 1000 calls took 10 ms of virtual time.
    Time first = static_cast<Time>(polls[0].at("t").get<std::int64_t>());
    bool ended = false;
    for (const std::string& line : b.h.trace().lines()) (void)line;
    for (auto& t : b.h.kernel().threads())
        if (t->name == "busy") ended = t->state == sim::Thread::State::Ended;
    EXPECT_TRUE(ended);
    EXPECT_GE(b.h.kernel().now(), first + 1000 * sim::kCallCost);
}

TEST(Scheduling, DelaysEndInVirtualTime) {
    Boot b("idle");
    b.run(1000000);
    auto delays = b.calls("sceKernelDelayThread");
    auto polls = b.calls("sceKernelGetThreadId");
    ASSERT_FALSE(delays.empty());
    ASSERT_FALSE(polls.empty());
    // The first pass: a 50 ms delay costs 10 µs and ends 50 ms later; the poll comes then.
    Time d = static_cast<Time>(delays[0].at("t").get<std::int64_t>());
    Time p = static_cast<Time>(polls[0].at("t").get<std::int64_t>());
    EXPECT_EQ(p, d + sim::kCallCost + 50000);
    // About one pass per 50 ms over one virtual second.
    EXPECT_EQ(polls.size(), 19u);
}

TEST(Suspension, EveryErrorCodeAndAWaitingThreadSuspended) {
    Boot b("suspend");
    b.run(100000);
    EXPECT_EQ(b.result(0), sim::kErrIllegalThread);     // suspend self
    EXPECT_EQ(b.result(1), sim::kErrIllegalThread);     // resume self
    EXPECT_EQ(b.result(2), sim::kErrUnknownThread);     // unknown id
    EXPECT_EQ(b.result(3), sim::kErrDormant);           // ended
    EXPECT_EQ(b.result(4), sim::kErrDormant);           // never started
    EXPECT_EQ(b.result(5), sim::kErrNotSuspended);      // resume a running one
    EXPECT_EQ(b.result(6), 0);                          // a waiting thread
    EXPECT_EQ(b.result(7), sim::kErrAlreadySuspended);  // twice
    EXPECT_EQ(b.result(8), 0);
    EXPECT_EQ(b.result(9), sim::kErrDormant);           // it has run to its end by now
    EXPECT_EQ(b.result(10), sim::kErrDormant);          // resume an ended one
    EXPECT_EQ(b.result(11), sim::kErrUnknownThread);
    // The waiting thread's delay ended while it was suspended, but it ran only once resumed,
    // and at once, being of better priority than the caller.
    EXPECT_EQ(b.log(), (std::vector<int>{3, 1, 2}));
}

// The trace tells each change of a thread's state once, at the time the kernel made it: a
// waiting thread suspended is told suspended, its wait ending meanwhile tells nothing, and it
// runs when resumed; the call it waited in says when it returned.
TEST(Suspension, TheTraceTellsEachStateAThreadGoesThrough) {
    Boot b("suspend");
    b.run(100000);
    std::map<std::string, std::int64_t> tid;
    std::map<std::int64_t, std::vector<std::pair<Time, std::string>>> states;
    std::vector<JsonLine> resumes, delays;
    for (const std::string& text : b.h.trace().lines()) {
        const JsonLine line = JsonLine::parse(text);
        const std::string event = line.value("event", "");
        if (event == "thread") tid[line.at("name").get<std::string>()] = line.at("tid").get<std::int64_t>();
        if (event == "state")
            states[line.at("tid").get<std::int64_t>()].emplace_back(line.at("t").get<Time>(),
                                                                     line.at("state").get<std::string>());
        if (line.value("call", "") == "sceKernelResumeThread" && line.at("ret") == 0) resumes.push_back(line);
        if (line.value("call", "") == "sceKernelDelayThread") delays.push_back(line);
    }
    const auto& w = states[tid.at("waiting")];
    std::vector<std::string> told;
    for (const auto& [t, state] : w) told.push_back(state);
    EXPECT_EQ(told, (std::vector<std::string>{"running", "waiting", "suspended", "running", "ended"}));
    // Resumed, it runs as the resume call is served: 10 µs after the call's entry.
    ASSERT_EQ(resumes.size(), 1u);
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[3].first, resumes[0].at("t").get<Time>() + sim::kCallCost);
    // Its delay ended while it was suspended; the call returned when it ran again.
    ASSERT_FALSE(delays.empty());
    const JsonLine& its = delays[0].at("tid") == tid.at("waiting") ? delays[0] : delays[1];
    EXPECT_EQ(its.at("end").get<Time>(), w[3].first);
    EXPECT_EQ(w[1].first, its.at("t").get<Time>() + sim::kCallCost);
    // A thread never started is told nothing; one that only ran and ended, just that.
    EXPECT_TRUE(states[tid.at("never-started")].empty());
    const auto& quick = states[tid.at("quick")];
    ASSERT_EQ(quick.size(), 2u);
    EXPECT_EQ(quick[0].second, "running");
    EXPECT_EQ(quick[1].second, "ended");
    // A call that did not wait has no end.
    for (const std::string& text : b.h.trace().lines()) {
        if (text.find("\"call\":\"sceKernelSuspendThread\"") != std::string::npos) {
            EXPECT_EQ(text.find("\"end\""), std::string::npos) << text;
        }
    }
}

TEST(ThreadList, CreationOrderCapacityAndCount) {
    Boot b("idlist");
    b.run(100000);
    std::vector<int> expected;
    for (auto& t : b.h.kernel().threads()) expected.push_back(t->id);
    // System threads, the loader among them, and the two dormant ones the module made.
    ASSERT_EQ(expected.size(), 5u);
    EXPECT_EQ(b.result(0), 2);                      // written, as the capacity allows
    EXPECT_EQ(b.result(1), 5);                      // the total
    EXPECT_EQ(b.result(2), expected[0]);
    EXPECT_EQ(b.result(3), expected[1]);
    EXPECT_EQ(b.result(4), 5);
    EXPECT_EQ(b.log(), expected);                   // creation order, caller included
    EXPECT_EQ(b.result(5), sim::kErrIllegalType);
    EXPECT_EQ(b.result(10), expected[3]);
    auto lists = b.calls("sceKernelGetThreadmanIdList");
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[0].at("out").at("count").get<std::int64_t>(), 5);
    EXPECT_EQ(lists[0].at("out").at("ids").size(), 2u);
}

// The kernel holds a bounded number of threads: past it a module is told there is no memory,
// and a thread that ends gives its room back.
TEST(Threads, AModuleThatMakesTooManyIsToldThereIsNoMemory) {
    Boot b("many");
    b.run(100000);
    // The loader's thread and two system threads exist besides the module's.
    EXPECT_EQ(b.result(0), static_cast<int>(sim::kMaxThreads) - 3);
    EXPECT_EQ(b.result(1), sim::kErrNoMemory);
    EXPECT_EQ(b.result(2), 0);
    EXPECT_EQ(b.result(3), 1);
    EXPECT_EQ(b.result(4), sim::kErrNoMemory);
}

TEST(Threads, StartArgumentIsCopiedOntoTheNewThreadsStack) {
    Boot b("argcopy");
    b.run(100000);
    std::string path = "ms0:/fixture/argcopy";
    EXPECT_EQ(b.result(0), static_cast<int>(path.size() + 1));
    EXPECT_EQ(b.result(1), 1); // a copy, not the caller's block
    EXPECT_EQ(std::string(b.sym<char>("fixture_arg_seen")), path);
    auto starts = b.calls("sceKernelStartThread");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(sim::json_bytes(starts[0].at("args")[2]), path);
}

TEST(Loader, EveryBootStartsTheModuleWithFreshState) {
    for (int i = 0; i < 3; ++i) {
        Boot b("priority");
        b.run(10000);
        EXPECT_EQ(*b.sym<int>("fixture_starts"), 1);
        EXPECT_EQ(*b.h.start_result(), 0);
    }
}

TEST(Loader, RefusesAModuleWhoseInformationIsWrong) {
    struct Case {
        const char* file;
        const char* says;
    } cases[] = {
        {FIXTURE_WRONG_NAME, "names 'QUILLOMARE', not 'QUILLOMARET'"},
        {FIXTURE_WRONG_ATTRIBUTE, "attribute 0x0800, not 0x1000"},
        {"/nonexistent/quillomaret.so", "cannot load module"},
    };
    for (const Case& c : cases) {
        sim::BootOptions o;
        o.module_file = c.file;
        Handheld h(o);
        std::string error;
        EXPECT_FALSE(h.boot(error)) << c.file;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(Loader, ModuleStartRunsOnTheLoadersThreadWithThePath) {
    Boot b("idle");
    b.run(100000);
    auto creates = b.calls("sceKernelCreateThread");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].at("thread").get<std::string>(), "SceModuleLoader");
    for (auto& t : b.h.kernel().threads())
        if (t->name == "SceModuleLoader") {
            EXPECT_EQ(t->priority, 32);
            EXPECT_EQ(t->stack_request, 4096u);
            EXPECT_EQ(t->kind, sim::ThreadKind::System);
        }
    bool saw_load = false;
    for (const std::string& line : b.h.trace().lines())
        if (line.find("\"event\":\"load\",\"file\":\"ms0:/fixture/idle\"") != std::string::npos) saw_load = true;
    EXPECT_TRUE(saw_load);
}

// Module code that runs on without a platform call would freeze virtual time for ever: past
// a bound of processor time the kernel stops it, names the thread and where it was, and no
// thread runs again. The next boot of the process runs, and is watched, as before.
TEST(Spinning, ModuleCodeThatRunsOnWithoutACallStopsTheBoot) {
    for (int boot = 0; boot < 2; ++boot) {
        Boot b("spin");
        b.h.kernel().set_spin_limit(0.3);
        b.run(10000000);
        const std::string& why = b.h.kernel().stopped();
        int spinner = 0;
        for (auto& t : b.h.kernel().threads())
            if (t->name == "spinner") spinner = t->id;
        EXPECT_EQ(why.rfind("thread spinner (id " + std::to_string(spinner) +
                                ") ran 0.3 s of processor time without a platform call, and was stopped at ",
                            0),
                  0u)
            << why;
        EXPECT_NE(why.find("qm_fixture_module.so+0x"), std::string::npos) << why;
        EXPECT_NE(why.find(": module code that never calls the platform freezes the handheld"), std::string::npos);
        // Time stood where the thread began to spin: the fault is told then, and nothing ran
        // since but the states the stop left (the spinner waits for ever where it was).
        EXPECT_TRUE(b.h.kernel().halted());
        const std::vector<std::string>& lines = b.h.trace().lines();
        std::size_t at = 0;
        while (at < lines.size() && lines[at].find("\"event\":\"fault\"") == std::string::npos) ++at;
        ASSERT_LT(at, lines.size());
        const JsonLine fault = JsonLine::parse(lines[at]);
        EXPECT_EQ(fault.value("what", ""), why);
        EXPECT_LT(fault.at("t").get<Time>(), 2000u);
        EXPECT_EQ(lines[at + 1], "{\"t\":" + std::to_string(fault.at("t").get<Time>()) + ",\"event\":\"state\",\"tid\":" +
                                     std::to_string(spinner) + ",\"state\":\"waiting\"}");
        EXPECT_EQ(JsonLine::parse(lines[at + 2]).value("event", ""), "end");
    }
    Boot idle("idle");
    idle.run(1000000);
    EXPECT_EQ(idle.h.kernel().stopped(), "");
    EXPECT_EQ(idle.calls("sceKernelGetThreadId").size(), 19u);
}

TEST(Teardown, ABootEndsWhileItsThreadsWaitSuspendedOrDormant) {
    for (int i = 0; i < 2; ++i) {
        Boot b("teardown");
        b.run(50000);
        int waiting = 0, suspended = 0, dormant = 0;
        for (auto& t : b.h.kernel().threads()) {
            waiting += t->state == sim::Thread::State::Waiting;
            suspended += t->suspended;
            dormant += t->state == sim::Thread::State::Dormant;
        }
        EXPECT_GE(waiting, 2);
        EXPECT_EQ(suspended, 1);
        EXPECT_EQ(dormant, 1);
        const std::string& end = b.h.trace().lines().back();
        EXPECT_NE(end.find("\"event\":\"end\""), std::string::npos);
    } // each boot is torn down here, its threads never resumed
}

TEST(Determinism, TheSameBootGivesTheSameTrace) {
    std::vector<std::string> first;
    for (int i = 0; i < 2; ++i) {
        Boot b("priority");
        b.run(200000);
        if (i == 0) first = b.h.trace().lines();
        else EXPECT_EQ(b.h.trace().lines(), first);
    }
    EXPECT_GT(first.size(), 10u);
}

TEST(Determinism, AStreamGetsTheLinesKeptAndATraceNoOneReadsChangesNothing) {
    struct Seen {
        std::vector<std::string> lines;
        std::string streamed;
        std::vector<int> log;
        Time end = 0;
    };
    // One boot at a time: each is gone before the next begins.
    auto boot = [](const char* behaviour, bool keep, bool stream) {
        Seen seen;
        std::FILE* f = stream ? std::tmpfile() : nullptr;
        if (stream && !f) ADD_FAILURE() << "no temporary file for the stream";
        {
            Boot b(behaviour);
            b.h.trace().set_stream(f);
            b.h.trace().set_keep_lines(keep);
            b.run(200000);
            seen.lines = b.h.trace().lines();
            seen.log = b.log();
            seen.end = b.h.kernel().now();
        }
        if (f) {
            std::rewind(f);
            for (int c; (c = std::fgetc(f)) != EOF;) seen.streamed.push_back(static_cast<char>(c));
            std::fclose(f);
        }
        return seen;
    };
    for (const char* behaviour : {"priority", "suspend", "idlist", "argcopy"}) {
        SCOPED_TRACE(behaviour);
        Seen kept = boot(behaviour, true, false);
        std::string text;
        for (const std::string& line : kept.lines) text += line + "\n";
        Seen streamed = boot(behaviour, false, true);
        EXPECT_EQ(streamed.streamed, text);
        EXPECT_TRUE(streamed.lines.empty());
        Seen unread = boot(behaviour, false, false);
        EXPECT_TRUE(unread.lines.empty());
        for (const Seen* s : {&streamed, &unread}) {
            EXPECT_EQ(s->log, kept.log);
            EXPECT_EQ(s->end, kept.end);
        }
    }
}

// ---- the kernel alone, with sim-internal threads ---------------------------------------------

struct Bare {
    sim::Trace trace;
    sim::Kernel k{trace};
};

TEST(VirtualTime, VerticalBlankStartsAtEveryMultipleOfThePeriod) {
    Bare b;
    std::vector<Time> woke;
    int id = b.k.create_thread("frames", 20, 4096, sim::ThreadKind::Game, [&] {
        for (int i = 0; i < 3; ++i) {
            b.k.wait_vblank();
            woke.push_back(b.k.now());
        }
        b.k.delay(16683 - 10 - 5); // lands 5 µs before a blank, the next call's cost passes it
        b.k.wait_vblank();
        woke.push_back(b.k.now());
        b.k.wait_forever();
    });
    b.k.start_thread(id, 0, nullptr);
    b.k.run_until(1000000);
    ASSERT_EQ(woke.size(), 4u);
    EXPECT_EQ(woke[0], 16683u);
    EXPECT_EQ(woke[1], 2 * 16683u);
    EXPECT_EQ(woke[2], 3 * 16683u);
    // A blank that starts within the call's own 10 µs ends the wait when the call does.
    EXPECT_EQ(woke[3], 4 * 16683u + 5);
}

TEST(VirtualTime, IdleKernelJumpsToTheNextWakeUpAndStopsAtTheEnd) {
    Bare b;
    std::vector<Time> woke;
    int id = b.k.create_thread("sleeper", 20, 4096, sim::ThreadKind::Game, [&] {
        b.k.delay(3000000);
        woke.push_back(b.k.now());
        b.k.sleep_until(7000000);
        woke.push_back(b.k.now());
        b.k.wait_forever();
    });
    b.k.start_thread(id, 0, nullptr);
    b.k.run_until(10000000);
    EXPECT_EQ(woke, (std::vector<Time>{3000010, 7000000}));
    EXPECT_EQ(b.k.now(), 10000000u);
}

TEST(Faults, AFailingOperationReturnsItsValueAtTheNamedCall) {
    Bare b;
    b.k.add_fault({"sceIoOpen", -5, 2});
    EXPECT_FALSE(b.k.check_fault("sceIoOpen"));
    EXPECT_EQ(b.k.check_fault("sceIoOpen"), -5);
    EXPECT_FALSE(b.k.check_fault("sceIoOpen"));
    b.k.add_fault({"sceIoRead", sim::kErrDefaultFault, 0});
    EXPECT_EQ(b.k.check_fault("sceIoRead"), sim::kErrDefaultFault);
    EXPECT_EQ(b.k.check_fault("sceIoRead"), sim::kErrDefaultFault);
    b.k.heal("sceIoRead");
    EXPECT_FALSE(b.k.check_fault("sceIoRead"));
}

} // namespace
