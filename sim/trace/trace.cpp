#include "sim/trace/trace.h"

namespace sim {

void Trace::call(Time t, const std::string& thread, int tid, const char* op, const Json& args,
                 const Json& ret, bool has_out, const Json& out, std::optional<Time> end) {
    if (!recording()) {
        pending_ = false; // it would go nowhere
        return;
    }
    // {"thread":..,"tid":..,"call":..,"args":..,"ret":..[,"out":..][,"end":..]}, made in place:
    // the same text as the object with those members, without building it.
    key_.clear();
    key_ += "{\"thread\":";
    Json::dump_string(thread, key_);
    key_ += ",\"tid\":";
    Json::dump_int(tid, key_);
    key_ += ",\"call\":";
    Json::dump_string(op, key_);
    key_ += ",\"args\":";
    args.dump_to(key_);
    key_ += ",\"ret\":";
    ret.dump_to(key_);
    if (has_out) {
        key_ += ",\"out\":";
        out.dump_to(key_);
    }
    if (end) {
        key_ += ",\"end\":";
        Json::dump_int(*end, key_);
    }
    key_.push_back('}');
    if (pending_ && key_ == pending_key_) {
        ++pending_repeat_;
        return;
    }
    flush();
    pending_ = true;
    pending_t_ = t;
    pending_key_.swap(key_);
    pending_repeat_ = 1;
}

void Trace::event(Time t, const char* kind, const Json& fields) {
    if (!recording()) {
        pending_ = false;
        return;
    }
    flush();
    std::string line = "{\"t\":";
    Json::dump_int(t, line);
    line += ",\"event\":";
    Json::dump_string(kind, line);
    for (const auto& [k, v] : fields.as_object()) {
        line.push_back(',');
        Json::dump_string(k, line);
        line.push_back(':');
        v.dump_to(line);
    }
    line.push_back('}');
    emit(std::move(line));
}

void Trace::flush() {
    if (!pending_) return;
    std::string line = held_line();
    pending_ = false;
    emit(std::move(line));
}

std::string Trace::held_line() const {
    if (!pending_) return {};
    // The key is an object's text: put "t" in front and "repeat" at the end.
    std::string line = "{\"t\":";
    Json::dump_int(pending_t_, line);
    line.push_back(',');
    line.append(pending_key_, 1, std::string::npos);
    if (pending_repeat_ > 1) {
        line.pop_back();
        line += ",\"repeat\":";
        Json::dump_int(pending_repeat_, line);
        line.push_back('}');
    }
    return line;
}

std::size_t Trace::add_reader(std::function<void(const std::string&)> reader) {
    readers_.emplace(next_reader_, std::move(reader));
    return next_reader_++;
}

void Trace::remove_reader(std::size_t reader) { readers_.erase(reader); }

void Trace::emit(std::string line) {
    ++written_;
    if (stream_) {
        std::fputs(line.c_str(), stream_);
        std::fputc('\n', stream_);
    }
    for (const auto& [n, reader] : readers_) reader(line);
    if (keep_) lines_.push_back(std::move(line));
}

} // namespace sim
