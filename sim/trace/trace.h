// The trace: one JSON object a line (JSON Lines), as docs/trace.md describes it. Platform calls
// made by module code are written when they return; simulator events when they happen. Runs of
// identical consecutive calls of one thread fold into one line with "repeat". A trace that no one
// reads (no stream, no lines kept, no reader) formats nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/trace/json.h"

namespace sim {

using Time = std::uint64_t; // virtual microseconds since boot

class Trace {
public:
    // One platform call. `out` is written only when `has_out`; `end`, the time the call
    // returned, only for a call that waited (is given one).
    void call(Time t, const std::string& thread, int tid, const char* op, const Json& args,
              const Json& ret, bool has_out, const Json& out, std::optional<Time> end = std::nullopt);
    // One simulator event: {"t":T,"event":KIND, then the members of `fields` in order}.
    void event(Time t, const char* kind, const Json& fields = Json::object());

    // Writes out a call line still held back for folding. Called at the end of a boot.
    void flush();

    // Every line written so far (folded lines included once flushed), while the trace keeps
    // its lines.
    const std::vector<std::string>& lines() const { return lines_; }
    // How many lines have been written, whether kept or not.
    std::size_t written() const { return written_; }
    // Also write each line to this stream as it is made (null: keep lines in memory only).
    void set_stream(std::FILE* f) { stream_ = f; }
    // Keep no lines in memory: a long run, whose lines go only to the stream and the readers.
    void set_keep_lines(bool keep) { keep_ = keep; }
    // Hands each line, as it is written, to `reader` (what a run reads as it goes: its
    // expectations, a command's progress, a timeline), until remove_reader with the number
    // this returns. A reader must not write to the trace.
    std::size_t add_reader(std::function<void(const std::string&)> reader);
    void remove_reader(std::size_t reader);
    // Whether anything reads the lines: the platform calls make theirs only then.
    bool recording() const { return stream_ || keep_ || !readers_.empty(); }
    bool keeps_lines() const { return keep_; }
    // The call line held back for folding, as flush would write it now, and the calls it
    // counts so far; "" and 0 when none is held. Reading it changes nothing.
    std::string held_line() const;
    std::uint64_t held_repeat() const { return pending_ ? pending_repeat_ : 0; }

private:
    void emit(std::string line);

    std::vector<std::string> lines_;
    std::size_t written_ = 0;
    std::FILE* stream_ = nullptr;
    bool keep_ = true;
    std::map<std::size_t, std::function<void(const std::string&)>> readers_;
    std::size_t next_reader_ = 0;

    // The call line held back: everything but "t" and "repeat" is its key, the line's text
    // from "thread" on. `key_` is where the next call's key is made.
    bool pending_ = false;
    Time pending_t_ = 0;
    std::string pending_key_;
    std::uint64_t pending_repeat_ = 0;
    std::string key_;
};

} // namespace sim
