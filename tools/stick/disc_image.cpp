#include "tools/stick/disc_image.h"

#include <cerrno>
#include <cstdint>

#include <unistd.h>

namespace stick {

DiscImage read_disc_image(int fd) {
    // A read the host refuses ends the file there: the image is then too short for what it says.
    return sim::read_disc_image([fd](std::uint64_t offset, void* data, std::uint32_t size) -> std::int64_t {
        std::uint32_t got = 0;
        while (got < size) {
            const ssize_t n = pread(fd, static_cast<std::uint8_t*>(data) + got, size - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::uint32_t>(n);
        }
        return got;
    });
}

} // namespace stick
