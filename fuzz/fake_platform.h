// The platform as the fuzz harnesses give it to plug-in code: one open file and one directory
// listing, both made of fuzzed bytes, with counts of what the code did to them. No string is
// built and nothing is allocated per call, so a harness runs as fast as the code under test.
//
// Every other operation aborts: a harness links whole plug-in folders, and code under test that
// reaches an operation the harness does not model has left the path being fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace fuzz {

// The one file sceIoOpen opens, whatever the path.
struct FakeFile {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::int64_t position = 0; // as the seeks leave it, even outside the file
    int opens = 0;
    int reads = 0;
    int seeks = 0;
    int closes = 0;
};

// One directory entry as sceIoDread delivers it: `name_size` bytes of `name` go into d_name,
// followed by a NUL when there is room (below 256); the rest of d_name keeps what the previous
// read left there, as the record is the caller's.
struct FakeEntry {
    std::uint32_t attr = 0;
    std::uint8_t name[256] = {};
    std::size_t name_size = 0;
};

// The one directory sceIoDopen opens, whatever the path.
struct FakeListing {
    SceUID open_result = 0; // a handle, or a negative error
    const FakeEntry* entries = nullptr;
    std::size_t count = 0;
    int end_result = 0;        // what the read after the last entry returns: 0 or an error
    std::size_t delivered = 0; // entries read so far
    int opens = 0;
    int reads = 0;
    int reads_past_end = 0; // reads after one that returned 0 or less
    int closes = 0;
    int foreign_handles = 0; // reads or closes with a handle the open did not return
};

inline FakeFile fake_file;
inline FakeListing fake_listing;

// Fresh file and listing, no calls counted.
void fake_reset();

} // namespace fuzz
