// A compressed (CSO) image of a disc, written as the tools that make them write it, with the
// choices a reader must follow: the block size, the index's shift (each block then starts at a
// multiple of 1 << shift, padded with zero bytes), the version, and blocks stored as they are.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>

struct CsoLayout {
    std::uint32_t block = 2048;
    unsigned shift = 0;
    unsigned version = 1;
    // Whether block N is stored as it is rather than deflated.
    std::function<bool(std::size_t)> plain = [](std::size_t) { return false; };
};

inline void cso_put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

inline std::string cso_of(const std::string& disc, const CsoLayout& layout = {}) {
    const std::size_t blocks = (disc.size() + layout.block - 1) / layout.block;
    std::string out(24 + 4 * (blocks + 1), '\0');
    out.replace(0, 4, "CISO");
    cso_put32(out, 4, 24);
    cso_put32(out, 8, static_cast<std::uint32_t>(disc.size()));
    cso_put32(out, 12, static_cast<std::uint32_t>(std::uint64_t{disc.size()} >> 32));
    cso_put32(out, 16, layout.block);
    out[20] = static_cast<char>(layout.version);
    out[21] = static_cast<char>(layout.shift);
    const std::size_t align = std::size_t{1} << layout.shift;
    auto pad = [&] { out.resize((out.size() + align - 1) / align * align, '\0'); };
    for (std::size_t b = 0; b < blocks; ++b) {
        pad();
        const std::string raw = disc.substr(b * layout.block, layout.block);
        const bool plain = layout.plain(b);
        cso_put32(out, 24 + 4 * b, static_cast<std::uint32_t>(out.size() >> layout.shift) | (plain ? 0x80000000u : 0));
        if (plain) {
            out += raw;
            continue;
        }
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        std::string packed(deflateBound(&z, static_cast<uLong>(raw.size())), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
        z.avail_in = static_cast<uInt>(raw.size());
        z.next_out = reinterpret_cast<Bytef*>(packed.data());
        z.avail_out = static_cast<uInt>(packed.size());
        deflate(&z, Z_FINISH);
        packed.resize(packed.size() - z.avail_out);
        deflateEnd(&z);
        out += packed;
    }
    pad();
    cso_put32(out, 24 + 4 * blocks, static_cast<std::uint32_t>(out.size() >> layout.shift));
    return out;
}
