// The trace's lines: field order, repeat folding, events breaking a run, and its strings read
// back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "sim/trace/json.h"
#include "sim/trace/json_read.h"
#include "sim/trace/trace.h"

namespace {

using sim::Json;

TEST(Trace, FoldsRunsOfIdenticalCallsOfOneThread) {
    sim::Trace t;
    for (int i = 0; i < 3; ++i)
        t.call(100 + 10 * i, "w", 7, "sceCtrlPeekBufferPositive", Json::array({Json("*"), Json(1)}), Json(1),
               true, Json::object());
    t.call(200, "w", 7, "sceCtrlPeekBufferPositive", Json::array({Json("*"), Json(1)}), Json(1), false, Json());
    t.call(210, "x", 8, "sceKernelGetThreadId", Json::array(), Json(8), false, Json());
    t.event(220, "buttons", [] {
        Json j = Json::object();
        j.set("held", 0x2000);
        return j;
    }());
    t.call(230, "x", 8, "sceKernelGetThreadId", Json::array(), Json(8), false, Json());
    t.flush();
    std::vector<std::string> want = {
        R"({"t":100,"thread":"w","tid":7,"call":"sceCtrlPeekBufferPositive","args":["*",1],"ret":1,"out":{},"repeat":3})",
        R"({"t":200,"thread":"w","tid":7,"call":"sceCtrlPeekBufferPositive","args":["*",1],"ret":1})",
        R"({"t":210,"thread":"x","tid":8,"call":"sceKernelGetThreadId","args":[],"ret":8})",
        R"({"t":220,"event":"buttons","held":8192})",
        R"({"t":230,"thread":"x","tid":8,"call":"sceKernelGetThreadId","args":[],"ret":8})",
    };
    EXPECT_EQ(t.lines(), want);
}

// A call that waited tells when it returned, after its output; calls that returned at
// different times are not one run.
TEST(Trace, ACallThatWaitedEndsItsLineWithItsEnd) {
    sim::Trace t;
    const Json args = Json::array({Json(50000)});
    t.call(100, "w", 7, "sceKernelDelayThread", args, Json(0), false, Json(), 50110);
    t.call(50120, "w", 7, "sceKernelDelayThread", args, Json(0), false, Json(), 100130);
    t.call(100140, "w", 7, "sceSysconReadAlarm", Json::array({Json("*")}), Json(0), true, Json::u32(5), 2100140);
    t.flush();
    std::vector<std::string> want = {
        R"({"t":100,"thread":"w","tid":7,"call":"sceKernelDelayThread","args":[50000],"ret":0,"end":50110})",
        R"({"t":50120,"thread":"w","tid":7,"call":"sceKernelDelayThread","args":[50000],"ret":0,"end":100130})",
        R"({"t":100140,"thread":"w","tid":7,"call":"sceSysconReadAlarm","args":["*"],"ret":0,"out":5,"end":2100140})",
    };
    EXPECT_EQ(t.lines(), want);
}

TEST(Json, WhatTheTraceWritesReadsBack) {
    Json o = Json::object();
    o.set("s", std::string("a\"b\\c\n\x01\xff", 8));
    o.set("n", Json::i32(-2147483647 - 1));
    o.set("u", Json::u32(0xFFFFFFFFu));
    o.set("null", Json::str(nullptr));
    o.set("words", Json::words("\x01\x00\x00\x00\xff\xff\xff\xff", 8));
    std::string text = o.dump();
    EXPECT_EQ(text, R"({"s":"a\"b\\c\n\u0001\u00ff","n":-2147483648,"u":4294967295,"null":null,"words":[1,4294967295]})");
    const sim::JsonLine read = sim::JsonLine::parse(text);
    EXPECT_EQ(sim::json_bytes(read.at("s")), std::string("a\"b\\c\n\x01\xff", 8));
    EXPECT_EQ(read.at("n").get<std::int64_t>(), -2147483647 - 1);
    EXPECT_EQ(read.at("u").get<std::int64_t>(), std::int64_t{0xFFFFFFFF});
    EXPECT_TRUE(read.at("null").is_null());
    EXPECT_EQ(read.at("words"), sim::JsonLine::parse("[1,4294967295]"));
}

// A string is a byte string: every byte, the NUL and those above 0x7F included, comes back as
// itself; a character no byte stands for is refused, not cut to a byte.
TEST(Json, EveryByteOfAStringComesBackAndNoCharacterAbove0xFF) {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    std::string text;
    Json::dump_string(bytes, text);
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        << "printable ASCII only";
    EXPECT_EQ(sim::json_bytes(sim::JsonLine::parse(text)), bytes);
    for (const char* beyond : {R"("\u0100")", R"("a\u20acb")", R"("\ud83d\ude00")"})
        EXPECT_THROW(sim::json_bytes(sim::JsonLine::parse(beyond)), std::invalid_argument) << beyond;
    EXPECT_THROW(sim::json_bytes(sim::JsonLine::parse("7")), sim::JsonLine::type_error);
}

} // namespace
