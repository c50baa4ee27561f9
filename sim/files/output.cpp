#include "sim/files/output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "sim/files/temporary.h"

namespace sim {

namespace {

// The paths a signal that ends the process removes: the temporaries of the outputs open now,
// so that a stopped run leaves nothing behind but the files it had finished, and the temporary
// folders of the runs in progress. Each is the process's that made it, so that a forked child
// that gets the signal leaves its parent's alone.
struct Doomed {
    std::atomic<char*> path{nullptr};
    std::atomic<pid_t> owner{0};
    std::atomic<bool> folder{false};
};
constexpr int kDoomed = 64;
Doomed doomed[kDoomed];

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGABRT};

extern "C" void remove_doomed(int signal) {
    const pid_t self = ::getpid();
    for (Doomed& d : doomed)
        if (char* path = d.path.load(); path && d.owner.load() == self) {
            if (d.folder.load()) remove_tree(path);
            else ::unlink(path);
        }
    // Then the signal does what it would have done.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

void catch_ending_signals() {
    static bool caught = false;
    if (caught) return;
    caught = true;
    for (int s : kEndingSignals) {
        struct sigaction now {};
        if (::sigaction(s, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
        struct sigaction act {};
        act.sa_handler = remove_doomed;
        sigemptyset(&act.sa_mask);
        act.sa_flags = SA_RESETHAND;
        ::sigaction(s, &act, nullptr);
    }
}

int remove_at_ending_signal(const std::string& path, bool folder) {
    catch_ending_signals();
    char* copy = ::strdup(path.c_str());
    if (!copy) return -1;
    for (int i = 0; i < kDoomed; ++i) {
        char* none = nullptr;
        if (doomed[i].path.load() != nullptr) continue;
        doomed[i].owner.store(::getpid());
        doomed[i].folder.store(folder);
        if (doomed[i].path.compare_exchange_strong(none, copy)) return i;
    }
    std::free(copy);
    return -1; // more at once than a signal looks after: the rest are only removed by their owner
}

void keep_at_ending_signal(int slot) {
    if (slot >= 0 && slot < kDoomed) std::free(doomed[slot].path.exchange(nullptr));
}

namespace {

std::string reason(int err) { return std::strerror(err != 0 ? err : EIO); }

} // namespace

bool OutputFile::open(const std::string& name, std::string& error) {
    drop();
    name_ = name;
    target_ = name;
    owner_ = ::getpid();
    struct stat st {};
    const bool exists = ::stat(name.c_str(), &st) == 0;
    if ((exists && S_ISDIR(st.st_mode)) || (!name.empty() && name.back() == '/')) {
        error = name + ": " + reason(EISDIR);
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe: nothing there to keep.
        stream_ = std::fopen(name.c_str(), "w");
        if (!stream_) error = name + ": " + reason(errno);
        return stream_ != nullptr;
    }
    if (exists && ::access(name.c_str(), W_OK) != 0) {
        // A file the user may not write stays so, though its folder would take a new one.
        error = name + ": " + reason(errno);
        return false;
    }
    struct stat link {};
    if (exists && ::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        if (char* real = ::realpath(name.c_str(), nullptr)) {
            target_ = real;
            std::free(real);
        }

    const std::size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    if (base.size() > 200) base.resize(200); // room for the suffix within a name's 255 bytes
    std::string partial = folder + base + ".partial-XXXXXX";
    const int fd = ::mkostemp(partial.data(), O_CLOEXEC);
    if (fd < 0) {
        error = name + ": " + reason(errno);
        return false;
    }
    // The mode of the file it replaces, or of any new file (mkstemp's is 0600).
    mode_t mode = st.st_mode & 07777;
    if (!exists) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    stream_ = ::fdopen(fd, "w");
    if (!stream_) {
        error = name + ": " + reason(errno);
        ::close(fd);
        ::unlink(partial.c_str());
        return false;
    }
    partial_ = std::move(partial);
    slot_ = remove_at_ending_signal(partial_, false);
    return true;
}

bool OutputFile::commit(std::string& error) {
    if (!stream_) return true;
    // A write that failed on the way left its reason in errno, unless the flush has one.
    const bool written = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    int err = errno;
    const bool closed = std::fclose(stream_) == 0;
    if (written && !closed) err = errno;
    stream_ = nullptr;
    bool named = written && closed;
    if (named && !partial_.empty() && ::rename(partial_.c_str(), target_.c_str()) != 0) {
        err = errno;
        named = false;
    }
    if (!named) {
        error = name_ + ": cannot be written: " + reason(err);
        if (!partial_.empty()) ::unlink(partial_.c_str());
    }
    keep_at_ending_signal(slot_);
    slot_ = -1;
    partial_.clear();
    return named;
}

void OutputFile::drop() {
    // A forked child that ends leaves its parent's output as it is: its buffer is the
    // parent's too, and the temporary the parent's to keep.
    const bool mine = owner_ == ::getpid();
    if (stream_ && mine) std::fclose(stream_);
    stream_ = nullptr;
    if (!partial_.empty() && mine) ::unlink(partial_.c_str());
    keep_at_ending_signal(slot_);
    slot_ = -1;
    partial_.clear();
}

bool write_file(const std::string& name, const void* data, std::size_t size, std::string& error) {
    OutputFile out;
    if (!out.open(name, error)) return false;
    // An empty buffer may have no address at all; fwrite must not be given one.
    if (size != 0) std::fwrite(data, 1, size, out.stream());
    return out.commit(error);
}

OutputFolder::~OutputFolder() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutputFolder::open(const std::string& folder, const std::function<void()>& waiting, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        // Why it could not be made, when it is missing; else why it cannot be opened.
        error = folder + ": " + (errno == ENOENT && ec ? ec.message() : reason(errno));
        return false;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) {
        error = folder + ": " + reason(errno);
        return false;
    }
    if (waiting) waiting();
    int held;
    while ((held = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (held != 0) error = folder + ": " + reason(errno);
    return held == 0;
}

} // namespace sim
