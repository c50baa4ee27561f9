// The records shared with the platform keep their layouts (the headers static_assert them);
// here the operation list itself is checked: each NID is SHA-1 of the name, read little-endian.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/memory.h"
#include "platform/operations.h"
#include "platform/platform.h"
#include "target/extension/operations.h"
#include "target/game/operations.h"

namespace {

// A small SHA-1, enough to recompute NIDs.
std::uint32_t sha1_first_word_le(const std::string& text) {
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string msg = text;
    std::uint64_t bits = static_cast<std::uint64_t>(text.size()) * 8;
    msg.push_back(static_cast<char>(0x80));
    while (msg.size() % 64 != 56) msg.push_back('\0');
    for (int i = 7; i >= 0; --i) msg.push_back(static_cast<char>((bits >> (i * 8)) & 0xFF));
    auto rol = [](std::uint32_t v, int s) { return (v << s) | (v >> (32 - s)); };
    for (std::size_t off = 0; off < msg.size(); off += 64) {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            w[i] = 0;
            for (int j = 0; j < 4; ++j)
                w[i] = (w[i] << 8) | static_cast<unsigned char>(msg[off + i * 4 + j]);
        }
        for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            if (i < 20) { f = (b & c) | (~b & d); k = 0x5A827999; }
            else if (i < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1; }
            else if (i < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDC; }
            else { f = b ^ c ^ d; k = 0xCA62C1D6; }
            std::uint32_t t = rol(a, 5) + f + e + k + w[i];
            e = d; d = c; c = rol(b, 30); b = a; a = t;
        }
        h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e;
    }
    // The digest's first four bytes, read little-endian.
    std::uint32_t be = h[0];
    return ((be & 0xFF) << 24) | ((be & 0xFF00) << 8) | ((be >> 8) & 0xFF00) | (be >> 24);
}

struct Op {
    const char* library;
    std::uint32_t flags;
    const char* name;
    std::uint32_t nid;
};

#define QM_ROW(lib, flags, name, nid) {#lib, flags, #name, nid},
const Op kOps[] = {QM_PLATFORM_OPERATIONS(QM_ROW)};
#undef QM_ROW

TEST(OperationList, KernelNidsAreSha1OfTheirNames) {
    for (const Op& op : kOps) {
        if (std::strcmp(op.library, "SystemCtrlForKernel") == 0) continue; // the extension's own table
        EXPECT_EQ(sha1_first_word_le(op.name), op.nid) << op.name;
    }
    EXPECT_EQ(sha1_first_word_le("module_start"), QM_MODULE_EXPORT_NID_MODULE_START);
    EXPECT_EQ(sha1_first_word_le("module_info"), QM_MODULE_EXPORT_NID_MODULE_INFO);
}

// The game's and the extension stand-in's own lists: platform operations too, every NID the
// SHA-1 of its name.
#define QM_STAND_IN_ROW(lib, flags, name, nid) {#lib, flags, #name, nid},
const Op kStandInOps[] = {QM_GAME_OPERATIONS(QM_STAND_IN_ROW) QM_EXTENSION_OPERATIONS(QM_STAND_IN_ROW)};
#undef QM_STAND_IN_ROW

TEST(OperationList, TheStandInsNidsAreSha1OfTheirNames) {
    for (const Op& op : kStandInOps) EXPECT_EQ(sha1_first_word_le(op.name), op.nid) << op.library << " " << op.name;
}

// What counts as an address of the handheld's memory: main memory (64 MiB from 0x08000000)
// through the user segment, its uncached mirror and the kernel's two mirrors; nothing else.
TEST(HandheldMemory, HoldsMainMemoryThroughItsSegmentsOnly) {
    const struct {
        std::uint32_t address;
        bool holds;
    } cases[] = {
        {0x00000000, false}, {0x8002013A, false}, {0x80020001, false}, {0xFFFFFFFF, false},
        {0x07FFFFFF, false}, {0x08000000, true},  {0x09F00000, true},  {0x0BFFFFFF, true},
        {0x0C000000, false}, {0x04000000, false}, {0x48800000, true},  {0x88000000, true},
        {0x883FFFFF, true},  {0xA8000000, true},  {0x28000000, false}, {0x68000000, false},
        {0xC8000000, false}, {0xE8000000, false}, {0x8C000000, false},
    };
    for (const auto& c : cases) {
        const void* p = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(c.address));
        EXPECT_EQ(handheld_memory_holds(p), c.holds) << std::hex << c.address;
    }
    // An address of the host's own, above 4 GiB, whatever its low half.
    int local = 0;
    if (sizeof(void*) > 4) {
        EXPECT_FALSE(handheld_memory_holds(&local));
        const std::uint64_t high = (std::uint64_t{1} << 32) | 0x08000000u;
        EXPECT_FALSE(handheld_memory_holds(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(high))));
    }
}

TEST(OperationList, HoldsEveryOperationOnceWithTheSixExtensionNids) {
    int extension = 0;
    for (const Op& a : kOps) {
        if (std::strcmp(a.library, "SystemCtrlForKernel") == 0) ++extension;
        for (const Op& b : kOps)
            if (&a != &b) {
                EXPECT_STRNE(a.name, b.name);
            }
    }
    EXPECT_EQ(extension, 6);
    EXPECT_EQ(sizeof(kOps) / sizeof(kOps[0]), 31u);
}

} // namespace
