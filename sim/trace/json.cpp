#include "sim/trace/json.h"

#include <cstring>

namespace sim {

namespace {
// Strings the module hands over are read only this far; a longer one is cut, never overrun.
constexpr std::size_t kMaxString = 4096;
} // namespace

Json Json::str(const char* s) {
    if (!s) return Json();
    std::size_t n = strnlen(s, kMaxString);
    return Json(std::string(s, n));
}

Json Json::words(const void* record, std::size_t bytes) {
    if (!record) return Json();
    Array a;
    const unsigned char* p = static_cast<const unsigned char*>(record);
    for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
        std::uint32_t w = static_cast<std::uint32_t>(p[i]) | static_cast<std::uint32_t>(p[i + 1]) << 8 |
                          static_cast<std::uint32_t>(p[i + 2]) << 16 |
                          static_cast<std::uint32_t>(p[i + 3]) << 24;
        a.push_back(u32(w));
    }
    return Json(std::move(a));
}

Json& Json::set(std::string key, Json value) {
    auto& o = std::get<Object>(v_);
    for (auto& [k, v] : o)
        if (k == key) {
            v = std::move(value);
            return v;
        }
    o.emplace_back(std::move(key), std::move(value));
    return o.back().second;
}

Json& Json::push(Json value) {
    auto& a = std::get<Array>(v_);
    a.push_back(std::move(value));
    return a.back();
}

void Json::dump_string(std::string_view s, std::string& out) {
    out.push_back('"');
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                // Bytes that are not printable ASCII are written as \u00XX, so that any byte
                // string the module passes survives a round trip unchanged.
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out.push_back('"');
}

void Json::dump_to(std::string& out) const {
    switch (v_.index()) {
    case 0: out += "null"; break;
    case 1: out += std::get<bool>(v_) ? "true" : "false"; break;
    case 2: dump_int(std::get<std::int64_t>(v_), out); break;
    case 3: dump_int(std::get<std::uint64_t>(v_), out); break;
    case 4: dump_string(std::get<std::string>(v_), out); break;
    case 5: {
        out.push_back('[');
        bool first = true;
        for (const Json& j : std::get<Array>(v_)) {
            if (!first) out.push_back(',');
            first = false;
            j.dump_to(out);
        }
        out.push_back(']');
        break;
    }
    case 6: {
        out.push_back('{');
        bool first = true;
        for (const auto& [k, j] : std::get<Object>(v_)) {
            if (!first) out.push_back(',');
            first = false;
            dump_string(k, out);
            out.push_back(':');
            j.dump_to(out);
        }
        out.push_back('}');
        break;
    }
    }
}

std::string Json::dump() const {
    std::string s;
    dump_to(s);
    return s;
}

} // namespace sim
