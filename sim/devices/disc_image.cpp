/*
 * Turns a disc image file, plain or CSO, into single disc sectors, and from sector 16 tells what
 * kind of disc it holds. The image is reached only through the caller's ImageRead, and nothing is
 * kept between calls: each sector read fetches the header again and picks the plain or the CSO
 * path from its first four bytes. Failures travel back as a DiscSector with a nonzero error and a
 * reason, which read_disc_image turns into its own `why`.
 */
#include "sim/devices/disc_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "sim/devices/iso9660.h"
#include "sim/devices/memstick.h"
#include "sim/devices/plugin_list.h"

namespace sim {

namespace {

constexpr std::size_t kCsoHeader = 24;
constexpr std::uint32_t kCsoPlain = 0x80000000u;

// The top byte is widened to unsigned first, as shifting it by 24 as an int could reach the sign
// bit.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

DiscSector failed(bool compressed, int error, std::string why) {
    DiscSector s;
    s.compressed = compressed;
    s.error = error;
    s.why = std::move(why);
    return s;
}

// A read of the file that fails: the stick's words for its error.
DiscSector unreadable(bool compressed, std::int64_t error) {
    const int code = static_cast<int>(error);
    return failed(compressed, code, stick_unreadable(code, "an image's file"));
}

DiscSector damaged(const std::string& why) { return failed(true, io_error::kInvalid, why); }

// Exactly `size` bytes at `offset`: 1, 0 when the file ends first, or a negative error code.
std::int64_t read_whole(const ImageRead& read, std::uint64_t offset, void* data, std::uint32_t size) {
    // Callers must tell the results apart: a negative code is the stick's own error and is passed
    // on, while 0 means the image itself is too short.
    const std::int64_t n = read(offset, data, size);
    if (n < 0) return n;
    return n == size ? 1 : 0;
}

// Gathers the sector from every block that overlaps it. On failure `sector` may already hold the
// part from earlier blocks, so its bytes count only when error is 0.
DiscSector read_cso_sector(const ImageRead& read, const std::uint8_t* header, std::uint32_t lba, std::uint8_t* sector) {
    const std::string of_sector = "sector " + std::to_string(lba);
    const std::uint64_t total = le32(header + 8) | std::uint64_t{le32(header + 12)} << 32;
    const std::uint32_t block = le32(header + 16);
    const unsigned version = header[20], shift = header[21];
    if (version > 1)
        return damaged("a CSO image of version " + std::to_string(version) + ", where only versions 0 and 1 are read");
    // This must precede the divisions below: it rules out a block size of zero and bounds the
    // buffers.
    if (block < 512 || block > kCsoMaxBlock || (block & (block - 1)) != 0 || shift > 31)
        return damaged("a CSO header with a block size or index shift no CSO image has");
    const std::uint64_t start = std::uint64_t{lba} * kSectorSize, end = start + kSectorSize;
    if (end > total) return damaged("a CSO image too small to hold " + of_sector);
    const std::uint64_t first = start / block, last = (end - 1) / block;
    // One word more than the blocks, since a block's end is the next one's offset. With 2048-byte
    // sectors and 512-byte blocks, sector 1 spans blocks 4 to 7 and takes 5 words from byte 24 +
    // 16 = 40.
    std::vector<std::uint8_t> index((last - first + 2) * 4);
    std::int64_t got = read_whole(read, kCsoHeader + first * 4, index.data(), static_cast<std::uint32_t>(index.size()));
    if (got < 0) return unreadable(true, got);
    if (got == 0) return damaged("a CSO image whose index ends before " + of_sector);
    std::vector<std::uint8_t> stored, data;
    for (std::uint64_t b = first; b <= last; ++b) {
        const std::uint32_t word = le32(&index[(b - first) * 4]), next = le32(&index[(b - first) * 4 + 4]);
        const std::uint64_t at = std::uint64_t{word & ~kCsoPlain} << shift, stop = std::uint64_t{next & ~kCsoPlain} << shift;
        // Checked before the subtraction is used as a size: it cannot wrap, and at most 2 MiB is
        // allocated.
        if (stop < at || stop - at > 2 * std::uint64_t{block}) return damaged("a CSO index whose blocks overlap or overrun");
        // The last block holds the rest of the disc, which may be less than a block.
        const std::uint32_t length = static_cast<std::uint32_t>(std::min<std::uint64_t>(block, total - b * block));
        stored.resize(stop - at);
        if (!stored.empty()) {
            got = read_whole(read, at, stored.data(), static_cast<std::uint32_t>(stored.size()));
            if (got < 0) return unreadable(true, got);
            if (got == 0) return damaged("a CSO image cut short in the blocks of " + of_sector);
        }
        data.resize(length);
        if (word & kCsoPlain) {
            // Longer is accepted, as offsets rounded by the index shift can leave padding after
            // the data.
            if (stored.size() < length) return damaged("a CSO block stored whole that is short");
            std::memcpy(data.data(), stored.data(), length);
        } else {
            z_stream z{};
            // Negative window bits select raw deflate, without a zlib header or checksum.
            if (inflateInit2(&z, -15) != Z_OK) return damaged("zlib cannot inflate");
            z.next_in = stored.data();
            z.avail_in = static_cast<uInt>(stored.size());
            z.next_out = data.data();
            z.avail_out = length;
            const int r = inflate(&z, Z_FINISH);
            inflateEnd(&z);
            // A full output buffer decides, not the end of the stream: inflate may report Z_OK or
            // Z_BUF_ERROR once the output is full.
            if ((r != Z_STREAM_END && r != Z_BUF_ERROR && r != Z_OK) || z.avail_out != 0)
                return damaged("a CSO block that does not inflate to the block's size");
        }
        // The part of the sector this block holds.
        const std::uint64_t from = std::max(start, b * block), to = std::min(end, b * block + length);
        // With 4096-byte blocks, sector 3 is bytes 6144 to 8191: block 1 gives 2048 bytes from its
        // offset 2048 to the sector's start.
        std::memcpy(sector + (from - start), data.data() + (from - b * block), to - from);
    }
    DiscSector s;
    s.compressed = true;
    return s;
}

} // namespace

DiscSector read_disc_sector(const ImageRead& read, std::uint32_t lba, std::uint8_t* sector) {
    std::uint8_t header[kCsoHeader];
    const std::int64_t n = read(0, header, sizeof header);
    if (n < 0) return unreadable(false, n);
    // The count is tested first so that only bytes really read are compared; a shorter file falls
    // through to the plain path.
    if (n >= 4 && std::memcmp(header, "CISO", 4) == 0) {
        if (n < static_cast<std::int64_t>(kCsoHeader)) return damaged("a CSO header cut short");
        return read_cso_sector(read, header, lba, sector);
    }
    const std::int64_t got = read_whole(read, std::uint64_t{lba} * kSectorSize, sector, kSectorSize);
    if (got < 0) return unreadable(false, got);
    if (got == 0) return failed(false, io_error::kInvalid, "too short to hold sector " + std::to_string(lba));
    return {};
}

DiscImage read_disc_image(const ImageRead& read) {
    DiscImage d;
    std::vector<std::uint8_t> sector(kSectorSize);
    const DiscSector s = read_disc_sector(read, kPrimaryDescriptorSector, sector.data());
    if (s.error) {
        d.why = s.why;
        // Only a plain image that ends too early gets this ending; stick errors and CSO faults
        // keep their own reason.
        if (!s.compressed && s.error == io_error::kInvalid) d.why += ", where an ISO 9660 volume descriptor lies";
        return d;
    }
    const std::optional<std::string> label = iso9660_label(sector.data(), sector.size());
    if (!label) {
        d.why = s.compressed ? "a CSO image whose sector 16 is no ISO 9660 volume descriptor"
                             : "no ISO 9660 volume descriptor at sector 16";
        return d;
    }
    d.kind = s.compressed ? DiscImage::Kind::cso : DiscImage::Kind::iso;
    d.label = *label;
    return d;
}

} // namespace sim
