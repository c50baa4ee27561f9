// Any bytes as a hotkey file, through the hotkey command's own report (tools/stick/
// hotkey_report.cpp), made as the command makes it from what the plug-in read of the file: its
// hotkey_load over the fake platform, and the first line as its config_read_line returns it.
// The report never crashes; its hotkey is hotkey_load's and its names are exactly that hotkey's
// buttons, each a name of the module's table; every remark is at the whole file, at a column
// of the first line within the 256 bytes read, or at the second line; no remark shows a byte
// that does not print; and every name a hint means is a button of the table.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "fuzz/fake_platform.h"
#include "module/hotkey.h"
#include "tools/stick/hotkey_file.h"

namespace {

constexpr const char* kIni = "ms0:/seplugins/quillomaret.ini";

std::uint32_t mask_of(const std::string& name) {
    for (int e = 0; ButtonMaskTable[e] != 0; ++e)
        if (name == std::string(BUTTON_NAME_PREFIX) + ButtonNameTable[e]) return ButtonMaskTable[e];
    return 0;
}

// The OR of the masks of names joined by '|'; 0 when one is not a name of the table.
std::uint32_t mask_of_names(const std::string& names) {
    std::uint32_t all = 0;
    std::size_t at = 0;
    while (at <= names.size()) {
        const std::size_t end = std::min(names.find('|', at), names.size());
        const std::uint32_t m = mask_of(names.substr(at, end - at));
        if (m == 0) return 0;
        all |= m;
        at = end + 1;
    }
    return all;
}

bool a_column_of_the_first_line(const std::string& where) {
    if (where.rfind(":1:", 0) != 0 || where.size() < 4 || where.size() > 6) return false;
    long column = 0;
    for (std::size_t i = 3; i < where.size(); ++i) {
        if (where[i] < '0' || where[i] > '9') return false;
        column = column * 10 + (where[i] - '0');
    }
    return column >= 1 && column <= HOTKEY_READ_SIZE;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The command reads the module's 256 bytes and one more.
    const std::size_t head = size < HOTKEY_READ_SIZE + 1 ? size : HOTKEY_READ_SIZE + 1;
    const std::string content(reinterpret_cast<const char*>(data), head);

    fuzz::fake_reset();
    fuzz::fake_file.data = data;
    fuzz::fake_file.size = head;
    const std::uint32_t hotkey = hotkey_load(kIni);
    fuzz::fake_reset();
    fuzz::fake_file.data = data;
    fuzz::fake_file.size = head;
    char line[HOTKEY_LINE_SIZE] = {};
    const SceUID fd = sceIoOpen(kIni, PSP_O_RDONLY, 0777);
    FUZZ_CHECK(fd >= 0, "the fake file opens");
    config_read_line(fd, line, HOTKEY_READ_SIZE);
    sceIoClose(fd);

    const stick::HotkeyReport report = stick::report_hotkey(
        content, "", hotkey, line, {hotkey_read_name, button_mask_by_name, ButtonNameTable, ButtonMaskTable});

    FUZZ_CHECK(report.hotkey == hotkey, "the report's hotkey is hotkey_load's");
    FUZZ_CHECK(mask_of_names(report.names) == hotkey, "the names are exactly the hotkey's buttons");
    for (const stick::HotkeyRemark& r : report.remarks) {
        FUZZ_CHECK(r.where.empty() || r.where == ":2" || a_column_of_the_first_line(r.where),
                   "a remark is at the file, a column of the first line read, or the second line");
        for (char c : r.what)
            FUZZ_CHECK(c >= 0x20 && c < 0x7F, "a remark shows no byte that does not print");
        // A hint follows the quoted name, after the last "' is ignored; "; a remark that ends
        // in "' is ignored" has none (the name's own text may hold anything, those words
        // included).
        const std::string after = "' is ignored; ", mean = "did you mean ", none = "' is ignored";
        const bool hintless =
            r.what.size() >= none.size() && r.what.compare(r.what.size() - none.size(), none.size(), none) == 0;
        const std::size_t hint = hintless ? std::string::npos : r.what.rfind(after);
        const std::size_t at = hint == std::string::npos ? hint : r.what.find(mean, hint + after.size());
        if (at != std::string::npos) {
            const std::size_t end = r.what.find('?', at);
            FUZZ_CHECK(end != std::string::npos, "a hint ends in '?'");
            FUZZ_CHECK(mask_of_names(r.what.substr(at + mean.size(), end - at - mean.size())) != 0,
                       "a hint means buttons of the table");
        }
    }
    return 0;
}
