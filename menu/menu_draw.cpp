// The menu screen: eleven lines painted straight onto the displayed frame buffer over the
// frozen game's picture. Every line paints solid cells (white on black), so nothing needs to
// be cleared or restored; the two name lines are erased by a bar first.
#include "menu/menu.h"

#include "platform/platform.h"
#include "shared/strings.h"
#include "text/text.h"

extern "C" const char* const DriverNameTable[5] = {
    "Normal UMD", "OE Driver", "M33 Driver", "Sony NP9660 Driver", "Inferno Driver",
};

namespace {

constexpr std::uint32_t MENU_FG = 0xFFFFFFFF; // white in every pixel format
constexpr std::uint32_t MENU_BG = 0;
constexpr std::uint8_t MENU_FLAGS = TEXT_FG | TEXT_BG;
constexpr std::int16_t MENU_OPACITY = 100;
constexpr std::uint16_t MENU_SCALE = 2;

// 47 spaces at scale 2: a black bar from x 5 to 474 under each name line.
constexpr int NAME_BAR_SPACES = 47;
constexpr std::uint16_t NAME_BAR_X = 5;
constexpr std::uint16_t NAME_BAR_WIDTH = 470;

constexpr char ELLIPSIS[] = "...";
static_assert(MENU_SHORT_NAME_SIZE == MENU_PATH_SIZE + sizeof ELLIPSIS - 1);

void draw(std::uint16_t x, std::uint16_t y, const char* text, std::uint16_t scale) {
    text_draw(x, y, text, MENU_FG, MENU_BG, MENU_FLAGS, MENU_OPACITY, scale, scale);
}

// Where a line at the menu's scale starts so that it stands in the middle of the screen.
std::uint16_t centred_x(const char* text) {
    const std::uint16_t width = text_width(text, MENU_SCALE);
    return static_cast<std::uint16_t>(SCREEN_WIDTH / 2 - width / 2);
}

void draw_centred(std::uint16_t y, const char* text) { draw(centred_x(text), y, text, MENU_SCALE); }

// A UTF-8 continuation byte, 10xxxxxx; tested unsigned, so the byte needs no sign widening.
bool is_continuation(char c) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(c)) >> 6 == 2;
}

// A name wider than the screen would wrap round it. It is shown as its longest prefix of whole
// characters that, with "...", fits the bar that erases its line; the name itself is
// untouched. Always inlined: its one call in the menu costs no frame, and menu_fit_name's
// copy is left out of the handheld's module, which never calls it.
__attribute__((always_inline)) inline const char* fit_name(const char* name, char* shortened) {
    if (text_width(name, MENU_SCALE) <= SCREEN_WIDTH) return name;

    const std::size_t length = qm::bounded_length(name, MENU_PATH_SIZE - 1);
    std::size_t kept = 0;
    // Byte by byte, tried wherever a whole character ends.
    for (std::size_t next = 1; next <= length; ++next) {
        shortened[next - 1] = name[next - 1];
        if (next < length && is_continuation(name[next])) continue;
        qm::bounded_copy(shortened + next, ELLIPSIS, sizeof ELLIPSIS);
        if (text_width(shortened, MENU_SCALE) > NAME_BAR_WIDTH) break;
        kept = next;
    }
    qm::bounded_copy(shortened + kept, ELLIPSIS, sizeof ELLIPSIS);
    return shortened;
}

// The deepest the menu's drawing goes, with the shortened name on its frame: it draws the
// name itself rather than through draw_centred, one frame less under the renderer's.
void draw_name(std::uint16_t y, const char* name) {
    char shortened[MENU_SHORT_NAME_SIZE];
    // The bar's spaces are written into the buffer the name is then fitted into.
    static_assert(NAME_BAR_SPACES < MENU_SHORT_NAME_SIZE);
    for (int i = 0; i < NAME_BAR_SPACES; ++i) shortened[i] = ' ';
    shortened[NAME_BAR_SPACES] = '\0';
    draw(NAME_BAR_X, y, shortened, MENU_SCALE);
    const char* const shown = fit_name(name, shortened);
    draw(centred_x(shown), y, shown, MENU_SCALE);
}

// "magic:%x, umd_mode:%d", magic as its unsigned bit pattern. Never inlined, so that its
// buffer is not on menu_draw's frame beneath the names' drawing.
__attribute__((noinline)) void draw_status() {
    // Room for every part whole: 6 + 8 + 11 + 11 bytes and the NUL.
    char status[48];
    char* end = status;
    end += qm::bounded_copy(end, "magic:", sizeof status);
    end = qm::format_hex(end, static_cast<std::uint32_t>(magic));
    end += qm::bounded_copy(end, ", umd_mode:", sizeof ", umd_mode:");
    qm::format_decimal(end, umd_mode);
    draw(0, 261, status, 1);
}

} // namespace

// The menu's rule for a name, for a host tool that lists names as the menu shows them.
extern "C" const char* menu_fit_name(const char* name, char* shortened) { return fit_name(name, shortened); }

extern "C" void menu_draw(void) {
    sceDisplayWaitVblankStart();

    draw_centred(10, " Quillomaret Ver2.6 ");
    draw_centred(50, static_cast<std::uint32_t>(umd_mode) < 5 ? DriverNameTable[umd_mode]
                                                              : "Unknown Driver");
    draw_centred(90, " Now Disc ");
    draw_name(110, current_image_path + image_dir_len);
    draw_centred(150, " Select Disc ");
    const bool listed = selected_index >= 0 && selected_index < image_count;
    draw_name(170, listed ? ImageList[selected_index] : "");
    draw_centred(220, " R/L ... Select Disc ");
    draw_centred(240, " O ... Change Disc / X ... Cancel ");

    draw_status();

    sceKernelDcacheWritebackAll();
}
