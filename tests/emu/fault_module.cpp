// A module whose code goes wrong the way its start argument says (the digit that ends its
// path), so that the tests see each kind of fault stop the boot with what was touched and where.
#include <cstdint>

#include "module/module.h"
#include "platform/platform.h"

namespace {

// Past every mapping the module has: no device, no module, no stack.
constexpr std::uintptr_t kNowhere = 0x00400000;
char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
// Pages of the module's own memory, among them the one where its read-only part ends and the
// rest begins.
char pages[3 * 4096];
volatile unsigned spins;

// Each level holds a frame far bigger than the loader's 4 KiB stack can take a few of.
int deep(int n) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(n);
    return n == 0 ? frame[0] : deep(n - 1) + frame[0];
}

} // namespace

extern "C" int module_start(SceSize args, void* argp) {
    const char* path = static_cast<const char*>(argp);
    const char which = args >= 2 ? path[args - 2] : '0';
    switch (which) {
    case '1': return *reinterpret_cast<volatile int*>(kNowhere);
    case '2': *reinterpret_cast<volatile int*>(kNowhere + 0x10) = 1; return 0;
    case '3': {
        // Hidden from the compiler, which would otherwise load it with lwl/lwr.
        std::uintptr_t odd = reinterpret_cast<std::uintptr_t>(bytes) + 1;
        asm("" : "+r"(odd));
        return *reinterpret_cast<volatile int*>(odd);
    }
    case '4': {
        // Into the middle of an import's stub, where no operation is bound.
        auto mid = reinterpret_cast<int (*)()>(reinterpret_cast<std::uintptr_t>(&sceKernelGetThreadId) + 4);
        return mid();
    }
    case '5': return sceIoOpen(reinterpret_cast<const char*>(kNowhere), PSP_O_RDONLY, 0);
    case '6': return deep(16);
    case '7': return reinterpret_cast<int (*)()>(kNowhere)(); // a call into nowhere
    case '8': {
        // Nothing wrong: a path across each page boundary of the module's memory, opened.
        const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(pages) + sizeof pages;
        for (std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(pages) + 4095) & ~std::uintptr_t{4095};
             at + 4 < end; at += 4096) {
            char* path = reinterpret_cast<char*>(at - 3);
            for (int i = 0; i < 7; ++i) path[i] = "ms0:/x"[i];
            sceIoOpen(path, PSP_O_RDONLY, 0);
        }
        return 0;
    }
    case '9':
        for (;;) spins = spins + 1; // on and on, with no call
    default: return sceKernelGetThreadId() > 0 ? 0 : 1;
    }
}
