// A word read through whatever pointer it is given, in a file of its own so that the compiler
// cannot see the address and must emit a plain word load, as plug-in code does.
#include <cstdint>

extern "C" std::uint32_t read_word(const void* p) { return *static_cast<const std::uint32_t*>(p); }
