#include "sim/json.h"

#include <cstring>
#include <stdexcept>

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

std::int64_t Json::as_int() const {
    if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
    return static_cast<std::int64_t>(std::get<std::uint64_t>(v_));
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

const Json* Json::find(const std::string& key) const {
    if (!is_object()) return nullptr;
    for (auto& [k, v] : std::get<Object>(v_))
        if (k == key) return &v;
    return nullptr;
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

namespace {
struct Parser {
    const std::string& s;
    std::size_t i = 0;

    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error("JSON: " + std::string(what) + " at offset " + std::to_string(i));
    }
    void ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
    }
    bool eat(char c) {
        ws();
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!eat(c)) fail("unexpected character");
    }
    std::string string() {
        expect('"');
        std::string out;
        while (true) {
            if (i >= s.size()) fail("unterminated string");
            char c = s[i++];
            if (c == '"') return out;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (i >= s.size()) fail("unterminated escape");
            char e = s[i++];
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'u': {
                if (i + 4 > s.size()) fail("short \\u escape");
                unsigned v = static_cast<unsigned>(std::stoul(s.substr(i, 4), nullptr, 16));
                i += 4;
                if (v > 0xFF) fail("\\u escape above 0xff");
                out.push_back(static_cast<char>(v));
                break;
            }
            default: fail("bad escape");
            }
        }
    }
    Json value() {
        ws();
        if (i >= s.size()) fail("unexpected end");
        char c = s[i];
        if (c == '"') return Json(string());
        if (c == '[') {
            ++i;
            Json a = Json::array();
            if (eat(']')) return a;
            do a.push(value());
            while (eat(','));
            expect(']');
            return a;
        }
        if (c == '{') {
            ++i;
            Json o = Json::object();
            if (eat('}')) return o;
            do {
                ws();
                std::string k = string();
                expect(':');
                o.set(k, value());
            } while (eat(','));
            expect('}');
            return o;
        }
        if (s.compare(i, 4, "null") == 0) {
            i += 4;
            return Json();
        }
        if (s.compare(i, 4, "true") == 0) {
            i += 4;
            return Json(true);
        }
        if (s.compare(i, 5, "false") == 0) {
            i += 5;
            return Json(false);
        }
        std::size_t start = i;
        if (s[i] == '-') ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (start == i || (s[start] == '-' && start + 1 == i)) fail("bad value");
        std::string num = s.substr(start, i - start);
        if (num[0] == '-') return Json(static_cast<long long>(std::stoll(num)));
        return Json(static_cast<unsigned long long>(std::stoull(num)));
    }
};
} // namespace

Json Json::parse(const std::string& text) {
    Parser p{text};
    Json v = p.value();
    p.ws();
    if (p.i != text.size()) p.fail("trailing characters");
    return v;
}

} // namespace sim
