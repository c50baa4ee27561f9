// The trace's lines: field order, repeat folding, events breaking a run, JSON round trips.
#include <gtest/gtest.h>

#include "sim/json.h"
#include "sim/trace.h"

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

TEST(Json, RoundTripsWhatTheTraceWrites) {
    Json o = Json::object();
    o.set("s", std::string("a\"b\\c\n\x01\xff", 8));
    o.set("n", Json::i32(-2147483647 - 1));
    o.set("u", Json::u32(0xFFFFFFFFu));
    o.set("null", Json::str(nullptr));
    o.set("words", Json::words("\x01\x00\x00\x00\xff\xff\xff\xff", 8));
    std::string text = o.dump();
    EXPECT_EQ(text, R"({"s":"a\"b\\c\n\u0001\u00ff","n":-2147483648,"u":4294967295,"null":null,"words":[1,4294967295]})");
    EXPECT_EQ(Json::parse(text), o);
    EXPECT_THROW(Json::parse("{\"a\":}"), std::runtime_error);
    EXPECT_THROW(Json::parse("[1,2] x"), std::runtime_error);
}

} // namespace
