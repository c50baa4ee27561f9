#include "sim/devices/extension.h"

#include <cstring>

#include "sim/devices/memstick.h"
#include "sim/kernel/kernel.h"

namespace sim {

namespace {

std::int32_t word32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) |
                                     static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 |
                                     static_cast<std::uint32_t>(p[3]) << 24);
}

// Layouts of the record, told apart by its first word.
constexpr std::int32_t kMagicPlusOne = 0x47454558, kMagicShortMode = 0x4745455B;

} // namespace

int extension_mode(const std::uint8_t* record) {
    std::int32_t magic = word32(record);
    std::int32_t mode;
    if (magic < kMagicShortMode) mode = word32(record + 28);
    else mode = static_cast<std::int16_t>(record[4] | record[5] << 8);
    if (magic >= kMagicPlusOne) mode = static_cast<std::int32_t>(static_cast<std::uint32_t>(mode) + 1);
    return mode;
}

void set_extension_mode(std::uint8_t* record, int mode) {
    std::int32_t magic = word32(record);
    std::uint32_t stored = static_cast<std::uint32_t>(mode) - (magic >= kMagicPlusOne ? 1u : 0u);
    if (magic < kMagicShortMode) {
        for (int b = 0; b < 4; ++b) record[28 + b] = static_cast<std::uint8_t>(stored >> (8 * b));
    } else {
        record[4] = static_cast<std::uint8_t>(stored);
        record[5] = static_cast<std::uint8_t>(stored >> 8);
    }
}

const char* extension_driver_name(int mode) {
    static const char* const names[] = {"Normal UMD", "OE Driver", "M33 Driver",
                                        "Sony NP9660 Driver", "Inferno Driver"};
    return mode >= 0 && mode < 5 ? names[mode] : nullptr;
}

Extension::Extension(const std::array<std::uint8_t, kConfigSize>& config,
                     std::optional<std::string> mount, std::optional<std::string> path,
                     MemoryStick& stick)
    : config_(config), mode_(extension_mode(config.data())), mounted_(std::move(mount)),
      stick_(stick) {
    reported_ = path ? *path : mounted_.value_or("");
    // Taken at once: the handheld's memory is mapped before anything of the boot can lie there.
    reported_memory_.reserve(reported_.size() + 1);
}

char* Extension::reported_path() {
    char* p = reported_memory_.reserve(reported_.size() + 1);
    std::memcpy(p, reported_.data(), reported_.size());
    p[reported_.size()] = '\0';
    return p;
}

void Extension::get_config(ExtensionConfig* out) const {
    std::memcpy(out, config_.data(), kConfigSize);
}

void Extension::mount(std::string_view path) {
    mounted_ = std::string(path);
    disc_out_ = false;
    changed();
}

void Extension::unmount() {
    mounted_.reset();
    changed();
}

void Extension::set_disc_out(bool out) {
    disc_out_ = out;
    changed();
}

void Extension::changed() {
    ++generation_;
    Kernel* k = Kernel::current();
    if (!k || !k->trace().recording()) return;
    Json fields = Json::object();
    fields.set("image", serving() ? Json(*mounted_) : Json());
    k->trace().event(k->now(), "served", fields);
}

const char* Extension::driver_device() const {
    switch (mode_) {
    case 2: return "UMD:";
    case 4: return "umd:";
    default: return nullptr;
    }
}

int Extension::umd_request(std::string_view device, std::uint32_t cmd, const void* in, int inlen,
                           const void* out, int outlen) {
    const char* mine = driver_device();
    if (!mine || device != mine) return io_error::kNoDevice;
    if (cmd != kUmdRemountCommand || !in || inlen != kUmdRequestLength || !out ||
        outlen != kUmdOutputLength)
        return io_error::kInvalid;
    std::uint32_t w[8];
    std::memcpy(w, in, sizeof w);
    if (w[2] != kUmdRemountWord2 || w[4] != kUmdRemountWord4 || w[6] != kUmdRemountWord6)
        return io_error::kInvalid;
    serve_recorded();
    return 0;
}

void Extension::woke() {
    if (mode_ == 3) serve_recorded();
}

void Extension::serve_recorded() { mount(reported_); }

ImageRead Extension::served_file() {
    return [this, path = *mounted_](std::uint64_t offset, void* data, std::uint32_t size) {
        return stick_.read_at(path, offset, data, size);
    };
}

int Extension::read_sector(std::uint32_t lba, std::uint8_t* data, std::string* why) {
    if (!serving()) {
        if (why) *why = "no disc served";
        return io_error::kNoEntry;
    }
    DiscSector s = read_disc_sector(served_file(), lba, data);
    if (s.error && why) *why = std::move(s.why);
    return s.error;
}

DiscImage Extension::disc() {
    if (!serving()) {
        DiscImage none;
        none.why = "no disc served";
        return none;
    }
    return read_disc_image(served_file());
}

} // namespace sim
