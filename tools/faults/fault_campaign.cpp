// The fault campaign's runs and their judgement: see fault_campaign.h and docs/faults.md.
#include "tools/faults/fault_campaign.h"

#include <algorithm>
#include <map>
#include <set>

namespace faults {

namespace {

constexpr sim::Time kWatchStep = 1000; // how finely a run is watched for the menu's openings
constexpr std::int64_t kWatcherPoll = 50000;

constexpr const char* kOpening = "extension_get_image_path";
constexpr const char* kSwitchStart = "sctrlSEUmountUmd";

// The calls a switch is made of, after the thaw and before the freeze that end it.
const std::set<std::string> kSwitchOps = {
    "sctrlSEUmountUmd", "sctrlSESetDiscOut", "sceUmdSetDriveStatus", "sctrlSEMountUmdFromFile",
    "extension_set_image_path", "sceIoDevctl", "sceSysconReadClock", "sceSysconWriteAlarm",
    "scePowerRequestSuspend"};

// The calls that bring the new image in: failing one may leave no image at all.
const std::set<std::string> kBringIn = {"sctrlSEMountUmdFromFile", "extension_set_image_path",
                                        "sceIoDevctl", "scePowerRequestSuspend"};

const std::set<std::string> kAlarmOps = {"sceSysconReadAlarm", "sceSysconWriteAlarm"};

// Calls that begin a new stretch of a run, for telling alike calls apart.
const std::set<std::string> kStretchMarks = {kOpening, kSwitchStart, "sceSysconWriteAlarm"};

// Failures whose effect on the second press the rules require.
struct Required {
    const char* op;
    const char* why;
};
const Required kRecoveryRequired[] = {
    {"sceKernelCreateThread",
     "a watcher that cannot be created leaves the module resident without one: the hotkey never "
     "opens the menu"},
    {"sceKernelStartThread",
     "a watcher that is not started never runs: the hotkey never opens the menu"},
    {"sctrlSEGetConfig",
     "a configuration record the extension does not fill reads as zero: UMD mode 0, whose switch "
     "mounts the image itself"},
    {"sceIoOpen", "an unreadable hotkey file gives the default hotkey, L + R + NOTE"},
    {"sceIoRead", "an unreadable hotkey file gives the default hotkey, L + R + NOTE"},
};

const char* recovery_required(const Fault* fault) {
    if (!fault) return nullptr;
    for (const Required& r : kRecoveryRequired)
        if (fault->op == r.op) return r.why;
    return nullptr;
}

std::string served_text(const Served& s) { return s ? *s : std::string("nothing"); }

std::string join(const std::vector<std::string>& ops) {
    std::string s;
    for (const std::string& op : ops) s += (s.empty() ? "" : ", ") + op;
    return s.empty() ? "nothing" : s;
}

const Switch* switch_of(const Observation& o, int opening) {
    for (const Switch& s : o.switches)
        if (s.opening == opening) return &s;
    return nullptr;
}

void read_trace(const std::vector<std::string>& lines, Observation& out) {
    std::map<std::string, std::uint64_t> counts;
    std::map<int, std::string> previous_op;
    int marks = 0;
    for (const std::string& line : lines) {
        // Of the events only a thread's making and the end count here; the others (the
        // threads' states and the frames are most of the lines) are not parsed. No string of a
        // call line holds the text: its quotes would be escaped.
        if (line.find(",\"event\":\"") != std::string::npos && line.find(",\"event\":\"thread\"") == std::string::npos &&
            line.find(",\"event\":\"end\"") == std::string::npos)
            continue;
        const sim::JsonLine j = sim::JsonLine::parse(line);
        if (j.contains("event")) {
            const std::string event = j.at("event").get<std::string>();
            if (event == "thread" && j.at("kind") == "game")
                out.game_threads.push_back(static_cast<int>(j.at("tid").get<std::int64_t>()));
            if (event == "end")
                for (const sim::JsonLine& id : j.at("suspended"))
                    if (std::count(out.game_threads.begin(), out.game_threads.end(), id.get<std::int64_t>()))
                        out.suspended_game.push_back(static_cast<int>(id.get<std::int64_t>()));
            continue;
        }
        Call c;
        c.op = j.at("call").get<std::string>();
        c.thread = j.at("thread").get<std::string>();
        c.tid = static_cast<int>(j.at("tid").get<std::int64_t>());
        c.t = static_cast<sim::Time>(j.at("t").get<std::int64_t>());
        c.args = j.at("args");
        c.repeat = j.value("repeat", std::uint64_t{1});
        c.occurrence = counts[c.op] + 1;
        counts[c.op] += c.repeat;
        if (c.op == kOpening) ++out.openings;
        c.opening = out.openings;
        if (kStretchMarks.count(c.op)) ++marks;
        const auto o = j.find("out");
        c.kind = std::to_string(marks) + "|" + c.thread + "|" + c.op;
        c.signature = std::to_string(marks) + "|" + c.thread + "|" + c.op + "|" + c.args.dump() +
                      "|" + j.at("ret").dump() + "|" + (o != j.end() ? o->dump() : "") + "|" +
                      previous_op[c.tid];
        previous_op[c.tid] = c.op;
        out.calls.push_back(std::move(c));
    }

    for (std::size_t i = 0; i < out.calls.size(); ++i) {
        const Call& first = out.calls[i];
        if (first.op != kSwitchStart) continue;
        Switch s;
        s.opening = first.opening;
        for (std::size_t k = i; k < out.calls.size(); ++k) {
            const Call& c = out.calls[k];
            if (c.tid != first.tid) continue;
            if (!kSwitchOps.count(c.op)) break;
            s.ops.push_back(c.op);
            if (!s.path && (c.op == "sctrlSEMountUmdFromFile" || c.op == "extension_set_image_path") &&
                c.args.size() > 0 && c.args[0].is_string())
                s.path = sim::json_bytes(c.args[0]);
        }
        out.switches.push_back(std::move(s));
    }

    std::size_t last_opening = out.calls.size();
    for (std::size_t i = 0; i < out.calls.size(); ++i)
        if (out.calls[i].op == kOpening) last_opening = i;
    if (last_opening < out.calls.size())
        for (std::size_t i = last_opening + 1; i < out.calls.size(); ++i) {
            const Call& c = out.calls[i];
            if (c.tid == out.calls[last_opening].tid && c.op == "sceKernelDelayThread" &&
                c.args.size() == 1 && c.args[0].get<std::int64_t>() == kWatcherPoll)
                out.polls_after_last_opening = true;
        }
}

} // namespace

bool observe(const sim::Scenario& scenario, const sim::RunOptions& options, Observation& out,
             std::string& error) {
    sim::ScenarioRun run(scenario, options);
    if (run.boot(error) != sim::ScenarioRun::Status::ok) return false;
    sim::Handheld& handheld = run.handheld();
    sim::Devices& devices = run.devices();
    auto served = [&]() -> Served {
        return devices.extension.serving() ? devices.extension.mounted() : std::nullopt;
    };

    // The run goes in small steps so that what is served can be seen as the menu opens: before
    // the first opening nothing has been switched, and before the second the first switch is
    // over. Nothing changes the served image between an opening and its switch.
    std::size_t scanned = 0;
    const std::string opening_line = std::string("\"call\":\"") + kOpening + "\"";
    for (sim::Time t = 0; t < scenario.end && !handheld.kernel().halted();) {
        // From the time reached, which a sleep may have moved far past t.
        t = std::min<sim::Time>(std::max(t, handheld.kernel().now()) + kWatchStep, scenario.end);
        handheld.run_until(t);
        const std::vector<std::string>& lines = handheld.trace().lines();
        for (; scanned < lines.size(); ++scanned)
            if (lines[scanned].find(opening_line) != std::string::npos &&
                out.served_at_opening.size() < 2)
                out.served_at_opening.push_back(served());
    }
    run.run();

    out.served_end = served();
    out.stopped = handheld.stopped();
    out.alarm_end = devices.syscon.alarm();
    out.asleep_end = devices.asleep();
    read_trace(handheld.trace().lines(), out);
    return true;
}

std::vector<Fault> fault_list(const Observation& clean, Selection selection) {
    std::vector<Fault> list;
    std::set<std::string> seen;
    for (const Call& c : clean.calls) {
        const bool take = selection == Selection::every ||
                          seen.insert(selection == Selection::alike ? c.signature : c.kind).second;
        if (take) list.push_back({c.op, c.occurrence, &c});
    }
    return list;
}

std::string campaign_problem(const Observation& clean) {
    if (clean.openings < 2 || !switch_of(clean, 1) || !switch_of(clean, 2))
        return "the clean run opened the menu " + std::to_string(clean.openings) + " time(s) and "
               "switched " + std::to_string(clean.switches.size()) + " time(s): a campaign "
               "needs a first opening that switches and a second press that switches again";
    return "";
}

std::vector<Finding> judge(const sim::Scenario& scenario, const Observation& clean,
                           const Fault* fault, const Observation& run) {
    std::vector<Finding> found;
    auto add = [&](const char* invariant, std::string what, std::string expected = "") {
        found.push_back({invariant, std::move(what), std::move(expected)});
    };
    const std::string op = fault ? fault->op : "";

    // ended: not stopped, back to polling, awake.
    if (!run.stopped.empty()) add("ended", "the boot stopped: " + run.stopped);
    if (run.asleep_end) add("ended", "the handheld is still asleep at the end");
    if (run.openings > 0 && !run.polls_after_last_opening)
        add("ended", "the watcher did not go back to polling after the last opening");

    // thawed: no game thread left suspended, but the one whose own resume failed.
    for (int id : run.suspended_game) {
        const bool own_resume = op == "sceKernelResumeThread" && fault->clean &&
                                !fault->clean->args.empty() &&
                                fault->clean->args[0].get<std::int64_t>() == id;
        add("thawed", "game thread " + std::to_string(id) + " is left suspended",
            own_resume ? "its own resume failed, and nothing is retried" : "");
    }

    // alarm: the one set before the menu opened.
    if (run.alarm_end != scenario.alarm)
        add("alarm",
            "the wake alarm is " + std::to_string(run.alarm_end) + ", not " +
                std::to_string(scenario.alarm),
            op == "sceSysconReadAlarm"   ? "a failed alarm read saves 0, which is written back"
            : op == "sceSysconWriteAlarm" ? "a failed alarm write leaves the alarm as it was"
                                          : "");

    // disc: after the switch the failure fell in, the old image or the new one.
    const int opening = fault && fault->clean ? fault->clean->opening : 0;
    const int judged = opening <= 1 ? 1 : 2;
    if (run.openings >= judged && static_cast<int>(run.served_at_opening.size()) >= judged) {
        const Served old_image = run.served_at_opening[judged - 1];
        const Switch* s = switch_of(run, judged);
        const Served after = judged == 1 && run.served_at_opening.size() >= 2 ? run.served_at_opening[1]
                                                                              : run.served_end;
        const bool is_old = after == old_image;
        const bool is_new = s && s->path && after == s->path;
        if (!is_old && !is_new)
            add("disc",
                "after switch " + std::to_string(judged) + " the extension serves " +
                    served_text(after) + ", neither the old image (" + served_text(old_image) +
                    ") nor the new one (" + (s ? served_text(s->path) : std::string("no switch")) + ")",
                !after && kBringIn.count(op) ? "a failed " + op + " brings no image in: the disc is lost until the next switch"
                                             : "");
    }

    // recovers: a second press, with nothing failing, opens the menu and switches as in the
    // clean run.
    if (fault && opening <= 1) {
        const char* why = recovery_required(fault);
        const Switch* mine = switch_of(run, 2);
        const Switch* theirs = switch_of(clean, 2);
        if (run.openings < 2)
            add("recovers", "the second press did not open the menu", why ? why : "");
        else if (!mine)
            add("recovers", "the second opening made no switch", why ? why : "");
        else if (theirs && mine->ops != theirs->ops)
            add("recovers", "the second switch made " + join(mine->ops) + "; the clean run " + join(theirs->ops),
                why ? why : "");
        else if (run.served_end != mine->path)
            add("recovers",
                "after the second switch the extension serves " + served_text(run.served_end) +
                    ", not " + served_text(mine->path),
                why ? why : "");
    }
    return found;
}

} // namespace faults
