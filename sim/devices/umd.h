// The UMD drive's status word, as sceUmdSetDriveStatus leaves it.
#pragma once

namespace sim {

// The platform's drive states.
inline constexpr int kUmdNotPresent = 0x01, kUmdPresent = 0x02, kUmdInited = 0x10,
                     kUmdReady = 0x20;

class UmdDrive {
public:
    explicit UmdDrive(bool disc) : status_(disc ? kUmdPresent | kUmdInited | kUmdReady : kUmdNotPresent) {}
    int status() const { return status_; }
    void set_status(int s) { status_ = s; }

private:
    int status_;
};

} // namespace sim
