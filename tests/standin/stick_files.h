// The memory stick of the stand-in modules' host tests: each file by its stick path, and the
// descriptors open on it with their places, served as the platform's file operations are.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>

#include "platform/types.h"

struct StickFiles {
    static constexpr SceUID kNoFile = static_cast<SceUID>(0x80010002);

    std::map<std::string, std::string> files;
    struct Open {
        std::string path;
        std::size_t pos;
    };
    std::map<SceUID, Open> open;
    SceUID next_fd = 3;

    // sceIoOpen: a file to read must exist; one opened to write is made, emptied by the
    // truncating flag (0x0400) and written at its end with the appending one (0x0100).
    SceUID open_file(const std::string& path, int flags) {
        const bool write = (flags & 0x0002) != 0;
        if (!write && !files.count(path)) return kNoFile;
        if (write && ((flags & 0x0400) || !files.count(path))) files[path].clear();
        open[next_fd] = {path, (write && (flags & 0x0100)) ? files[path].size() : 0};
        return next_fd++;
    }
    int read(SceUID fd, void* data, SceSize size) {
        Open& o = open.at(fd);
        const std::string& f = files[o.path];
        const std::size_t n = o.pos < f.size() ? std::min<std::size_t>(size, f.size() - o.pos) : 0;
        std::memcpy(data, f.data() + o.pos, n);
        o.pos += n;
        return static_cast<int>(n);
    }
    int write(SceUID fd, const void* data, SceSize size) {
        Open& o = open.at(fd);
        std::string& f = files[o.path];
        f.replace(o.pos, std::min<std::size_t>(size, f.size() - o.pos), static_cast<const char*>(data), size);
        o.pos += size;
        return static_cast<int>(size);
    }
    int close(SceUID fd) { return open.erase(fd) ? 0 : kNoFile; }
};
