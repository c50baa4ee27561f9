/*
 * Answers the platform's C calls from one shared state object, so plug-in code can run in an
 * ordinary test process. A test fills in the fields behind platform(), runs the code, then reads
 * back the logged lines and recorded values. Nearly every call logs itself first and reads the
 * state afterwards, so a hook run by the logging can still change the answer to the call in
 * progress. Two bounds, one on calls and one on processor time, end a process that would otherwise
 * hang. reset() swaps in a new state between cases.
 */
#include "tests/fakes/fake_platform.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fake {

namespace {

Platform* g_platform = new Platform();

// A test whose code under test never ends would hang; this many calls is far past any test.
constexpr std::size_t kCallLimit = 2000000;

// Nor does code that loops without a call: past this much processor time the test's process
// ends, saying so, rather than at ctest's timeout. On the host each case runs in a process of
// its own and takes milliseconds; on the handheld's CPU, under qemu, a program runs all its
// cases, and far slower.
#if defined(__mips__)
constexpr rlim_t kProcessorSeconds = 120;
#else
constexpr rlim_t kProcessorSeconds = 10;
#endif

// Runs as a signal handler, possibly in the middle of an allocation or a print, so it uses only
// write and _exit, which are async-signal-safe; stdio or exit() could deadlock here.
void out_of_processor_time(int) {
    static const char said[] = "fake platform: the code under test ran on without a call past its bound of "
                               "processor time: a hang\n";
    const ssize_t written = ::write(2, said, sizeof said - 1);
    (void)written;
    ::_exit(1);
}

// Initialised for its side effect, which sets the bound. A soft limit that is already as tight is
// left alone: on the host 5 seconds stays 5, while 60 or no limit becomes 10. Only the soft limit
// changes, and passing it is what raises SIGXCPU.
const bool processor_bounded = [] {
    rlimit limit {};
    if (::getrlimit(RLIMIT_CPU, &limit) != 0) return false;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= kProcessorSeconds) return false;
    limit.rlim_cur = kProcessorSeconds;
    // Installed before the limit is lowered, because the default action of SIGXCPU would kill the
    // process without the message.
    std::signal(SIGXCPU, out_of_processor_time);
    return ::setrlimit(RLIMIT_CPU, &limit) == 0;
}();

// The line is stored and the clock moved before the hook runs, so the hook finds its own call last
// in the log. Each call costs 10 microseconds of fake time, which lets code that polls the time
// make progress without a delay.
void log(const std::string& call) {
    Platform& p = *g_platform;
    if (p.calls.size() >= kCallLimit) {
        std::fprintf(stderr, "fake platform: more than %zu calls, last %s\n", kCallLimit,
                     call.c_str());
        std::abort();
    }
    p.calls.push_back(call);
    p.time_us += 10;
    // The hook may call platform functions, which log in turn, so it has to stop its own
    // recursion. It must not call reset(), which would destroy the function object while it is
    // running.
    if (p.on_call) p.on_call(call);
}

// The extension's path where a handheld keeps it, in its main memory, so that the plug-in's
// test of such an address (platform/memory.h) takes it, on the host and on the target's CPU
// alike: a piece mapped at that address, once, holding the test's path.
char* handheld_copy(const std::string& path) {
    constexpr std::size_t kRoom = 1u << 20;
    // Mapped at the first request and kept for the life of the process, so reset() leaves it
    // alone. Each later copy overwrites the same bytes, and pointers handed out earlier then show
    // the new path.
    static char* const room = [] {
        void* want = reinterpret_cast<void*>(0x09F00000);
        void* got = mmap(want, kRoom, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        // Without MAP_FIXED the address is only a hint and the kernel may choose another; this
        // test catches that as well as MAP_FAILED.
        if (got != want) {
            std::fprintf(stderr, "fake platform: cannot map the handheld's memory at 0x09F00000\n");
            std::abort();
        }
        return static_cast<char*>(got);
    }();
    // Equality is refused too, since the NUL needs a byte: 1048575 characters fit, 1048576 do not.
    if (path.size() >= kRoom) {
        std::fprintf(stderr, "fake platform: a path of %zu bytes, more than the fake keeps\n", path.size());
        std::abort();
    }
    std::memcpy(room, path.c_str(), path.size() + 1);
    return room;
}

std::string str(const char* s) { return s == nullptr ? "(null)" : s; }
// Values are logged in signed decimal, so a descriptor holding the error 0x80010002 appears as
// -2147418110.
std::string num(long long v) { return std::to_string(v); }
std::string hex(unsigned long long v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llx", v);
    return b;
}

} // namespace

Platform& platform() { return *g_platform; }

// References and pointers into the old state dangle after this, so call platform() again instead
// of keeping its result.
void reset() {
    delete g_platform;
    g_platform = new Platform();
}

std::string call_name(const std::string& call) { return call.substr(0, call.find('(')); }

std::vector<std::string> calls_without(const std::vector<std::string>& hide) {
    std::vector<std::string> out;
    for (const std::string& c : g_platform->calls)
        if (std::find(hide.begin(), hide.end(), call_name(c)) == hide.end()) out.push_back(c);
    return out;
}

std::vector<std::string> calls_only(const std::vector<std::string>& keep) {
    std::vector<std::string> out;
    for (const std::string& c : g_platform->calls)
        if (std::find(keep.begin(), keep.end(), call_name(c)) != keep.end()) out.push_back(c);
    return out;
}

} // namespace fake

using fake::platform;

extern "C" {

SceUID sceKernelCreateThread(const char* name, SceKernelThreadEntry, int initPriority,
                             int stackSize, SceUInt attr, SceKernelThreadOptParam* option) {
    fake::log("sceKernelCreateThread(" + fake::str(name) + "," + fake::num(initPriority) + "," +
              fake::num(stackSize) + "," + fake::num(attr) + "," +
              (option == nullptr ? "null" : "option") + ")");
    platform().created_names.push_back(fake::str(name));
    return platform().create_result;
}

// The argument is logged as text up to its NUL, whatever arglen says, so it must be null or a
// terminated string.
int sceKernelStartThread(SceUID thid, SceSize arglen, void* argp) {
    fake::log("sceKernelStartThread(" + fake::num(thid) + "," + fake::num(arglen) + "," +
              (argp == nullptr ? std::string("null") : fake::str(static_cast<char*>(argp))) +
              ")");
    return 0;
}

int sceKernelDelayThread(SceUInt delay) {
    fake::log("sceKernelDelayThread(" + fake::num(delay) + ")");
    // Comes on top of the 10 microseconds from the log: a delay of 1000 moves the clock by 1010,
    // and the hook sees it before the 1000 are added.
    platform().time_us += delay;
    return 0;
}

int sceKernelGetThreadId(void) {
    fake::log("sceKernelGetThreadId()");
    return platform().self;
}

int sceKernelGetThreadmanIdList(int type, SceUID* readbuf, int readbufsize, int* idcount) {
    fake::log("sceKernelGetThreadmanIdList(" + fake::num(type) + "," + fake::num(readbufsize) +
              ")");
    fake::Platform& p = platform();
    const int total = static_cast<int>(p.threads.size());
    // A short buffer gets only the first ids while the stored count still tells the total: five
    // threads and room for three give a return of 3 and a count of 5.
    const int written = std::min(total, readbufsize);
    for (int i = 0; i < written; ++i) readbuf[i] = p.threads[i];
    *idcount = p.reported_thread_count.value_or(total);
    return written;
}

int sceKernelSuspendThread(SceUID thid) {
    fake::log("sceKernelSuspendThread(" + fake::num(thid) + ")");
    return 0;
}

int sceKernelResumeThread(SceUID thid) {
    fake::log("sceKernelResumeThread(" + fake::num(thid) + ")");
    return 0;
}

int sceCtrlPeekBufferPositive(SceCtrlData* pad_data, int count) {
    fake::Platform& p = platform();
    std::uint32_t value = p.buttons_after;
    // Leaves steps whose reads are used up; a loop, so that steps of 0 reads are passed over. With
    // steps {A, 2} and {B, 1} the reads give A, A, B, then buttons_after.
    while (p.button_step < p.buttons.size() &&
           p.button_reads_done >= p.buttons[p.button_step].reads) {
        ++p.button_step;
        p.button_reads_done = 0;
    }
    if (p.button_step < p.buttons.size()) {
        value = p.buttons[p.button_step].buttons;
        ++p.button_reads_done;
    }
    std::memset(pad_data, 0, sizeof *pad_data);
    pad_data->TimeStamp = static_cast<std::uint32_t>(p.time_us);
    pad_data->Buttons = value;
    // Logged last because the line carries the result, so a hook that changes the buttons here
    // affects the next read, not this one.
    fake::log("sceCtrlPeekBufferPositive(" + fake::num(count) + ")=" + fake::hex(value));
    return 1;
}

SceUID sceIoOpen(const char* file, int flags, SceMode mode) {
    fake::log("sceIoOpen(" + fake::str(file) + "," + fake::num(flags) + "," + fake::num(mode) +
              ")");
    fake::Platform& p = platform();
    auto it = p.files.find(fake::str(file));
    if (it == p.files.end()) return static_cast<SceUID>(0x80010002);
    // The contents are copied, so later changes to `files` don't reach the open file. Opening
    // another file replaces both data and position.
    p.open_data = it->second;
    p.open_pos = 0;
    return p.file_descriptor;
}

int sceIoRead(SceUID fd, void* data, SceSize size) {
    fake::log("sceIoRead(" + fake::num(fd) + "," + fake::num(size) + ")");
    fake::Platform& p = platform();
    if (p.read_result_override != 0) return p.read_result_override;
    // The position can lie past the end after a seek; the inner min then makes this 0 rather than
    // a huge unsigned number. With 10 bytes and the position at 8, a read of 4 returns 2 and the
    // next returns 0.
    const std::size_t left = p.open_data.size() - std::min(p.open_pos, p.open_data.size());
    const std::size_t n = std::min<std::size_t>(left, size);
    std::memcpy(data, p.open_data.data() + p.open_pos, n);
    p.open_pos += n;
    return static_cast<int>(n);
}

SceOff sceIoLseek(SceUID fd, SceOff offset, int whence) {
    fake::log("sceIoLseek(" + fake::num(fd) + "," + fake::num(offset) + "," + fake::num(whence) +
              ")");
    fake::Platform& p = platform();
    if (whence == PSP_SEEK_CUR) p.open_pos = static_cast<std::size_t>(p.open_pos + offset);
    return static_cast<SceOff>(p.open_pos);
}

int sceIoClose(SceUID fd) {
    fake::log("sceIoClose(" + fake::num(fd) + ")");
    return 0;
}

SceUID sceIoDopen(const char* dirname) {
    fake::log("sceIoDopen(" + fake::str(dirname) + ")");
    fake::Platform& p = platform();
    auto it = p.dirs.find(fake::str(dirname));
    if (it == p.dirs.end()) return static_cast<SceUID>(0x80010002);
    p.open_dir = it->second;
    p.dir_pos = 0;
    return p.dir_descriptor;
}

int sceIoDread(SceUID fd, SceIoDirent* dir) {
    fake::log("sceIoDread(" + fake::num(fd) + ")");
    fake::Platform& p = platform();
    if (p.dir_pos >= p.open_dir.size()) return 0;
    const fake::DirEntry& e = p.open_dir[p.dir_pos++];
    // The zeroes also end the name, since the copy below adds no NUL of its own.
    std::memset(dir, 0, sizeof *dir);
    dir->d_stat.st_attr = e.attr;
    std::memcpy(dir->d_name, e.name.data(), std::min<std::size_t>(e.name.size(), 256));
    return 1;
}

int sceIoDclose(SceUID fd) {
    fake::log("sceIoDclose(" + fake::num(fd) + ")");
    return 0;
}

int sceIoDevctl(const char* dev, unsigned int cmd, void* indata, int inlen, void* outdata,
                int outlen) {
    fake::log("sceIoDevctl(" + fake::str(dev) + "," + fake::hex(cmd) + "," + fake::num(inlen) +
              "," + fake::num(outlen) + ")");
    fake::Platform& p = platform();
    // Copies the full request size whatever inlen says, so indata must point to at least that
    // much.
    std::memcpy(&p.devctl_request, indata, sizeof p.devctl_request);
    const auto* out = static_cast<const unsigned char*>(outdata);
    // Records whether the caller cleared its output buffer before the call; the fake writes
    // nothing to it. A length of 0 counts as all zero.
    p.devctl_output_zero = std::all_of(out, out + outlen, [](unsigned char c) { return c == 0; });
    return 0;
}

int sceDisplayWaitVblankStart(void) {
    // Returns at once, so a wait for a frame moves the clock only by the log's 10 microseconds.
    fake::log("sceDisplayWaitVblankStart()");
    return 0;
}

int sceDisplayGetMode(int* pmode, int* pwidth, int* pheight) {
    fake::log("sceDisplayGetMode()");
    *pmode = 0;
    *pwidth = 480;
    *pheight = 272;
    return 0;
}

int sceDisplayGetFrameBuf(void** topaddr, int* bufferwidth, int* pixelformat, int sync) {
    fake::log("sceDisplayGetFrameBuf(" + fake::num(sync) + ")");
    *topaddr = platform().frame_buffer;
    *bufferwidth = platform().frame_stride;
    *pixelformat = platform().frame_format;
    return 0;
}

void sceKernelDcacheWritebackAll(void) { fake::log("sceKernelDcacheWritebackAll()"); }

int sceSysconReadAlarm(std::uint32_t* alarm) {
    fake::log("sceSysconReadAlarm()");
    // Tests whether a result is set, not its value: a set 0 reports success yet leaves *alarm as
    // the caller had it.
    if (platform().alarm_read_result) return *platform().alarm_read_result;
    *alarm = platform().alarm;
    return 0;
}

int sceSysconWriteAlarm(std::uint32_t alarm) {
    fake::log("sceSysconWriteAlarm(" + fake::num(alarm) + ")");
    // Kept in the same field that sceSysconReadAlarm reads, so a written alarm can be read back.
    platform().alarm = alarm;
    return 0;
}

int sceSysconReadClock(std::uint32_t* clock) {
    fake::log("sceSysconReadClock()");
    if (platform().clock_read_result) return *platform().clock_read_result;
    *clock = platform().clock;
    return 0;
}

int scePowerRequestSuspend(void) {
    fake::log("scePowerRequestSuspend()");
    return 0;
}

int sceUmdSetDriveStatus(int state) {
    fake::log("sceUmdSetDriveStatus(" + fake::num(state) + ")");
    return 0;
}

int sctrlSEGetConfig(ExtensionConfig* config) {
    fake::log("sctrlSEGetConfig()");
    *config = platform().config;
    return 0;
}

char* extension_get_image_path(void) {
    fake::log("extension_get_image_path()");
    fake::Platform& p = platform();
    if (p.image_path_value) return reinterpret_cast<char*>(*p.image_path_value);
    return fake::handheld_copy(p.image_path);
}

int sctrlSEUmountUmd(void) {
    fake::log("sctrlSEUmountUmd()");
    return 0;
}

int sctrlSESetDiscOut(int out) {
    fake::log("sctrlSESetDiscOut(" + fake::num(out) + ")");
    return 0;
}

int sctrlSEMountUmdFromFile(char* file, int noumd, int isofs) {
    fake::log("sctrlSEMountUmdFromFile(" + fake::str(file) + "," + fake::num(noumd) + "," +
              fake::num(isofs) + ")");
    return 0;
}

int extension_set_image_path(const char* path) {
    fake::log("extension_set_image_path(" + fake::str(path) + ")");
    // Kept apart from image_path, so extension_get_image_path goes on returning the path the test
    // chose.
    platform().recorded_path = fake::str(path);
    return 0;
}

} // extern "C"
