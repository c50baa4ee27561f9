// The JSON this project writes (the trace, the fault campaign's report), read back with
// nlohmann-json. The writer (sim/trace/json.h) stays ours, as its bytes are compared; what it writes is
// plain JSON with one convention a reader undoes: a string is a byte string, each byte outside
// printable ASCII written \u00XX. JSON reads \u00XX as the character U+00XX, which nlohmann holds
// as UTF-8; json_bytes gives the bytes back.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sim {

// A line read back, its objects' members in the order written (docs/trace.md).
using JsonLine = nlohmann::ordered_json;

// The bytes a string of the writer's stands for. Throws nlohmann's type_error for a value that
// is not a string, std::invalid_argument for one with a character above U+00FF, which no byte
// string written as above holds.
std::string json_bytes(const JsonLine& string);

// The other way: a byte string as the text a JSON reader of the trace sees, each byte of 0x80 or
// more the character U+00XX in UTF-8; always valid UTF-8, and json_bytes gives the bytes back.
std::string json_text(std::string_view bytes);

} // namespace sim
