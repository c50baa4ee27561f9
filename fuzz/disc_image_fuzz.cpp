// Any bytes as a file of a folder of images, through the reader the stick's check uses: it never
// crashes, reads nothing outside the file, and says what the bytes hold. An image whose first
// bytes are "CISO" is judged a compressed one or nothing; any other is an ISO 9660 image exactly
// when sector 16 is a primary volume descriptor, and its label is that descriptor's volume
// identifier less its trailing blanks and NULs; a file that is neither says why.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/check.h"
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
    return 0;
}
