// ISO 9660 (ECMA-119) primary volume descriptor and the few structures a volume needs.
#include "sim/devices/iso9660.h"

#include <cstring>

namespace sim {

namespace {

constexpr std::uint32_t kTerminatorSector = 17, kPathTableL = 18, kPathTableM = 19,
                        kRootSector = 20;
constexpr std::uint32_t kPathTableSize = 10; // the root's entry: 8 bytes, name 1, pad 1

void le16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void be16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
void le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void be32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}
// Both-byte-order fields: little-endian, then big-endian.
void both16(std::uint8_t* p, std::uint16_t v) {
    le16(p, v);
    be16(p + 2, v);
}
void both32(std::uint8_t* p, std::uint32_t v) {
    le32(p, v);
    be32(p + 4, v);
}

void blanks(std::uint8_t* p, std::size_t n) { std::memset(p, ' ', n); }

// A directory record of the root directory; `name` 0 is ".", 1 is "..".
void root_record(std::uint8_t* p, std::uint8_t name) {
    p[0] = 34;
    both32(p + 2, kRootSector);
    both32(p + 10, kSectorSize);
    // Recorded 2000-01-01 00:00:00 UTC, so every image of one label is byte for byte the same.
    p[18] = 100;
    p[19] = 1;
    p[20] = 1;
    p[25] = 0x02; // a directory
    both16(p + 28, 1);
    p[32] = 1;
    p[33] = name;
}

// A date and time of the descriptor, "not specified": sixteen '0' digits and offset 0.
void no_date(std::uint8_t* p) {
    std::memset(p, '0', 16);
    p[16] = 0;
}

void descriptor_head(std::uint8_t* p, std::uint8_t type) {
    p[0] = type;
    std::memcpy(p + 1, "CD001", 5);
    p[6] = 1;
}

} // namespace

std::vector<std::uint8_t> iso9660_image(std::string_view label, std::uint64_t size,
                                        std::string& error) {
    if (label.empty() || label.size() > kVolumeLabelMax) {
        error = "a volume label has 1 to 32 characters";
        return {};
    }
    for (char c : label)
        if (c < 0x21 || c > 0x7E) {
            error = "a volume label is printable ASCII without blanks";
            return {};
        }
    if (size == 0) size = kIsoImageSize;
    if (size < kIsoImageSize) {
        error = "an image with a label takes at least " + std::to_string(kIsoImageSize) + " bytes";
        return {};
    }
    if (size > (std::uint64_t{1} << 32) * kSectorSize) {
        error = "an image holds at most 2^32 sectors";
        return {};
    }
    std::vector<std::uint8_t> image(kIsoImageSize, 0);

    std::uint8_t* pvd = image.data() + kPrimaryDescriptorSector * kSectorSize;
    descriptor_head(pvd, 1);
    blanks(pvd + 8, 32);  // system identifier
    blanks(pvd + 40, 32); // volume identifier
    std::memcpy(pvd + 40, label.data(), label.size());
    both32(pvd + 80, static_cast<std::uint32_t>(size / kSectorSize));
    both16(pvd + 120, 1);           // volume set size
    both16(pvd + 124, 1);           // volume sequence number
    both16(pvd + 128, kSectorSize); // logical block size
    both32(pvd + 132, kPathTableSize);
    le32(pvd + 140, kPathTableL);
    be32(pvd + 148, kPathTableM);
    root_record(pvd + 156, 0);
    blanks(pvd + 190, 128 * 4 + 37 * 3); // volume set, publisher, preparer, application, files
    for (int d = 0; d < 4; ++d) no_date(pvd + 813 + 17 * d);
    pvd[881] = 1; // file structure version

    descriptor_head(image.data() + kTerminatorSector * kSectorSize, 255);

    std::uint8_t* l = image.data() + kPathTableL * kSectorSize;
    l[0] = 1;
    le32(l + 2, kRootSector);
    le16(l + 6, 1);
    std::uint8_t* m = image.data() + kPathTableM * kSectorSize;
    m[0] = 1;
    be32(m + 2, kRootSector);
    be16(m + 6, 1);

    std::uint8_t* root = image.data() + kRootSector * kSectorSize;
    root_record(root, 0);
    root_record(root + 34, 1);
    return image;
}

std::optional<std::string> iso9660_label(const std::uint8_t* sector, std::size_t size) {
    if (!sector || size < kSectorSize) return std::nullopt;
    if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0 || sector[6] != 1)
        return std::nullopt;
    std::string label(reinterpret_cast<const char*>(sector + 40), kVolumeLabelMax);
    std::size_t end = label.find_last_not_of(std::string_view(" \0", 2));
    label.resize(end == std::string::npos ? 0 : end + 1);
    return label;
}

} // namespace sim
