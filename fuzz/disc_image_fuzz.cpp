// Any bytes as a disc image file, through the reader the simulated firmware extension serves a
// disc with and the stick's check reads a folder of images with: it never crashes, reads nothing
// outside the file, and says what the bytes hold. An image whose first bytes are "CISO" is judged
// a compressed one or nothing; any other is an ISO 9660 image exactly when sector 16 is a primary
// volume descriptor, and its label is that descriptor's volume identifier less its trailing
// blanks and NULs; a file that is neither says why. Each sector served, of a few the bytes name,
// costs no more of the file than its blocks; a sector of an image that is not compressed is
// those bytes of the file, and one that cannot be read says why.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz/check.h"
#include "sim/devices/disc_image.h"
#include "sim/devices/iso9660.h"
#include "tools/stick/disc_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The bytes as a file of their own, as the check opens one.
    const int fd = memfd_create("disc", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0, "a memory file can be made");
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        FUZZ_CHECK(n > 0, "the bytes can be written");
        done += static_cast<std::size_t>(n);
    }
    const stick::DiscImage disc = stick::read_disc_image(fd);
    close(fd);

    using Kind = stick::DiscImage::Kind;
    const bool cso = size >= 4 && std::memcmp(data, "CISO", 4) == 0;
    FUZZ_CHECK(disc.kind != Kind::cso || cso, "only a file that starts with CISO is a compressed image");
    FUZZ_CHECK(!(cso && disc.kind == Kind::iso), "a file that starts with CISO is read as a compressed image");
    constexpr std::size_t at = 16 * 2048;
    const bool descriptor = size >= at + 2048 && data[at] == 1 && std::memcmp(data + at + 1, "CD001", 5) == 0 &&
                            data[at + 6] == 1;
    if (!cso) FUZZ_CHECK((disc.kind == Kind::iso) == descriptor, "an ISO image is one whose sector 16 is a descriptor");
    if (disc.kind == Kind::none) {
        FUZZ_CHECK(!disc.why.empty() && disc.label.empty(), "a file that is no image says why, and has no label");
    } else {
        FUZZ_CHECK(disc.why.empty(), "an image has no why");
        FUZZ_CHECK(disc.label.size() <= 32, "a label is at most the 32 bytes of the volume identifier");
        FUZZ_CHECK(disc.label.empty() || (disc.label.back() != ' ' && disc.label.back() != '\0'),
                   "a label ends in neither a blank nor a NUL");
    }
    if (disc.kind == Kind::iso) {
        const std::string identifier(reinterpret_cast<const char*>(data + at + 40), 32);
        FUZZ_CHECK(identifier.compare(0, disc.label.size(), disc.label) == 0,
                   "an ISO image's label is its volume identifier's start");
        for (std::size_t i = disc.label.size(); i < 32; ++i)
            FUZZ_CHECK(identifier[i] == ' ' || identifier[i] == '\0', "only blanks and NULs follow the label");
    }

    // The disc served a sector at a time, from the bytes in memory.
    std::uint64_t asked = 0;
    const sim::ImageRead bytes = [&](std::uint64_t offset, void* out, std::uint32_t n) -> std::int64_t {
        asked += n;
        if (offset >= size) return 0;
        const std::size_t got = n < size - offset ? n : static_cast<std::size_t>(size - offset);
        if (got > 0) std::memcpy(out, data + offset, got);
        return static_cast<std::int64_t>(got);
    };
    std::uint32_t lbas[] = {16, 0, size > 0 ? data[size - 1] % 64u : 1u, 0xFFFFFFFFu};
    if (cso && size >= 16) {
        std::uint64_t total = 0;
        for (int i = 0; i < 8; ++i) total |= std::uint64_t{data[8 + i]} << (8 * i);
        lbas[3] = total / 2048 > 0 && total / 2048 <= 0x100000000u ? static_cast<std::uint32_t>(total / 2048 - 1) : 1;
    }
    for (const std::uint32_t lba : lbas) {
        std::uint8_t sector[sim::kSectorSize];
        asked = 0;
        const sim::DiscSector s = sim::read_disc_sector(bytes, lba, sector);
        FUZZ_CHECK(s.compressed == cso, "a sector of a file that starts with CISO is read as a compressed one");
        FUZZ_CHECK((s.error == 0) == s.why.empty(), "a sector that cannot be read says why, and only such a one");
        FUZZ_CHECK(s.error <= 0, "an error is a negative code");
        // The header, the index words of a sector's blocks (at most four blocks, five words) and the blocks,
        // each at most two blocks long; an image that is not compressed, its header and the sector.
        FUZZ_CHECK(asked <= 24 + 4 * 5 + 2 * std::uint64_t{sim::kCsoMaxBlock}, "a sector costs no more than its blocks");
        if (!cso) {
            const bool whole = (std::uint64_t{lba} + 1) * sim::kSectorSize <= size;
            FUZZ_CHECK((s.error == 0) == whole, "a sector of an uncompressed image is read exactly when the file holds it");
            if (whole)
                FUZZ_CHECK(std::memcmp(sector, data + std::uint64_t{lba} * sim::kSectorSize, sim::kSectorSize) == 0,
                           "a sector of an uncompressed image is those bytes of the file");
        }
        if (lba == sim::kPrimaryDescriptorSector) {
            const std::optional<std::string> label = s.error == 0 ? sim::iso9660_label(sector, sizeof sector) : std::nullopt;
            FUZZ_CHECK((disc.kind != Kind::none) == label.has_value(), "an image is one whose served sector 16 is a descriptor");
            if (label) FUZZ_CHECK(*label == disc.label, "its label is that of the served sector 16");
        }
    }
    return 0;
}
