// The system controller: a clock in seconds that follows virtual time (sleep included, since
// a sleep moves virtual time too) and a wake alarm in the clock's units.
#pragma once

#include <cstdint>
#include <optional>

namespace sim {

inline constexpr std::uint64_t kMicrosecondsPerSecond = 1000000;

class Syscon {
public:
    Syscon(std::uint32_t clock_at_boot, std::uint32_t alarm)
        : boot_(clock_at_boot), alarm_(alarm) {}

    // The clock: its value at boot plus the whole seconds of virtual time since.
    std::uint32_t clock(std::uint64_t now_us) const {
        return static_cast<std::uint32_t>(boot_ + now_us / kMicrosecondsPerSecond);
    }
    std::uint32_t alarm() const { return alarm_; }
    void set_alarm(std::uint32_t alarm) { alarm_ = alarm; }

    // When the alarm goes off, if it lies ahead of the clock: the virtual time at which the
    // clock reaches it.
    std::optional<std::uint64_t> alarm_time(std::uint64_t now_us) const {
        std::uint32_t now = clock(now_us);
        if (alarm_ <= now) return std::nullopt;
        std::uint64_t whole = now_us / kMicrosecondsPerSecond;
        return (whole + (alarm_ - now)) * kMicrosecondsPerSecond;
    }

private:
    std::uint32_t boot_;
    std::uint32_t alarm_;
};

} // namespace sim
