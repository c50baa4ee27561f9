// A small JSON value for the trace: null, integers, strings, arrays and objects whose members
// keep the order they were added in, so that every line of a trace is written the same way. Ours
// rather than a library's because the trace's bytes are its interface (docs/trace.md; tests
// compare them) and a line is written in place without building its object. It only writes:
// a reader parses the text with nlohmann-json (sim/trace/json_read.h).
#pragma once

#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace sim {

class Json {
public:
    using Array = std::vector<Json>;
    using Object = std::vector<std::pair<std::string, Json>>;

    Json() = default; // null
    Json(std::nullptr_t) {}
    Json(bool b) : v_(b) {}
    Json(int i) : v_(static_cast<std::int64_t>(i)) {}
    Json(long i) : v_(static_cast<std::int64_t>(i)) {}
    Json(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Json(unsigned u) : v_(static_cast<std::int64_t>(u)) {}
    Json(unsigned long u) : Json(static_cast<unsigned long long>(u)) {}
    // Every integer that fits is held signed, so that equal numbers compare equal however
    // they were made.
    Json(unsigned long long u) {
        if (u <= static_cast<unsigned long long>(INT64_MAX)) v_ = static_cast<std::int64_t>(u);
        else v_ = static_cast<std::uint64_t>(u);
    }
    Json(const char* s) : v_(std::string(s)) {}
    Json(std::string s) : v_(std::move(s)) {}
    Json(Array a) : v_(std::move(a)) {}
    Json(Object o) : v_(std::move(o)) {}

    // Whether nothing has been set (a thread's call in progress has its arguments set).
    bool is_null() const { return std::holds_alternative<std::monostate>(v_); }

    static Json array(std::initializer_list<Json> items = {}) { return Json(Array(items)); }
    static Json object() { return Json(Object{}); }

    // Values of the platform's interfaces: a signed or unsigned 32-bit integer, a string the
    // operation reads (null pointer: null), and any other pointer ("*": host addresses never
    // reach the trace).
    static Json i32(std::int32_t v) { return Json(static_cast<long long>(v)); }
    static Json u32(std::uint32_t v) { return Json(static_cast<long long>(v)); }
    static Json str(const char* s);
    static Json ptr(const void* p) { return p ? Json("*") : Json(); }
    // A record the operation reads, as its 32-bit words (null pointer: null).
    static Json words(const void* record, std::size_t bytes);

    const Object& as_object() const { return std::get<Object>(v_); }

    // Objects: add a member (kept in order).
    Json& set(std::string key, Json value);
    // Arrays: append.
    Json& push(Json value);

    std::string dump() const;
    void dump_to(std::string& out) const;
    // A string's and an integer's text as dump writes them, for a writer that makes a line
    // without building its object.
    static void dump_string(std::string_view s, std::string& out);
    template <class I> static void dump_int(I v, std::string& out) {
        static_assert(std::is_integral_v<I>);
        char text[24];
        out.append(text, std::to_chars(text, text + sizeof text, v).ptr);
    }

private:
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, std::string, Array, Object> v_;
};

} // namespace sim
