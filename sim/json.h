// A small JSON value for the trace: null, integers, strings, arrays and objects whose members
// keep the order they were added in, so that every line of a trace is written the same way.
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

    bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
    bool is_int() const {
        return std::holds_alternative<std::int64_t>(v_) || std::holds_alternative<std::uint64_t>(v_);
    }
    bool is_string() const { return std::holds_alternative<std::string>(v_); }
    bool is_array() const { return std::holds_alternative<Array>(v_); }
    bool is_object() const { return std::holds_alternative<Object>(v_); }
    std::int64_t as_int() const;
    const std::string& as_string() const { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }

    // Objects: add a member (kept in order), look one up (null when absent).
    Json& set(std::string key, Json value);
    const Json* find(const std::string& key) const;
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

    // Parses one JSON text (the subset this project writes: no floating point). Throws
    // std::runtime_error with the position on malformed input.
    static Json parse(const std::string& text);

    friend bool operator==(const Json& a, const Json& b) { return a.v_ == b.v_; }

private:
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, std::string, Array, Object> v_;
};

} // namespace sim
