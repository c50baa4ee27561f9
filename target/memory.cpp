// The two memory helpers the compiler may call on its own (block copies and clears of records
// and of large locals such as the renderer's unit array). The module links no C library, so it
// brings its own. memcpy moves words when both ends are word-aligned, otherwise bytes, since an
// unaligned word access faults on the handheld; memset stores bytes.
#include <cstddef>
#include <cstdint>

namespace {

// Word stores into storage of any type: the helpers do not know what they copy.
typedef std::uint32_t __attribute__((__may_alias__)) Word;

bool word_aligned(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 3) == 0; }

} // namespace

extern "C" {

void* memcpy(void* dst, const void* src, std::size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    if (word_aligned(d) && word_aligned(s)) {
        for (; n >= sizeof(Word); n -= sizeof(Word), d += sizeof(Word), s += sizeof(Word))
            *reinterpret_cast<Word*>(d) = *reinterpret_cast<const Word*>(s);
    }
    while (n--) *d++ = *s++;
    return dst;
}

// Byte by byte: the module clears only a few records, once per menu opening or disc switch,
// and the handheld's 12 KiB budget gains more from the short loop than a word loop would save
// in time.
void* memset(void* dst, int value, std::size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    const auto byte = static_cast<unsigned char>(value);
    while (n--) *d++ = byte;
    return dst;
}

} // extern "C"
