// What a file's name says it holds, one rule for every file the programs write: a name that ends
// in .png (in any case) holds a PNG picture, one that ends in .raw a frame buffer's raw pixels,
// and no other file takes either ending. So a picture is never written under a name that says
// text, nor a trace under one that says picture.
#pragma once

#include <string>

namespace sim {

enum class NameSays { picture, raw_pixels, other };

NameSays what_name_says(const std::string& name);

} // namespace sim
