// A run's timeline: the demo's in the Trace Event Format, held to the trace it was made from
// (each thread's states, the calls, the menu, the sleep, the frames), the same file from
// `timeline --json` over the written trace, its picture, and the lines it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devices/picture.h"
#include "tests/handheld/command.h"

namespace {

using Json = nlohmann::ordered_json;

std::vector<Json> trace_lines(const std::string& text) {
    std::vector<Json> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        lines.push_back(Json::parse(text.substr(at, nl - at)));
        at = nl + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

std::int64_t num(const Json& j, const char* name) { return j.at(name).get<std::int64_t>(); }

struct Demo {
    CommandFolder folder;
    CommandResult result;
    std::vector<Json> trace;
    Json timeline;
    Demo() {
        // Mode 3 swaps the disc through a sleep and a wake.
        result = folder.run({"demo", "--mode", "3", "--out", "d", "--timeline", "d/timeline.json"});
        trace = trace_lines(CommandFolder::slurp(folder.path() + "/d/trace.jsonl"));
        timeline = Json::parse(CommandFolder::slurp(folder.path() + "/d/timeline.json"));
    }
};

const Demo& demo() {
    static const Demo d;
    return d;
}

// The viewer's events of one kind on one track, by their start.
using Track = std::pair<std::int64_t, std::int64_t>; // pid, tid
std::map<Track, std::vector<Json>> spans_by_track(const Json& events) {
    std::map<Track, std::vector<Json>> by;
    for (const Json& e : events)
        if (e.at("ph") == "X") by[{num(e, "pid"), num(e, "tid")}].push_back(e);
    return by;
}

TEST(DemoTimeline, IsWellFormedAndNamesEveryThread) {
    const Demo& d = demo();
    ASSERT_EQ(d.result.status, 0) << d.result.err;
    ASSERT_TRUE(d.timeline.at("traceEvents").is_array());
    EXPECT_EQ(d.timeline.at("displayTimeUnit"), "ms");
    std::map<std::int64_t, std::string> names; // the threads' tracks
    for (const Json& e : d.timeline.at("traceEvents")) {
        const std::string ph = e.at("ph");
        ASSERT_TRUE(ph == "M" || ph == "X" || ph == "i") << e;
        ASSERT_TRUE(e.at("name").is_string() && e.at("pid").is_number_integer()) << e;
        if (ph == "M") {
            ASSERT_TRUE(e.at("args").is_object()) << e;
            if (e.at("name") == "thread_name" && num(e, "pid") == 1)
                names[num(e, "tid")] = e.at("args").at("name");
            continue;
        }
        ASSERT_TRUE(e.at("tid").is_number_integer() && e.at("ts").is_number_unsigned()) << e;
        if (ph == "X") {
            ASSERT_GT(num(e, "dur"), 0) << e;
        } else {
            ASSERT_EQ(e.at("s"), "t") << e;
        }
    }
    std::size_t threads = 0;
    for (const Json& line : d.trace) {
        if (line.value("event", "") != "thread") continue;
        ++threads;
        ASSERT_TRUE(names.count(num(line, "tid"))) << line;
        EXPECT_EQ(names[num(line, "tid")].rfind(line.at("name").get<std::string>() + " (", 0), 0u);
    }
    EXPECT_EQ(names.size(), threads);
    // A viewer draws a track's spans as a stack: each ends before the next begins or holds it.
    for (const auto& [track, spans] : spans_by_track(d.timeline.at("traceEvents"))) {
        std::vector<std::int64_t> open; // the ends of the spans that hold the one at hand
        std::int64_t last = -1;
        for (const Json& s : spans) {
            const std::int64_t b = num(s, "ts"), e = b + num(s, "dur");
            ASSERT_GE(b, last) << "out of order on " << track.first << "/" << track.second;
            last = b;
            while (!open.empty() && open.back() <= b) open.pop_back();
            ASSERT_TRUE(open.empty() || e <= open.back()) << "overlaps its holder: " << s;
            open.push_back(e);
        }
    }
}

// Every state event of the trace is a span of its thread up to the thread's next state event;
// every call a span from its time to its end (or its cost, repeat times).
TEST(DemoTimeline, ItsSpansAreTheTracesStatesAndCalls) {
    const Demo& d = demo();
    ASSERT_EQ(d.result.status, 0) << d.result.err;
    const auto tracks = spans_by_track(d.timeline.at("traceEvents"));
    std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::string>>> states;
    std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> calls;
    std::int64_t end = 0;
    for (const Json& line : d.trace) {
        end = std::max(end, num(line, "t"));
        if (line.value("event", "") == "state") states[num(line, "tid")].emplace_back(num(line, "t"), line.at("state"));
        if (line.contains("call")) {
            const std::int64_t t = num(line, "t");
            const std::int64_t until = line.contains("end") ? num(line, "end") : t + 10 * line.value("repeat", 1);
            calls[num(line, "tid")].emplace_back(t, until);
            end = std::max(end, until);
        }
    }
    ASSERT_FALSE(states.empty());
    for (const auto& [tid, told] : states) {
        std::vector<std::pair<std::int64_t, std::string>> want;
        std::vector<std::int64_t> ends;
        for (std::size_t i = 0; i < told.size(); ++i) {
            const std::int64_t until = i + 1 < told.size() ? told[i + 1].first : end;
            if (told[i].second != "ended" && until > told[i].first) {
                want.push_back(told[i]);
                ends.push_back(until);
            }
        }
        const auto& got = tracks.at({1, tid});
        ASSERT_EQ(got.size(), want.size()) << tid;
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(num(got[i], "ts"), want[i].first) << got[i];
            EXPECT_EQ(got[i].at("name"), want[i].second) << got[i];
            EXPECT_EQ(num(got[i], "ts") + num(got[i], "dur"), ends[i]) << got[i];
        }
    }
    for (const auto& [tid, made] : calls) {
        const auto& got = tracks.at({2, tid});
        ASSERT_EQ(got.size(), made.size()) << tid;
        for (std::size_t i = 0; i < made.size(); ++i) {
            EXPECT_EQ(num(got[i], "ts"), made[i].first) << got[i];
            EXPECT_EQ(num(got[i], "ts") + num(got[i], "dur"), made[i].second) << got[i];
            EXPECT_TRUE(got[i].at("args").contains("args")) << got[i];
        }
    }
}

// The handheld's own spans: the menu from its question of what is served to its closing
// pause, the sleep from "sleep" to "wake"; and a frame instant for each picture shown.
TEST(DemoTimeline, ItsMenuSleepAndFramesAreTheTraces) {
    const Demo& d = demo();
    ASSERT_EQ(d.result.status, 0) << d.result.err;
    std::int64_t asked = -1, pause = -1, sleep = -1, wake = -1, frames = 0;
    for (const Json& line : d.trace) {
        const std::string call = line.value("call", ""), event = line.value("event", "");
        if (call == "extension_get_image_path") asked = num(line, "t");
        if (call == "sceKernelDelayThread" && line.at("args")[0] == 3000000) pause = num(line, "t");
        if (call == "sceKernelDcacheWritebackAll") frames += line.value("repeat", 1);
        if (event == "frame") ++frames;
        if (event == "sleep") sleep = num(line, "t");
        if (event == "wake") wake = num(line, "t");
    }
    ASSERT_TRUE(asked >= 0 && pause > asked && sleep > asked && wake > sleep);
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> spans;
    std::int64_t shown = 0;
    for (const Json& e : d.timeline.at("traceEvents")) {
        if (e.at("ph") == "X" && num(e, "pid") == 3) spans[e.at("name")] = {num(e, "ts"), num(e, "ts") + num(e, "dur")};
        shown += e.at("ph") == "i" && e.at("name") == "frame";
    }
    EXPECT_EQ(spans["menu"], std::make_pair(asked, pause));
    EXPECT_EQ(spans["asleep"], std::make_pair(sleep, wake));
    EXPECT_GT(frames, 100);
    EXPECT_EQ(shown, frames);
}

// `timeline` over the written trace makes the file the run made, and a picture.
TEST(TimelineCommand, MakesTheRunsFileAndAPictureFromTheWrittenTrace) {
    const Demo& d = demo();
    ASSERT_EQ(d.result.status, 0) << d.result.err;
    CommandFolder folder;
    folder.write("trace.jsonl", CommandFolder::slurp(d.folder.path() + "/d/trace.jsonl"));
    const CommandResult r =
        folder.run({"timeline", "trace.jsonl", "--out", "t.png", "--json", "t.json", "--from", "1000", "--to", "4000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(Json::parse(CommandFolder::slurp(folder.path() + "/t.json")), d.timeline);
    const std::string png = CommandFolder::slurp(folder.path() + "/t.png");
    EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    EXPECT_EQ(folder.contents(), (std::vector<std::string>{".tmp", "t.json", "t.png", "trace.jsonl"}));
}

TEST(TimelineCommand, RefusesALineThatIsNotTheTracesWithItsNumber) {
    const std::string thread = R"({"t":0,"event":"thread","tid":5,"name":"w","kind":"module","priority":32})";
    const struct {
        std::string second_line;
        std::string says;
    } cases[] = {
        {"not json", "t.jsonl:2: not a line of JSON"},
        {"[1,2]", "t.jsonl:2: not a JSON object"},
        {R"({"event":"wake"})", "t.jsonl:2: no integer \"t\""},
        {R"({"t":-4,"event":"wake"})", "t.jsonl:2: \"t\" is negative"},
        {R"({"t":9,"event":"state","tid":6,"state":"running"})", "t.jsonl:2: thread 6 has had no \"thread\" event"},
        {R"({"t":9,"event":"state","tid":5,"state":"asleep"})", "t.jsonl:2: \"asleep\" is not a thread's state"},
        {R"({"t":9,"thread":"w","tid":5,"call":"x","args":[],"ret":0,"end":3})", "t.jsonl:2: \"end\" lies before \"t\""},
        {R"({"t":9,"tid":5})", "t.jsonl:2: neither a call nor an event"},
        {thread, "t.jsonl:2: thread 5 is made twice"},
    };
    for (const auto& c : cases) {
        CommandFolder folder;
        folder.write("t.jsonl", thread + "\n" + c.second_line + "\n");
        const CommandResult r = folder.run({"timeline", "t.jsonl", "--out", "t.png"});
        EXPECT_EQ(r.status, 1) << c.second_line;
        EXPECT_EQ(r.err, "quillomaret-sim timeline: " + c.says + "\n") << c.second_line;
        EXPECT_EQ(folder.contents(), (std::vector<std::string>{".tmp", "t.jsonl"})) << c.second_line;
    }
    CommandFolder folder;
    folder.write("t.jsonl", thread + "\n");
    EXPECT_EQ(folder.run({"timeline", "t.jsonl"}).status, 2); // nothing to write
    EXPECT_EQ(folder.run({"timeline", "t.jsonl", "--out", "t.png", "--from", "5", "--to", "5"}).status, 2);
    EXPECT_EQ(folder.run({"timeline", "t.jsonl", "--json", "no/such/t.json"}).status, 1);
}

// The pixels of a PNG file as RGB bytes, with its width in front; empty when it cannot be read.
std::vector<std::uint8_t> png_pixels(const std::string& file) {
    std::vector<std::uint8_t> rgb;
    int width = 0, height = 0;
    std::string error;
    if (!sim::read_png_rgb(file, rgb, width, height, error)) return {};
    const auto w = static_cast<std::uint32_t>(width);
    rgb.insert(rgb.begin(), {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                             static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 24)});
    return rgb;
}

// The timeline pictures of docs/trace.md are what the command draws from the demo's trace now.
TEST(TimelineCommand, TheDocsPicturesAreTheDemosTimeline) {
    CommandFolder folder;
    ASSERT_EQ(folder.run({"demo", "--out", "demo-out"}).status, 0);
    const struct {
        const char* name;
        std::vector<std::string> stretch;
    } pictures[] = {{"demo-timeline.png", {}}, {"demo-hotkey-timeline.png", {"--from", "1400", "--to", "1800"}}};
    for (const auto& p : pictures) {
        std::vector<std::string> args = {"timeline", "demo-out/trace.jsonl", "--out", p.name};
        args.insert(args.end(), p.stretch.begin(), p.stretch.end());
        const CommandResult r = folder.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::uint8_t> drawn = png_pixels(folder.path() + "/" + p.name);
        ASSERT_FALSE(drawn.empty()) << p.name;
        EXPECT_TRUE(png_pixels(QM_SOURCE_DIR "/docs/" + std::string(p.name)) == drawn)
            << "docs/" << p.name << " is not the demo's timeline any more: make demo, then "
            << "build/tools/quillomaret-sim timeline demo-out/trace.jsonl --out docs/" << p.name << " "
            << joined(p.stretch);
    }
}

// run --timeline writes the run's file; one it cannot write fails the run.
TEST(RunCommand, WritesTheTimelineItIsAskedFor) {
    CommandFolder folder;
    const std::string scenario = QM_SOURCE_DIR "/tests/faults/mode0.scn";
    CommandResult r = folder.run({"run", scenario, "--timeline", "t.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("timeline: written to t.json"), std::string::npos) << r.out;
    const Json t = Json::parse(CommandFolder::slurp(folder.path() + "/t.json"));
    EXPECT_GT(t.at("traceEvents").size(), 100u);
    r = folder.run({"run", scenario, "--timeline", "no/such/t.json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no/such/t.json: No such file or directory"), std::string::npos) << r.err;
}

} // namespace
