// The two memory helpers the compiler may call on its own (block copies and clears of records
// and of large locals such as the renderer's unit array). The module links no C library, so it
// brings its own. Words are moved when both ends are word-aligned; otherwise bytes, since an
// unaligned word access faults on the handheld.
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

void* memset(void* dst, int value, std::size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    const auto byte = static_cast<unsigned char>(value);
    for (; n > 0 && !word_aligned(d); --n) *d++ = byte;
    const Word word = Word(byte) * 0x01010101u;
    for (; n >= sizeof(Word); n -= sizeof(Word), d += sizeof(Word))
        *reinterpret_cast<Word*>(d) = word;
    while (n--) *d++ = byte;
    return dst;
}

} // extern "C"
