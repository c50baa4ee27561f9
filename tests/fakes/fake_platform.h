// A small scriptable stand-in for the platform, for unit tests of single plug-in operations.
// Every call is logged as one line ("name(arg,arg)"); buttons, files, directories, threads,
// the extension and the system controller follow what the test put in. It runs on the test's
// own thread: creating a thread only logs it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fake {

struct DirEntry {
    std::string name;  // up to 256 bytes; exactly 256 leaves d_name without a NUL
    std::uint32_t attr;
};

struct ButtonStep {
    std::uint32_t buttons;
    int reads; // number of sceCtrlPeekBufferPositive calls that see it
};

struct Platform {
    std::vector<std::string> calls;
    // Called after each call is logged, with the logged line.
    std::function<void(const std::string&)> on_call;

    // Buttons: the script is played in order, then `buttons_after` holds.
    std::vector<ButtonStep> buttons;
    std::uint32_t buttons_after = 0;
    std::size_t button_step = 0;
    int button_reads_done = 0;

    // Files by exact path; one open file at a time is enough for the plug-in. An open file and
    // an open directory get these descriptors (0 is one like any other).
    std::map<std::string, std::string> files;
    SceUID file_descriptor = 3;
    SceUID dir_descriptor = 4;
    int read_result_override = 0; // when non-zero, sceIoRead returns it and reads nothing
    std::string open_data;
    std::size_t open_pos = 0;

    // Directories by exact path.
    std::map<std::string, std::vector<DirEntry>> dirs;
    std::vector<DirEntry> open_dir;
    std::size_t dir_pos = 0;

    // Threads.
    std::vector<SceUID> threads;
    std::optional<int> reported_thread_count; // the count the list call stores, if not the real one
    SceUID self = 100;
    SceUID create_result = 200;
    std::vector<std::string> created_names;

    // Extension.
    struct ExtensionConfig config = {};
    std::string image_path;
    // When set, handed back in place of the path: null (0), or an error code as an address.
    std::optional<std::uintptr_t> image_path_value;
    std::string recorded_path;

    // System controller. A read with a result set returns it and writes nothing.
    std::uint32_t clock = 0;
    std::uint32_t alarm = 0;
    std::optional<int> clock_read_result;
    std::optional<int> alarm_read_result;

    // Display: a frame buffer the test owns, or none.
    void* frame_buffer = nullptr;
    int frame_stride = 0;
    int frame_format = 0;

    // The last UMD request.
    UmdDevctlRequest devctl_request = {};
    bool devctl_output_zero = false;

    std::uint64_t time_us = 0;
};

// The platform the calls go to; reset() gives a fresh one.
Platform& platform();
void reset();

// The logged calls, without those whose name is in `hide`.
std::vector<std::string> calls_without(const std::vector<std::string>& hide);
// The logged calls whose name is in `keep`.
std::vector<std::string> calls_only(const std::vector<std::string>& keep);
// The name of a logged call (the part before '(').
std::string call_name(const std::string& call);

} // namespace fake
