// A run's timeline: the demo's in the Trace Event Format, held to the trace it was made from
// (each thread's states, the calls, the menu, the sleep, the frames), the same file from
// `timeline --json` over the written trace, its picture, and the lines it refuses.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devices/picture.h"
#include "tests/handheld/command.h"
#include "tools/timeline/timeline.h"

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

// A trace from someone else: a line that is not the trace's, one past what the timeline takes,
// or nothing to draw, each refused in one line naming the file (and the line), nothing written.
TEST(TimelineCommand, RefusesAHostileTraceInOneLineWritingNothing) {
    const std::string thread = R"({"t":0,"event":"thread","tid":5,"name":"w","kind":"module","priority":32})";
    const auto call = [](const std::string& op, const std::string& rest) {
        return R"({"t":9,"thread":"w","tid":5,"call":")" + op + R"(","args":[],"ret":null)" + rest + "}";
    };
    std::string threads; // 4096 more threads than the first
    for (int tid = 6; tid < 6 + 4096; ++tid)
        threads += R"({"t":0,"event":"thread","tid":)" + std::to_string(tid) + R"(,"name":"w","kind":"game","priority":32})" + "\n";
    const std::string deep = call("x", ",\"out\":" + std::string(100000, '[') + std::string(100000, ']'));
    const struct {
        std::string lines; // after the thread's line
        std::string says;
        std::vector<std::string> args = {};
    } cases[] = {
        {"not json", "t.jsonl:2: not a line of JSON"},
        {R"({"t":9,"event":"frame","x":6e7183455})", "t.jsonl:2: not a line of JSON"}, // past 64 bits
        {"[1,2]", "t.jsonl:2: not a JSON object"},
        {R"({"event":"wake"})", "t.jsonl:2: no integer \"t\""},
        {R"({"t":-4,"event":"wake"})", "t.jsonl:2: \"t\" is negative"},
        {R"({"t":9,"event":"state","tid":6,"state":"running"})", "t.jsonl:2: thread 6 has had no \"thread\" event"},
        {R"({"t":9,"event":"state","tid":5,"state":"asleep"})", "t.jsonl:2: \"asleep\" is not a thread's state"},
        {R"({"t":9,"thread":"w","tid":5,"call":"x","args":[],"ret":0,"end":3})", "t.jsonl:2: \"end\" lies before \"t\""},
        {R"({"t":9,"tid":5})", "t.jsonl:2: neither a call nor an event"},
        {thread, "t.jsonl:2: thread 5 is made twice"},
        // Out of the order a trace's lines keep: the viewer's spans would run backwards.
        {R"({"t":9,"event":"state","tid":5,"state":"ready"})" "\n" R"({"t":8,"event":"state","tid":5,"state":"running"})",
         "t.jsonl:3: \"t\" lies before the thread's state at 9"},
        {call("extension_get_image_path", "") + "\n" + R"({"t":8,"thread":"w","tid":5,"call":"x","args":[],"ret":0})",
         "t.jsonl:3: \"t\" lies before the thread's call at 9"},
        {R"({"t":9,"event":"sleep"})" "\n" R"({"t":8,"event":"wake"})", "t.jsonl:3: \"t\" lies before the sleep at 9"},
        // Past the timeline's limits: what it would hold, draw or write has a bound.
        {call("sceKernelDcacheWritebackAll", ",\"repeat\":100000000000"),
         "t.jsonl:2: more than 1000000 frames shown, the most the timeline takes"},
        {call("sceKernelDelayThread", ",\"repeat\":4611686018427387904"),
         "t.jsonl:2: \"repeat\" makes the calls last past the largest time"},
        {deep, "t.jsonl:2: nested more than 16 deep, as no line of a trace is"},
        {R"({"t":0,"event":"thread","tid":1099511627776,"name":"w","kind":"game","priority":1})",
         "t.jsonl:2: \"tid\" is not a 32-bit number"},
        {threads, "t.jsonl:4097: a thread past the 4096 a trace may make"},
        // Nothing to draw.
        {R"({"t":7000,"event":"wake"})", "t.jsonl: --from 8 ms lies at or past the trace's end at 0.007000 s: nothing to draw",
         {"--from", "8"}},
    };
    for (const auto& c : cases) {
        CommandFolder folder;
        folder.write("t.jsonl", thread + "\n" + c.lines + "\n");
        std::vector<std::string> args = {"timeline", "t.jsonl", "--out", "t.png", "--json", "t.json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandResult r = folder.run(args);
        EXPECT_EQ(r.status, 1) << c.says;
        EXPECT_EQ(r.err, "quillomaret-sim timeline: " + c.says + "\n") << c.says;
        EXPECT_EQ(folder.contents(), (std::vector<std::string>{".tmp", "t.jsonl"})) << c.says;
    }
    // A file with no line, and one larger than any trace the timeline takes, refused unread.
    for (const auto& [size, says] : std::vector<std::pair<std::uintmax_t, std::string>>{
             {0, "t.jsonl: holds no line of a trace: nothing to draw or write"},
             {(128u << 20) + 1, "t.jsonl: more than 134217728 bytes, the most a trace the timeline reads may hold"}}) {
        CommandFolder folder;
        folder.write("t.jsonl", "");
        std::filesystem::resize_file(folder.path() + "/t.jsonl", size);
        const CommandResult r = folder.run({"timeline", "t.jsonl", "--out", "t.png"});
        EXPECT_EQ(r.status, 1) << says;
        EXPECT_EQ(r.err.rfind("quillomaret-sim timeline: " + says, 0), 0u) << r.err;
        EXPECT_EQ(folder.contents(), (std::vector<std::string>{".tmp", "t.jsonl"})) << says;
    }
    CommandFolder folder;
    folder.write("t.jsonl", thread + "\n");
    EXPECT_EQ(folder.run({"timeline", "t.jsonl"}).status, 2); // nothing to write
    EXPECT_EQ(folder.run({"timeline", "t.jsonl", "--out", "t.png", "--from", "5", "--to", "5"}).status, 2);
    EXPECT_EQ(folder.run({"timeline", "t.jsonl", "--json", "no/such/t.json"}).status, 1);
}

// Past what the picture draws, the command draws within it and says each thing it left out in
// a line: threads past its rows, labels of events too close together, a stretch past the end.
TEST(TimelineCommand, DrawsWithinItsBoundsAndSaysWhatItLeftOut) {
    std::string trace;
    for (int tid = 1; tid <= 200; ++tid)
        trace += R"({"t":0,"event":"thread","tid":)" + std::to_string(tid) + R"(,"name":"w","kind":"game","priority":32})" + "\n";
    for (int i = 0; i < 24; ++i) // a shot a microsecond: 24 labels over one column
        trace += R"({"t":)" + std::to_string(1000 + i) + R"(,"event":"shot","file":"s)" + std::to_string(i) + ".png\"}\n";
    trace += R"({"t":5000000,"event":"wake"})" "\n";
    CommandFolder folder;
    folder.write("t.jsonl", trace);
    const CommandResult r = folder.run({"timeline", "t.jsonl", "--out", "t.png", "--to", "9000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "quillomaret-sim timeline: t.jsonl: --to 9000 ms lies past the trace's end at 5.000000 s: drawn to its end\n"
              "quillomaret-sim timeline: t.jsonl: the picture shows the first 128 of the trace's 200 threads\n"
              "quillomaret-sim timeline: t.jsonl: 16 of 24 event labels left out: their events lie too close together "
              "(each keeps its line)\n");
    std::vector<std::uint8_t> rgb;
    int width = 0, height = 0;
    std::string error;
    ASSERT_TRUE(sim::read_png_rgb(folder.path() + "/t.png", rgb, width, height, error)) << error;
    EXPECT_LT(height, 5000);
}

// A name that is not UTF-8 (a Latin-1 file name on a user's stick) goes into the Trace Event
// Format as the text a reader of the trace sees, the byte 0xE9 as U+00E9, in the event's name
// as in its args; the run's own trace is whole.
TEST(TimelineCommand, WritesNamesThatAreNotUtf8AsTheTracesText) {
    CommandFolder folder;
    folder.write("l.scn", "module ms0:/seplugins/caf\xe9.prx\nend 1s\n");
    const CommandResult r = folder.run({"run", "l.scn", "--trace", "l.jsonl", "--timeline", "l.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string trace = CommandFolder::slurp(folder.path() + "/l.jsonl");
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), '\n');
    EXPECT_EQ(trace_lines(trace).back().at("event"), "end");

    folder.write("t.jsonl", R"({"t":0,"event":"thread","tid":5,"name":"caf\u00e9","kind":"game","priority":32})" "\n"
                            R"({"t":3,"event":"shot","file":"caf\u00e9\u0001.png"})" "\n");
    ASSERT_EQ(folder.run({"timeline", "t.jsonl", "--json", "t.json"}).status, 0);
    for (const std::string& file : {std::string("l.json"), std::string("t.json")}) {
        const Json timeline = Json::parse(CommandFolder::slurp(folder.path() + "/" + file)); // valid UTF-8
        std::size_t named = 0;
        for (const Json& e : timeline.at("traceEvents")) {
            const std::string name = e.at("name");
            if (name == "thread_name" && num(e, "pid") == 1 && num(e, "tid") == 5) {
                EXPECT_EQ(e.at("args").at("name"), "caf\u00e9 (game, priority 32)");
                ++named;
            } else if (name.rfind("load ", 0) == 0) {
                EXPECT_EQ(name, "load caf\u00e9.prx");
                EXPECT_EQ(e.at("args").at("file"), "ms0:/seplugins/" + name.substr(5));
                ++named;
            } else if (name.rfind("shot ", 0) == 0) {
                EXPECT_EQ(e.at("args").at("file"), name.substr(5));
                EXPECT_EQ(name, "shot caf\u00e9\u0001.png");
                ++named;
            }
        }
        EXPECT_EQ(named, file == "l.json" ? 1u : 2u) << file;
    }
}

// The label of every mark shown is either written where no other label of its lane is, inside
// the picture, or left out: marks close together, a burst at the right edge where labels are
// pulled left, labels longer than the plot.
TEST(TimelinePicture, LabelsNeverOverlap) {
    timeline::Run run;
    run.end = 10000000;
    const std::string names[] = {"buttons NONE", "buttons CIRCLE", "serves bravo.iso", "shot 1-game.png",
                                 std::string(300, 'x')};
    for (int i = 0; i < 400; ++i) {
        const sim::Time t = i < 200 ? static_cast<sim::Time>(i) * 37000 : 9990000 + static_cast<sim::Time>(i % 10);
        run.marks.push_back({t, names[i % 5], {}});
    }
    const std::vector<timeline::LabelPlace> labels = timeline::place_labels(run);
    ASSERT_FALSE(labels.empty());
    std::size_t written = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const timeline::LabelPlace& a = labels[i];
        if (a.lane == timeline::kLabelLanes) continue;
        ++written;
        EXPECT_GE(a.left, 0);
        EXPECT_LE(a.left + a.width, 1600) << a.text;
        for (std::size_t j = 0; j < i; ++j) {
            const timeline::LabelPlace& b = labels[j];
            if (b.lane != a.lane) continue;
            EXPECT_TRUE(a.left >= b.left + b.width + 1 || b.left >= a.left + a.width + 1)
                << "'" << a.text << "' at " << a.left << " over '" << b.text << "' at " << b.left;
        }
    }
    EXPECT_GT(written, 20u);
    EXPECT_LT(written, labels.size());
}

// Frames read as ticks at any density: an hour of 60 frames a second draws a comb, a gap after
// each tick, never a solid band like the sleep's.
TEST(TimelinePicture, FramesReadAsTicksAtAnyLength) {
    timeline::Run none, one, hour;
    none.end = one.end = hour.end = 3600000000;
    one.frames = {1800000000};
    for (sim::Time t = 0; t < hour.end; t += 16683) hour.frames.push_back(t);
    // The tick of the one frame: the pixels that differ from the picture without it.
    const timeline::Picture blank = timeline::draw(none), ticked = timeline::draw(one), dense = timeline::draw(hour);
    ASSERT_EQ(blank.rgb.size(), ticked.rgb.size());
    ASSERT_EQ(blank.rgb.size(), dense.rgb.size());
    const auto at = [&](const timeline::Picture& p, int x, int y) {
        const std::size_t i = (static_cast<std::size_t>(y) * p.width + x) * 3;
        return std::array<std::uint8_t, 3>{p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]};
    };
    int tick_y = -1;
    std::array<std::uint8_t, 3> tick{};
    for (int y = 0; y < blank.height && tick_y < 0; ++y)
        for (int x = 0; x < blank.width; ++x)
            if (at(blank, x, y) != at(ticked, x, y)) {
                tick_y = y;
                tick = at(ticked, x, y);
                break;
            }
    ASSERT_GE(tick_y, 0) << "the frame drew nothing";
    int ticks = 0;
    for (int x = 1; x < dense.width; ++x) {
        const bool here = at(dense, x, tick_y) == tick, before = at(dense, x - 1, tick_y) == tick;
        EXPECT_FALSE(here && before) << "two ticks side by side at column " << x;
        ticks += here;
    }
    EXPECT_GT(ticks, 600); // about every other column of the plot's 1376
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
