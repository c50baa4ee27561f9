// The buttons: the set the scenario holds, and the DISC bit, set while a disc is present.
#pragma once

#include <cstdint>

#include "platform/buttons.h"
#include "platform/records.h"

namespace sim {

// The ring of samples the controller keeps; a peek returns at most this many.
inline constexpr int kControllerSamples = 64;

class Buttons {
public:
    Buttons(bool disc) : disc_(disc) {}

    void hold(std::uint32_t mask) { held_ |= mask & ~PSP_CTRL_DISC; }
    void release(std::uint32_t mask) { held_ &= ~mask; }
    void set_disc(bool present) { disc_ = present; }

    std::uint32_t held() const { return held_; }
    bool disc() const { return disc_; }
    // The button word as the controller reports it, in positive logic.
    std::uint32_t word() const { return held_ | (disc_ ? PSP_CTRL_DISC : 0u); }

    // Fills `count` records with the latest sample, as a peek does: at once, without waiting
    // for a new sample. Returns the number of records filled.
    int peek(SceCtrlData* data, int count, std::uint64_t now_us) const {
        if (!data || count <= 0) return 0;
        if (count > kControllerSamples) count = kControllerSamples;
        for (int i = 0; i < count; ++i) {
            SceCtrlData& d = data[i];
            d = SceCtrlData{};
            d.TimeStamp = static_cast<std::uint32_t>(now_us);
            d.Buttons = word();
            d.Lx = d.Ly = 128; // the analogue stick at rest
        }
        return count;
    }

private:
    std::uint32_t held_ = 0;
    bool disc_;
};

} // namespace sim
