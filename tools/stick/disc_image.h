// What a file of a folder of images holds, read no further than its volume descriptor: an ISO
// 9660 image (its primary volume descriptor at sector 16), a compressed CSO image (its header,
// the index entries of the blocks that hold sector 16 and those blocks, inflated), or neither.
#pragma once

#include <string>

namespace stick {

struct DiscImage {
    enum class Kind { iso, cso, none };
    Kind kind = Kind::none;
    // The volume label (iso, cso), or why the file is no image the game can read (none).
    std::string label;
    std::string why;
};

// Reads the open host file `fd` (its position is left alone).
DiscImage read_disc_image(int fd);

} // namespace stick
