// What a file of a folder of images holds, read as the firmware extension serves it
// (sim/devices/disc_image.h): no further than its volume descriptor, sector 16 (of a compressed
// image, its header, the index words of the blocks that hold sector 16 and those blocks).
#pragma once

#include "sim/devices/disc_image.h"

namespace stick {

using sim::DiscImage;

// Reads the open host file `fd` (its position is left alone).
DiscImage read_disc_image(int fd);

} // namespace stick
