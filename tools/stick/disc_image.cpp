#include "tools/stick/disc_image.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "sim/devices/iso9660.h"

namespace stick {

namespace {

constexpr std::uint64_t kDescriptorAt = std::uint64_t{sim::kPrimaryDescriptorSector} * sim::kSectorSize;

// The CSO header: "CISO", the header's size, the uncompressed size, the block size, the
// format's version, the index's shift, two reserved bytes; the index of blocks + 1 words
// follows at byte 24. An index word's top bit marks a block stored as it is, the rest is its
// offset shifted right by the index's shift; a block ends where the next begins.
constexpr std::size_t kCsoHeader = 24;
// Larger blocks than any writer makes are not read: the descriptor costs at most two of them.
constexpr std::uint32_t kCsoMaxBlock = 1u << 20;

std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

bool read_exactly(int fd, void* data, std::size_t size, std::uint64_t at) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, static_cast<std::uint8_t*>(data) + got, size - got, static_cast<off_t>(at + got));
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

DiscImage none(const std::string& why) {
    DiscImage d;
    d.why = why;
    return d;
}

DiscImage from_descriptor(const std::uint8_t* sector, DiscImage::Kind kind) {
    const std::optional<std::string> label = sim::iso9660_label(sector, sim::kSectorSize);
    if (!label) return none(kind == DiscImage::Kind::cso ? "a CSO image whose sector 16 is no ISO 9660 volume descriptor"
                                                         : "no ISO 9660 volume descriptor at sector 16");
    DiscImage d;
    d.kind = kind;
    d.label = *label;
    return d;
}

DiscImage read_cso(int fd, const std::uint8_t* header) {
    const std::uint64_t total = le32(header + 8) | std::uint64_t{le32(header + 12)} << 32;
    const std::uint32_t block = le32(header + 16);
    const unsigned shift = header[21];
    if (block < 512 || block > kCsoMaxBlock || (block & (block - 1)) != 0 || shift > 31)
        return none("a CSO header with a block size or index shift no CSO image has");
    if (total < kDescriptorAt + sim::kSectorSize) return none("a CSO image too small to hold sector 16");
    const std::uint64_t first = kDescriptorAt / block, last = (kDescriptorAt + sim::kSectorSize - 1) / block;
    std::vector<std::uint8_t> index((last - first + 2) * 4);
    if (!read_exactly(fd, index.data(), index.size(), kCsoHeader + first * 4))
        return none("a CSO image whose index ends before sector 16");
    std::vector<std::uint8_t> data((last - first + 1) * block);
    for (std::uint64_t b = 0; b <= last - first; ++b) {
        const std::uint32_t word = le32(&index[b * 4]), next = le32(&index[b * 4 + 4]);
        const std::uint64_t at = std::uint64_t{word & 0x7FFFFFFF} << shift;
        const std::uint64_t end = std::uint64_t{next & 0x7FFFFFFF} << shift;
        if (end < at || end - at > 2 * std::uint64_t{block}) return none("a CSO index whose blocks overlap or overrun");
        std::vector<std::uint8_t> stored(end - at);
        if (!read_exactly(fd, stored.data(), stored.size(), at)) return none("a CSO image cut short before sector 16");
        std::uint8_t* out = data.data() + b * block;
        if (word & 0x80000000u) {
            if (stored.size() < block) return none("a CSO block stored whole that is short");
            std::memcpy(out, stored.data(), block);
            continue;
        }
        z_stream z{};
        if (inflateInit2(&z, -15) != Z_OK) return none("zlib cannot inflate");
        z.next_in = stored.data();
        z.avail_in = static_cast<uInt>(stored.size());
        z.next_out = out;
        z.avail_out = block;
        const int r = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        if ((r != Z_STREAM_END && r != Z_BUF_ERROR) || z.avail_out != 0)
            return none("a CSO block that does not inflate to the block size");
    }
    return from_descriptor(data.data() + (kDescriptorAt - first * block), DiscImage::Kind::cso);
}

} // namespace

DiscImage read_disc_image(int fd) {
    std::uint8_t header[kCsoHeader];
    if (read_exactly(fd, header, sizeof header, 0) && std::memcmp(header, "CISO", 4) == 0) return read_cso(fd, header);
    std::vector<std::uint8_t> sector(sim::kSectorSize);
    if (!read_exactly(fd, sector.data(), sector.size(), kDescriptorAt))
        return none("too short to hold sector 16, where an ISO 9660 volume descriptor lies");
    return from_descriptor(sector.data(), DiscImage::Kind::iso);
}

} // namespace stick
