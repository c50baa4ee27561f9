// The image directory scan over a listing of fuzzed entries: any attribute bits, any name bytes
// (256 of them with no NUL among them included), any number of entries, and a directory that
// cannot be opened or a read that fails. The list holds exactly the regular files in read
// order, at most 64, each cut to a slot; the selection is the last of them that names the
// mounted image; slots past the list keep what they held; the directory is closed once it
// has been opened, with its own handle, and never read past its end.
//
// Input:
//   1 byte   bit 0: the directory cannot be opened; bit 1: the read after the last entry fails
//   1 byte   n, then n bytes: the path the extension reports (up to its first NUL)
//   1 byte   what the slots of the list hold before the scan, in every byte
//   entries, up to the input's end:
//     4 bytes  st_attr, little-endian
//     2 bytes  name size, little-endian, taken modulo 257 (so 0 to 256)
//     then as many name bytes as the input still has, up to that size
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/fake_platform.h"
#include "menu/menu.h"
#include "platform/records.h"

namespace {

// The menu splits the path like this before it scans (a path of 256 bytes or more is never
// scanned, which a one-byte size cannot reach).
void set_mounted_path(const std::uint8_t* path, std::size_t size) {
    std::size_t n = 0;
    while (n < size && path[n] != '\0') ++n;
    std::memcpy(current_image_path, path, n);
    current_image_path[n] = '\0';
    image_dir_len = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (current_image_path[i] == '/') image_dir_len = static_cast<std::int32_t>(i + 1);
    std::memcpy(image_dir, current_image_path, static_cast<std::size_t>(image_dir_len));
    image_dir[image_dir_len] = '\0';
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name_nocase(const char* a, std::size_t a_size, const char* b) {
    std::size_t i = 0;
    for (; i < a_size; ++i)
        if (b[i] == '\0' || lower(a[i]) != lower(b[i])) return false;
    return b[i] == '\0';
}

std::vector<fuzz::FakeEntry> entries;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint8_t mode = data[0];
    std::size_t at = 1;
    const std::size_t path_size = data[at++];
    if (size - at < path_size + 1) return 0;
    set_mounted_path(data + at, path_size);
    at += path_size;
    const std::uint8_t stale = data[at++];

    entries.clear();
    while (size - at >= 6) {
        fuzz::FakeEntry e;
        e.attr =
            data[at] | data[at + 1] << 8 | data[at + 2] << 16 | std::uint32_t{data[at + 3]} << 24;
        std::size_t name_size = (data[at + 4] | data[at + 5] << 8) % 257;
        at += 6;
        if (name_size > size - at) name_size = size - at;
        std::memcpy(e.name, data + at, name_size);
        e.name_size = name_size;
        at += name_size;
        entries.push_back(e);
    }

    fuzz::fake_reset();
    fuzz::FakeListing& l = fuzz::fake_listing;
    l.open_result = (mode & 1) ? -0x7FFDFFFF : 4;
    l.entries = entries.data();
    l.count = entries.size();
    l.end_result = (mode & 2) ? -0x7FFDFFEF : 0;

    std::memset(ImageList, stale, sizeof ImageList);
    image_count = 0;
    selected_index = 0;
    if (image_dir_len > 0) image_scan();

    // What the listing holds, as the reads deliver it into one reused record.
    char name[256] = {};
    std::int32_t listed = 0;
    std::int32_t selected = 0;
    const char* const current = current_image_path + image_dir_len;
    for (std::size_t i = 0; i < l.count && i < l.delivered && listed < IMAGE_LIST_SLOTS; ++i) {
        const fuzz::FakeEntry& e = entries[i];
        std::memcpy(name, e.name, e.name_size);
        if (e.name_size < sizeof name) name[e.name_size] = '\0';
        if ((e.attr & 0x38) != 0x20) continue;
        std::size_t n = 0;
        while (n < sizeof name && name[n] != '\0') ++n;
        const std::size_t kept = n < MENU_PATH_SIZE ? n : MENU_PATH_SIZE - 1;
        FUZZ_CHECK(std::memcmp(ImageList[listed], name, kept) == 0 &&
                       ImageList[listed][kept] == '\0',
                   "a listed name is the entry's name, cut to fit its slot");
        if (same_name_nocase(name, n, current)) selected = listed;
        ++listed;
    }
    FUZZ_CHECK(image_count == listed, "the list holds every regular file read, at most 64");
    FUZZ_CHECK(selected_index == selected,
               "the selection is the last listed name that names the mounted image, or 0");
    for (std::int32_t slot = image_count; slot < IMAGE_LIST_SLOTS; ++slot)
        for (std::size_t b = 0; b < MENU_PATH_SIZE; ++b)
            FUZZ_CHECK(static_cast<std::uint8_t>(ImageList[slot][b]) == stale,
                       "slots past the list keep what they held");

    if (image_dir_len == 0) return 0;
    FUZZ_CHECK(l.opens == 1, "the directory is opened once");
    if (mode & 1) {
        FUZZ_CHECK(l.reads == 0 && l.closes == 0, "a directory that cannot be opened is not read");
        return 0;
    }
    FUZZ_CHECK(l.closes == 1, "an opened directory is closed once");
    FUZZ_CHECK(l.foreign_handles == 0, "reads and the close use the handle of the open");
    FUZZ_CHECK(l.reads_past_end == 0, "no read after the end of the listing");
    std::size_t regular = 0;
    for (const fuzz::FakeEntry& e : entries) regular += (e.attr & 0x38) == 0x20;
    if (regular < IMAGE_LIST_SLOTS)
        FUZZ_CHECK(l.delivered == l.count + 1, "a listing with room for all is read to its end");
    return 0;
}
