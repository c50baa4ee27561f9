// A disc image file read as the firmware extension serves it: the sectors of the disc it holds.
// An ISO 9660 image holds them as they are; a compressed (CSO) image, told by its first four
// bytes "CISO", holds them in blocks, most of them deflated, and is served inflated. A sector is
// read on its own, from no more of the file than the header, the index words of its blocks and
// those blocks, so an image of any size costs a read of a few blocks.
//
// The CSO layout, little-endian: "CISO", the header's size (not relied on), the disc's size in
// bytes (64 bits), the block size, the format's version (0 or 1), the index's shift, two unused
// bytes; the index of blocks + 1 words follows at byte 24. An index word's top bit marks a block
// stored as it is, the rest is the block's offset in the file shifted right by the index's
// shift; a block ends where the next begins. A stored block is deflated without a zlib header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sim {

// Reads `size` bytes at `offset` of the image's file into `data`: the count read (fewer only at
// the file's end) or a negative error code of the stick.
using ImageRead = std::function<std::int64_t(std::uint64_t offset, void* data, std::uint32_t size)>;

// The largest block a CSO image is read with, beyond what any writer makes: a sector costs at
// most the index words and two blocks of its file, each at most twice this long.
inline constexpr std::uint32_t kCsoMaxBlock = 1u << 20;

struct DiscSector {
    bool compressed = false; // the image is a CSO one (it starts with "CISO")
    int error = 0;           // 0: the sector was read; else the stick's error, or io_error::kInvalid
    std::string why;         // with an error, why the sector cannot be read
};

// Sector `lba` (kSectorSize bytes) of the disc the image holds, into `sector`.
DiscSector read_disc_sector(const ImageRead& read, std::uint32_t lba, std::uint8_t* sector);

// What an image's primary volume descriptor (sector 16) says, as a game reads it.
struct DiscImage {
    enum class Kind { iso, cso, none };
    Kind kind = Kind::none;
    // The volume label (iso, cso), or why the file holds no disc a game can read (none).
    std::string label;
    std::string why;
};
DiscImage read_disc_image(const ImageRead& read);

} // namespace sim
