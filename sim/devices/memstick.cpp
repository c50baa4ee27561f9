// The memory stick over a host folder. Touches the host (POSIX *at calls).
#include "sim/devices/memstick.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/words/case.h"

namespace sim {

namespace {

// How list_also's directories are matched: ASCII case and a trailing '/' do not count.
std::string listed_key(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return ascii_lower(path);
}

// The platform's open flags that ask for more than reading.
constexpr int kOpenWrite = 0x0002, kOpenAppend = 0x0100, kOpenCreate = 0x0200,
              kOpenTruncate = 0x0400, kOpenRead = 0x0001;

// The stored name that `name` finds in the directory: the exact one if there is one, else the
// first in byte order that matches without regard to case. Empty when none does.
std::string find_name(int dir_fd, std::string_view name) {
    int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    DIR* d = fdopendir(fd);
    if (!d) {
        ::close(fd);
        return {};
    }
    std::string best;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        if (n == name) {
            best = n;
            break;
        }
        if (same_ignoring_case(n, name) && (best.empty() || n < best)) best = n;
    }
    closedir(d);
    return best;
}

int type_of(int dir_fd, const std::string& name, struct stat& st) {
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return io_error::kNoEntry;
    return 0;
}

std::uint32_t attr_of(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return FIO_SO_IFREG | kAttrPermissions;
    if (S_ISDIR(st.st_mode)) return FIO_SO_IFDIR | kAttrPermissions;
    if (S_ISLNK(st.st_mode)) return FIO_SO_IFLNK | kAttrPermissions;
    return 0;
}

std::int32_t mode_of(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return kModeFile | kModePermissions;
    if (S_ISDIR(st.st_mode)) return kModeDirectory | kModePermissions;
    return kModeLink | kModePermissions;
}

class FdGuard {
public:
    explicit FdGuard(int fd = -1) : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0) ::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};

std::string describe(std::string_view path, int err) {
    std::string p(path);
    switch (err) {
    case io_error::kNoDevice: return p + ": not a path on ms0:/";
    case io_error::kAccess: return p + ": '..' or a link on the way";
    case io_error::kNotDirectory: return p + ": a file stands where a directory must be";
    case io_error::kNameTooLong: return p + ": a name longer than 255 bytes";
    case io_error::kInvalid: return p + ": not a name";
    default: return p + ": cannot be made (" + std::strerror(errno) + ")";
    }
}

// A byte a short (8.3) entry's name may hold, letters of either case counted.
bool short_name_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

// A part of an 8.3 name: `max` bytes at most, each of the short-name set, its letters of one case.
bool short_part(std::string_view part, std::size_t max) {
    if (part.empty() || part.size() > max) return false;
    bool lower = false, upper = false;
    for (const char c : part) {
        if (!short_name_byte(c)) return false;
        lower |= c >= 'a' && c <= 'z';
        upper |= c >= 'A' && c <= 'Z';
    }
    return !(lower && upper);
}

} // namespace

std::string listed_name(std::string_view stored) {
    const std::size_t dot = stored.find('.');
    const bool fits = dot == std::string_view::npos
                          ? short_part(stored, 8)
                          : short_part(stored.substr(0, dot), 8) && short_part(stored.substr(dot + 1), 3);
    return fits ? ascii_upper(stored) : std::string(stored);
}

bool stick_path(std::string_view path, std::string_view& rest) {
    if (path.size() < 4 || !same_ignoring_case(path.substr(0, 4), "ms0:")) return false;
    rest = path.substr(4);
    return true;
}

MemoryStick::MemoryStick(const std::string& root) {
    root_fd_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd_ < 0)
        throw std::runtime_error("memory stick folder " + root + ": " + std::strerror(errno));
}

MemoryStick::~MemoryStick() {
    for (auto& [fd, d] : open_)
        if (d.host_fd >= 0) ::close(d.host_fd);
    if (root_fd_ >= 0) ::close(root_fd_);
}

int MemoryStick::resolve(std::string_view path, Resolved& out, bool make_parents) {
    if (path.size() > kMaxPath) return io_error::kNameTooLong;
    std::string_view rest;
    if (!stick_path(path, rest)) return io_error::kNoDevice;

    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i <= rest.size()) {
        std::size_t j = rest.find('/', i);
        if (j == std::string_view::npos) j = rest.size();
        std::string_view part = rest.substr(i, j - i);
        if (part == "..") return io_error::kAccess;
        if (part.size() > kMaxName) return io_error::kNameTooLong;
        if (!part.empty() && part != ".") parts.push_back(part);
        i = j + 1;
    }
    out.trailing_slash = !rest.empty() && rest.back() == '/';

    FdGuard dir(fcntl(root_fd_, F_DUPFD_CLOEXEC, 0));
    if (dir.get() < 0) return io_error::kTooManyOpen;
    if (parts.empty()) {
        out.parent_fd = dir.release();
        out.name.clear();
        out.exists = true;
        return 0;
    }
    auto lookup = [&](std::string_view part) {
        return make_parents ? set_up_name(dir.get(), part) : find_name(dir.get(), part);
    };
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
        std::string name = lookup(parts[k]);
        if (name.empty()) {
            if (!make_parents) return io_error::kNoEntry;
            name = parts[k];
            if (mkdirat(dir.get(), name.c_str(), 0755) != 0) return io_error::kInvalid;
            set_up_made(dir.get(), name);
        }
        struct stat st {};
        if (type_of(dir.get(), name, st) != 0) return io_error::kNoEntry;
        if (S_ISLNK(st.st_mode)) return io_error::kAccess;
        if (!S_ISDIR(st.st_mode)) return io_error::kNotDirectory;
        int next = openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return io_error::kNoEntry;
        dir.reset(next);
        out.stored += name + "/";
    }
    std::string name = lookup(parts.back());
    out.exists = !name.empty();
    out.name = out.exists ? name : std::string(parts.back());
    out.parent_fd = dir.release();
    return 0;
}

namespace {

std::pair<std::uint64_t, std::uint64_t> identity(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return {0, 0};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace

std::string MemoryStick::set_up_name(int dir_fd, std::string_view name) {
    const auto id = identity(dir_fd);
    auto dir = set_up_names_.find(id);
    if (dir == set_up_names_.end()) {
        // Read once; from then on the set-up tells what it makes there.
        dir = set_up_names_.emplace(id, std::map<std::string, std::set<std::string>>()).first;
        int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (DIR* d = fd >= 0 ? fdopendir(fd) : nullptr) {
            while (dirent* e = readdir(d)) {
                std::string_view n = e->d_name;
                if (n != "." && n != "..") dir->second[ascii_lower(n)].emplace(n);
            }
            closedir(d);
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    const auto names = dir->second.find(ascii_lower(name));
    if (names == dir->second.end()) return {};
    // The exact name first, else the first in byte order that matches (find_name's rule).
    if (names->second.count(std::string(name))) return std::string(name);
    return *names->second.begin();
}

void MemoryStick::set_up_made(int dir_fd, const std::string& name) {
    const auto dir = set_up_names_.find(identity(dir_fd));
    if (dir != set_up_names_.end()) dir->second[ascii_lower(name)].insert(name);
}

std::vector<MemoryStick::Entry> MemoryStick::list(int dir_fd, bool with_dots) const {
    std::vector<Entry> entries;
    int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return entries;
    DIR* d = fdopendir(fd);
    if (!d) {
        ::close(fd);
        return entries;
    }
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::uint32_t attr = attr_of(st);
        if (attr == 0) continue; // nothing a FAT stick could hold
        entries.push_back({listed_name(name), attr, mode_of(st), S_ISREG(st.st_mode) ? st.st_size : 0});
    }
    closedir(d);
    if (!host_order_)
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    if (with_dots) {
        const Entry dots[2] = {
            {".", FIO_SO_IFDIR | kAttrPermissions, kModeDirectory | kModePermissions, 0},
            {"..", FIO_SO_IFDIR | kAttrPermissions, kModeDirectory | kModePermissions, 0},
        };
        entries.insert(entries.begin(), std::begin(dots), std::end(dots));
    }
    return entries;
}

int MemoryStick::allocate(Descriptor d) {
    if (open_.size() >= static_cast<std::size_t>(kMaxDescriptors)) {
        if (d.host_fd >= 0) ::close(d.host_fd);
        return io_error::kTooManyOpen;
    }
    while (open_.count(next_fd_)) ++next_fd_;
    int fd = next_fd_++;
    open_.emplace(fd, std::move(d));
    return fd;
}

// Opens the resolved entry on the host as a file or a directory, refusing links and the
// wrong type.
int MemoryStick::open_host(const Resolved& r, bool directory, int& host_fd) {
    host_fd = -1;
    if (r.name.empty()) { // the root
        if (!directory) return io_error::kIsDirectory;
        host_fd = fcntl(r.parent_fd, F_DUPFD_CLOEXEC, 0);
        return host_fd < 0 ? io_error::kTooManyOpen : 0;
    }
    if (!r.exists) return io_error::kNoEntry;
    struct stat st {};
    if (type_of(r.parent_fd, r.name, st) != 0) return io_error::kNoEntry;
    if (S_ISLNK(st.st_mode)) return io_error::kAccess;
    if (directory && !S_ISDIR(st.st_mode)) return io_error::kNotDirectory;
    if (!directory && S_ISDIR(st.st_mode)) return io_error::kIsDirectory;
    if (!directory && r.trailing_slash) return io_error::kNotDirectory;
    if (!directory && !S_ISREG(st.st_mode)) return io_error::kNoEntry;
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (directory ? O_DIRECTORY : 0);
    host_fd = openat(r.parent_fd, r.name.c_str(), flags);
    return host_fd < 0 ? io_error::kNoEntry : 0;
}

int MemoryStick::open(std::string_view path, int flags, int /*mode*/) {
    if (flags & (kOpenWrite | kOpenAppend | kOpenCreate | kOpenTruncate)) return io_error::kReadOnly;
    if (!(flags & kOpenRead)) return io_error::kInvalid;
    Resolved r;
    if (int err = resolve(path, r, false); err < 0) return err;
    FdGuard parent(r.parent_fd);
    int host_fd = -1;
    if (int err = open_host(r, false, host_fd); err < 0) return err;
    Descriptor d;
    d.host_fd = host_fd;
    return allocate(std::move(d));
}

int MemoryStick::read(int fd, void* data, std::uint32_t size) {
    auto it = open_.find(fd);
    if (it == open_.end() || it->second.directory) return io_error::kBadDescriptor;
    if (size == 0) return 0;
    if (!data) return io_error::kInvalid;
    size = std::min<std::uint32_t>(size, 0x7FFFFFFF);
    Descriptor& d = it->second;
    std::uint32_t done = 0;
    while (done < size) {
        ssize_t n = pread(d.host_fd, static_cast<char*>(data) + done, size - done,
                          static_cast<off_t>(d.position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done ? static_cast<int>(done) : io_error::kInvalid;
        if (n == 0) break;
        done += static_cast<std::uint32_t>(n);
    }
    d.position += done;
    return static_cast<int>(done);
}

std::int64_t MemoryStick::lseek(int fd, std::int64_t offset, int whence) {
    auto it = open_.find(fd);
    if (it == open_.end() || it->second.directory) return io_error::kBadDescriptor;
    Descriptor& d = it->second;
    std::int64_t base = 0;
    switch (whence) {
    case 0: base = 0; break;
    case 1: base = d.position; break;
    case 2: {
        struct stat st {};
        if (fstat(d.host_fd, &st) != 0) return io_error::kBadDescriptor;
        base = st.st_size;
        break;
    }
    default: return io_error::kInvalid;
    }
    // A position before the start of the file, or one that overflows, is refused and the
    // position stays; one past the end is kept, and reads there give 0.
    std::int64_t pos = 0;
    if (__builtin_add_overflow(base, offset, &pos) || pos < 0) return io_error::kInvalid;
    d.position = pos;
    return pos;
}

int MemoryStick::close(int fd) {
    auto it = open_.find(fd);
    if (it == open_.end() || it->second.directory) return io_error::kBadDescriptor;
    ::close(it->second.host_fd);
    open_.erase(it);
    return 0;
}

int MemoryStick::dopen(std::string_view path) {
    Resolved r;
    if (int err = resolve(path, r, false); err < 0) return err;
    FdGuard parent(r.parent_fd);
    int host_fd = -1;
    if (int err = open_host(r, true, host_fd); err < 0) return err;
    FdGuard dir(host_fd);
    Descriptor d;
    d.directory = true;
    d.entries = list(dir.get(), true);
    const std::string key = listed_key(path);
    for (const Listed& l : listed_also_) {
        if (l.dir != key) continue;
        Entry e{l.name, (l.file ? FIO_SO_IFREG : FIO_SO_IFDIR) | kAttrPermissions,
                (l.file ? kModeFile : kModeDirectory) | kModePermissions, 0};
        auto at = std::find_if(d.entries.begin() + 2, d.entries.end(),
                               [&](const Entry& x) { return x.name > e.name; });
        d.entries.insert(at, e);
    }
    return allocate(std::move(d));
}

void MemoryStick::list_also(std::string_view dir, std::string name, bool file) {
    listed_also_.push_back({listed_key(dir), std::move(name), file});
}

int MemoryStick::dread(int fd, SceIoDirent* entry) {
    auto it = open_.find(fd);
    if (it == open_.end() || !it->second.directory) return io_error::kBadDescriptor;
    if (!entry) return io_error::kInvalid;
    Descriptor& d = it->second;
    if (d.next >= d.entries.size()) return 0;
    const Entry& e = d.entries[d.next++];
    // d_private belongs to the caller (a pointer to its own extra record); it is left alone.
    std::memset(&entry->d_stat, 0, sizeof entry->d_stat);
    std::memset(entry->d_name, 0, sizeof entry->d_name);
    entry->dummy = 0;
    entry->d_stat.st_mode = e.mode;
    entry->d_stat.st_attr = e.attr;
    entry->d_stat.st_size = e.size;
    std::memcpy(entry->d_name, e.name.data(), std::min(e.name.size(), sizeof entry->d_name));
    return 1;
}

int MemoryStick::dclose(int fd) {
    auto it = open_.find(fd);
    if (it == open_.end() || !it->second.directory) return io_error::kBadDescriptor;
    open_.erase(it);
    return 0;
}

std::int64_t MemoryStick::read_at(std::string_view path, std::uint64_t offset, void* data,
                                  std::uint32_t size) {
    Resolved r;
    if (int err = resolve(path, r, false); err < 0) return err;
    FdGuard parent(r.parent_fd);
    int host_fd = -1;
    if (int err = open_host(r, false, host_fd); err < 0) return err;
    FdGuard file(host_fd);
    std::uint32_t done = 0;
    while (done < size) {
        ssize_t n = pread(file.get(), static_cast<char*>(data) + done, size - done,
                          static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::uint32_t>(n);
    }
    return done;
}

std::optional<std::string> MemoryStick::stored_path(std::string_view path) {
    Resolved r;
    if (resolve(path, r, false) != 0) return std::nullopt;
    ::close(r.parent_fd);
    if (!r.exists) return std::nullopt;
    return "ms0:/" + r.stored + r.name;
}

bool MemoryStick::read_file(std::string_view path, std::vector<std::uint8_t>& out,
                            std::uint64_t limit, int* error) {
    out.clear();
    int ignored = 0;
    int& err = error ? *error : ignored;
    Resolved r;
    if ((err = resolve(path, r, false)) < 0) return false;
    FdGuard parent(r.parent_fd);
    int host_fd = -1;
    if ((err = open_host(r, false, host_fd)) < 0) return false;
    FdGuard file(host_fd);
    char buf[4096];
    while (out.size() < limit) {
        ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + std::min<std::uint64_t>(n, limit - out.size()));
    }
    return true;
}

std::string MemoryStick::make_file(std::string_view path, const std::vector<std::uint8_t>& content,
                                   std::uint64_t size) {
    Resolved r;
    if (int err = resolve(path, r, true); err < 0) return describe(path, err);
    FdGuard parent(r.parent_fd);
    if (r.name.empty() || r.trailing_slash) return std::string(path) + ": not a file name";
    if (r.exists) return std::string(path) + ": already exists";
    FdGuard file(openat(parent.get(), r.name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0) return describe(path, 0);
    set_up_made(parent.get(), r.name);
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(file.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return describe(path, 0);
        done += static_cast<std::size_t>(n);
    }
    if (size > content.size() && ftruncate(file.get(), static_cast<off_t>(size)) != 0)
        return describe(path, 0);
    return {};
}

namespace {

const char* kind_of(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFDIR: return "a directory";
    case S_IFLNK: return "a link";
    case S_IFREG: return "a file";
    default: return "no file";
    }
}

} // namespace

std::string MemoryStick::held(std::string_view path, mode_t type, Resolved& r, struct stat& st) {
    const int err = resolve(path, r, false);
    if (err < 0 && err != io_error::kNoEntry) return describe(path, err);
    bool found = err == 0 && r.exists;
    if (found && r.name.empty()) st.st_mode = S_IFDIR; // the root
    else if (found) found = type_of(r.parent_fd, r.name, st) == 0;
    if (found && (st.st_mode & S_IFMT) == type) return {};
    if (err == 0) ::close(r.parent_fd);
    if (!found)
        return std::string(path) + ": the stick holds nothing there (a stick that holds something is used as it "
                                   "is: nothing is made on it)";
    return std::string(path) + ": the stick holds " + kind_of(st.st_mode) + " there, not " + kind_of(type);
}

std::string MemoryStick::holds_file(std::string_view path, const std::vector<std::uint8_t>& content,
                                    std::uint64_t size) {
    Resolved r;
    struct stat st {};
    if (std::string e = held(path, S_IFREG, r, st); !e.empty()) return e;
    FdGuard parent(r.parent_fd);
    const std::uint64_t want = std::max<std::uint64_t>(size, content.size());
    if (static_cast<std::uint64_t>(st.st_size) != want)
        return std::string(path) + ": the stick's file holds " + std::to_string(st.st_size) + " bytes, not the " +
               std::to_string(want) + " this line makes";
    FdGuard file(openat(parent.get(), r.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return std::string(path) + ": cannot be read (" + std::strerror(errno) + ")";
    // The content, then zero bytes to the size, as make_file leaves them.
    std::vector<std::uint8_t> chunk(65536);
    std::uint64_t at = 0;
    while (at < want) {
        const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), want - at));
        const ssize_t n = ::read(file.get(), chunk.data(), ask);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::string(path) + ": cannot be read (" + std::strerror(n < 0 ? errno : EIO) + ")";
        for (ssize_t i = 0; i < n; ++i, ++at)
            if (chunk[static_cast<std::size_t>(i)] != (at < content.size() ? content[at] : 0))
                return std::string(path) + ": the stick's file differs from the one this line makes (at byte " +
                       std::to_string(at) + ")";
    }
    return {};
}

std::string MemoryStick::holds_dir(std::string_view path) {
    Resolved r;
    struct stat st {};
    if (std::string e = held(path, S_IFDIR, r, st); !e.empty()) return e;
    ::close(r.parent_fd);
    return {};
}

std::string MemoryStick::holds_link(std::string_view path) {
    Resolved r;
    struct stat st {};
    if (std::string e = held(path, S_IFLNK, r, st); !e.empty()) return e;
    FdGuard parent(r.parent_fd);
    // make_link's link points at itself.
    char target[kMaxName + 2];
    const ssize_t n = readlinkat(parent.get(), r.name.c_str(), target, sizeof target);
    if (n < 0 || std::string_view(target, static_cast<std::size_t>(n)) != r.name)
        return std::string(path) + ": the stick's link points elsewhere, not at itself as this line makes it";
    return {};
}

std::string MemoryStick::make_dir(std::string_view path) {
    Resolved r;
    if (int err = resolve(path, r, true); err < 0) return describe(path, err);
    FdGuard parent(r.parent_fd);
    if (r.name.empty()) return {}; // the root is there already
    if (r.exists) {
        struct stat st {};
        if (type_of(parent.get(), r.name, st) == 0 && S_ISDIR(st.st_mode)) return {};
        return std::string(path) + ": already exists and is no directory";
    }
    if (mkdirat(parent.get(), r.name.c_str(), 0755) != 0) return describe(path, 0);
    set_up_made(parent.get(), r.name);
    return {};
}

std::string MemoryStick::make_link(std::string_view path) {
    Resolved r;
    if (int err = resolve(path, r, true); err < 0) return describe(path, err);
    FdGuard parent(r.parent_fd);
    if (r.name.empty() || r.trailing_slash) return std::string(path) + ": not a link name";
    if (r.exists) return std::string(path) + ": already exists";
    // The link points at itself: it lists as a link, and nothing that follows it gets anywhere.
    if (symlinkat(r.name.c_str(), parent.get(), r.name.c_str()) != 0) return describe(path, 0);
    set_up_made(parent.get(), r.name);
    return {};
}

} // namespace sim
