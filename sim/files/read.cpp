/*
 * Reads files into a string or a byte vector under a size limit. One template loop does the
 * reading for both uses: the capped readers turn any excess into an error, while the head reader
 * keeps the first bytes and hands the excess on as a flag.
 */
#include "sim/files/read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {

std::string cannot_read(const std::string& file, int err) { return file + ": cannot read: " + std::strerror(err); }

// At most `limit` bytes of `file` into `out`; `more` tells whether the file holds more. With
// `refuse_larger`, a regular file whose size is past the limit is not read at all.
template <class Bytes>
bool read_up_to(const std::string& file, std::uint64_t limit, bool refuse_larger, Bytes& out, bool& more,
                std::string& error) {
    out.clear();
    more = false;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = cannot_read(file, errno);
        return false;
    }
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    // Opening a folder read-only succeeds, so it has to be turned away here.
    if (known && S_ISDIR(st.st_mode)) {
        ::close(fd);
        error = cannot_read(file, EISDIR);
        return false;
    }
    // Only a shortcut: a pipe or device has no useful size and a file can grow after fstat, so the
    // loop below still counts.
    if (refuse_larger && known && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) {
        ::close(fd);
        more = true;
        return true;
    }
    // One byte past the limit tells whether the file goes on.
    char buffer[65536];
    while (out.size() <= limit) {
        // With a limit of 10 and 8 bytes held this asks for 3; an 11th byte ends the loop and sets
        // `more`.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, limit + 1 - out.size()));
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Kept before close, which may change errno. Bytes read so far stay in `out`.
            const int err = errno;
            ::close(fd);
            error = cannot_read(file, err);
            return false;
        }
        if (n == 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    ::close(fd);
    if (out.size() > limit) {
        out.resize(static_cast<std::size_t>(limit));
        more = true;
    }
    return true;
}

template <class Bytes>
bool read_capped(const std::string& file, const InputCap& cap, Bytes& bytes, std::string& error) {
    bool more = false;
    if (!read_up_to(file, cap.bytes, true, bytes, more, error)) return false;
    if (!more) return true;
    // After a full read the first cap.bytes bytes are still here; cleared so that no cut-off
    // content goes out with the error.
    bytes.clear();
    error = file + ": more than " + std::to_string(cap.bytes) + " bytes, " + cap.why;
    return false;
}

} // namespace

bool read_file(const std::string& file, const InputCap& cap, std::string& bytes, std::string& error) {
    return read_capped(file, cap, bytes, error);
}

bool read_file(const std::string& file, const InputCap& cap, std::vector<std::uint8_t>& bytes, std::string& error) {
    return read_capped(file, cap, bytes, error);
}

bool read_head(const std::string& file, std::size_t size, std::string& bytes, bool& more, std::string& error) {
    return read_up_to(file, size, false, bytes, more, error);
}

} // namespace sim
