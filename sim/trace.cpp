#include "sim/trace.h"

namespace sim {

void Trace::call(Time t, const std::string& thread, int tid, const char* op, Json args, Json ret,
                 bool has_out, Json out) {
    Json key = Json::object();
    key.set("thread", thread);
    key.set("tid", tid);
    key.set("call", op);
    key.set("args", std::move(args));
    key.set("ret", std::move(ret));
    if (has_out) key.set("out", std::move(out));
    std::string k = key.dump();
    if (pending_ && k == pending_key_) {
        ++pending_repeat_;
        return;
    }
    flush();
    pending_ = true;
    pending_t_ = t;
    pending_key_ = std::move(k);
    pending_repeat_ = 1;
}

void Trace::event(Time t, const char* kind, const Json& fields) {
    flush();
    std::string line = "{\"t\":" + std::to_string(t) + ",\"event\":";
    Json(kind).dump_to(line);
    for (const auto& [k, v] : fields.as_object()) {
        line.push_back(',');
        Json(k).dump_to(line);
        line.push_back(':');
        v.dump_to(line);
    }
    line.push_back('}');
    emit(std::move(line));
}

void Trace::flush() {
    if (!pending_) return;
    pending_ = false;
    // The key is an object's text: put "t" in front and "repeat" at the end.
    std::string line = "{\"t\":" + std::to_string(pending_t_) + "," + pending_key_.substr(1);
    if (pending_repeat_ > 1) {
        line.pop_back();
        line += ",\"repeat\":" + std::to_string(pending_repeat_) + "}";
    }
    emit(std::move(line));
}

void Trace::emit(std::string line) {
    if (stream_) {
        std::fputs(line.c_str(), stream_);
        std::fputc('\n', stream_);
    }
    if (keep_) lines_.push_back(std::move(line));
}

} // namespace sim
