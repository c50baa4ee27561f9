// Any bytes as the picture an `expect shot` is held to, through the reader the expectation uses
// (sim::decode_png_rgb, after the capped read of the file): it never crashes nor allocates past
// what a 480 x 272 picture needs; a picture it takes is exactly 480 x 272 RGB pixels; one whose
// header claims another size is refused from that header, whatever follows it; every refusal
// names the file and leaves the pixels as they were.
//
// The first byte chooses whether the harness makes each chunk's CRC right before the reader
// sees the rest: most mutations break a CRC, which the reader refuses at once, and with the CRCs
// mended they reach the chunks themselves (the header's fields, the compressed rows, the
// palette, the ancillary chunks).
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "sim/devices/picture.h"

namespace {

constexpr int kWidth = 480, kHeight = 272;
constexpr const char* kName = "fuzz.png";

std::uint32_t big_endian(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Rewrites the CRC of every whole chunk after the signature.
void mend_crcs(std::vector<std::uint8_t>& png) {
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::uint64_t length = big_endian(&png[at]);
        if (length > png.size() - at - 12) break;
        const std::size_t end = at + 8 + static_cast<std::size_t>(length);
        const std::uint32_t crc =
            static_cast<std::uint32_t>(crc32(0, &png[at + 4], static_cast<uInt>(length + 4)));
        for (int i = 0; i < 4; ++i) png[end + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        at = end + 4;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::vector<std::uint8_t> png(data + 1, data + size);
    if (data[0] & 1) mend_crcs(png);

    std::vector<std::uint8_t> rgb = {7};
    std::string error;
    const bool taken = sim::decode_png_rgb(kName, png, kWidth, kHeight, rgb, error);
    if (taken) {
        FUZZ_CHECK(rgb.size() == static_cast<std::size_t>(kWidth) * kHeight * 3, "a picture taken is 480 x 272 RGB");
        FUZZ_CHECK(error.empty(), "a picture taken says nothing");
    } else {
        FUZZ_CHECK(error.rfind(kName, 0) == 0 && error.size() > std::string(kName).size() + 2,
                   "a refusal names the file and says why");
        FUZZ_CHECK(rgb == std::vector<std::uint8_t>{7}, "a refusal leaves the pixels as they were");
    }
    // A signature and a header of another size: refused from the header.
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() >= 24 && std::equal(kSignature, kSignature + 8, png.begin()) &&
        std::string(png.begin() + 12, png.begin() + 16) == "IHDR") {
        const std::uint32_t w = big_endian(&png[16]), h = big_endian(&png[20]);
        if (w != kWidth || h != kHeight) FUZZ_CHECK(!taken, "a header of another size is refused");
    }
    return 0;
}
