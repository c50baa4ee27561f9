// The memory stick, ms0:/, over a host folder.
//
// It behaves as the stick's FAT file system does for the operations modules use: names are
// found without regard to ASCII case and listed as the handheld's driver lists them
// (listed_name); a directory lists "." and ".." first, then its entries in byte order of the
// listed name; st_attr carries the file-type field plus the permission bits 0x07, so only the
// type field tells a file from a directory or a link. Every entry of the stick was written by a
// PC: the folder's own and those the set-up makes (modules cannot write to the stick).
//
// Touches the host: every path is resolved one component at a time from a descriptor of the
// root folder, with O_NOFOLLOW, so no path (and no link placed in the folder) can reach
// anything outside it; ".." is refused outright.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/records.h"

struct stat;

namespace sim {

// The stick's error codes: the platform's errno values under the 0x8001 facility.
namespace io_error {
inline constexpr int kNoEntry = static_cast<int>(0x80010002);      // no such file or directory
inline constexpr int kBadDescriptor = static_cast<int>(0x80010009);
inline constexpr int kAccess = static_cast<int>(0x8001000D);       // ".." and links refused
inline constexpr int kNotDirectory = static_cast<int>(0x80010014);
inline constexpr int kIsDirectory = static_cast<int>(0x80010015);
inline constexpr int kInvalid = static_cast<int>(0x80010016);
inline constexpr int kTooManyOpen = static_cast<int>(0x80010018);
inline constexpr int kReadOnly = static_cast<int>(0x8001001E);     // write access asked for
inline constexpr int kNameTooLong = static_cast<int>(0x8001005B);
inline constexpr int kNoDevice = static_cast<int>(0x80020321);     // not a device of this handheld
} // namespace io_error

// st_attr and st_mode of the stick's entries.
inline constexpr std::uint32_t kAttrPermissions = 0x07;
inline constexpr std::int32_t kModeLink = 0x4000, kModeDirectory = 0x1000, kModeFile = 0x2000;
inline constexpr std::int32_t kModePermissions = 0777;

// The longest path the stick's driver takes, and the longest name.
inline constexpr std::size_t kMaxPath = 1024;
inline constexpr std::size_t kMaxName = 255;

// Open descriptors at once, files and directories together.
inline constexpr int kMaxDescriptors = 64;

class MemoryStick {
public:
    // `root` is the host folder that is ms0:/; it must exist.
    explicit MemoryStick(const std::string& root);
    ~MemoryStick();
    MemoryStick(const MemoryStick&) = delete;
    MemoryStick& operator=(const MemoryStick&) = delete;

    // The operations of IoFileMgrForKernel on the stick. Results as the platform gives them:
    // a descriptor of 0 or more, a byte count, or a negative error code.
    int open(std::string_view path, int flags, int mode);
    int read(int fd, void* data, std::uint32_t size);
    std::int64_t lseek(int fd, std::int64_t offset, int whence);
    int close(int fd);
    int dopen(std::string_view path);
    int dread(int fd, SceIoDirent* entry);
    int dclose(int fd);

    // The whole content of the file at a stick path, up to `limit` bytes; false if it cannot be
    // opened as a file, with the error code in `*error` when one is given.
    bool read_file(std::string_view path, std::vector<std::uint8_t>& out, std::uint64_t limit,
                   int* error = nullptr);
    // The stick path that `path` finds, each of its names as the stick stores it (ms0:/iso/A.ISO
    // finds ms0:/ISO/a.iso), or nothing when it finds no entry or a link stands on the way.
    std::optional<std::string> stored_path(std::string_view path);
    // Reads `size` bytes at `offset` of the file at a stick path; the number read, or a
    // negative error code.
    std::int64_t read_at(std::string_view path, std::uint64_t offset, void* data,
                         std::uint32_t size);

    // Set-up of the stick before a boot. Parent directories are made as needed; names are
    // matched without regard to case as lookups are. Each returns an empty string or what is
    // wrong.
    std::string make_file(std::string_view path, const std::vector<std::uint8_t>& content,
                          std::uint64_t size);
    std::string make_dir(std::string_view path);
    std::string make_link(std::string_view path);
    // The same on a stick that holds something already, which is used as it is: whether it
    // holds at `path` what the make_ operation of that name would have made there (the same kind
    // of entry; for a file the same bytes). Empty when it does, else what it holds instead.
    // Nothing is made or changed.
    std::string holds_file(std::string_view path, const std::vector<std::uint8_t>& content,
                           std::uint64_t size);
    std::string holds_dir(std::string_view path);
    std::string holds_link(std::string_view path);
    // The set-up is over: what it learnt of the folder's names is let go. (The set-up finds
    // each name it makes its way through from what it read of that directory once and made
    // since, so that making many entries in one directory reads it once, not once an entry.)
    void set_up_done() { set_up_names_.clear(); }
    // An entry that listings of the directory at `dir` show, in its byte order, though the
    // host folder holds no such file: a name the host cannot hold (256 bytes, which fill
    // d_name with no NUL), as a damaged FAT directory can give. It cannot be opened.
    void list_also(std::string_view dir, std::string name, bool file);

    int open_descriptors() const { return static_cast<int>(open_.size()); }

    // Directory listings in the order the host folder lists its entries rather than in byte
    // order of name: for a stick of the user's, mounted from its FAT, whose host listing is the
    // stick's own order, the order the handheld lists.
    void list_in_host_order(bool on) { host_order_ = on; }

private:
    struct Entry {
        std::string name;
        std::uint32_t attr = 0;
        std::int32_t mode = 0;
        std::int64_t size = 0;
    };
    struct Listed {
        std::string dir; // lower case, no trailing '/'
        std::string name;
        bool file = true;
    };
    std::vector<Listed> listed_also_;

    struct Descriptor {
        bool directory = false;
        int host_fd = -1;          // files
        std::int64_t position = 0; // files
        std::vector<Entry> entries; // directories: "." and ".." included
        std::size_t next = 0;
    };
    // A resolved path: a host descriptor of its parent directory and its last component as
    // stored (empty for the root itself).
    struct Resolved {
        int parent_fd = -1;
        std::string name;
        std::string stored; // the names on the way as stored, each with its '/' (the last: `name`)
        bool exists = false;
        bool trailing_slash = false;
    };

    // `make_parents` for the set-up, which makes what is missing on the way and finds names
    // through set_up_names_.
    int resolve(std::string_view path, Resolved& out, bool make_parents);
    // The entry at `path` for the holds_ checks, which must be of the host's file type `type`
    // (S_IFREG, S_IFDIR or S_IFLNK; the root is a directory): empty with its parent left open in
    // r.parent_fd and its status in `st`, else what stands there instead, nothing left open.
    std::string held(std::string_view path, mode_t type, Resolved& r, struct stat& st);
    // The stored name that `name` finds in the directory `dir_fd` (find_name), through the
    // names the set-up knows of it.
    std::string set_up_name(int dir_fd, std::string_view name);
    // The set-up made `name` in the directory `dir_fd`.
    void set_up_made(int dir_fd, const std::string& name);
    int allocate(Descriptor d);
    int open_host(const Resolved& r, bool directory, int& host_fd);
    std::vector<Entry> list(int dir_fd, bool with_dots) const;

    // The names of each directory the set-up went through, by its device and inode: for each
    // name in ASCII lower case, the stored names it finds, in byte order.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::map<std::string, std::set<std::string>>> set_up_names_;

    int root_fd_ = -1;
    bool host_order_ = false;
    std::map<int, Descriptor> open_;
    int next_fd_ = 3; // 0 to 2 are the console's
};

// The name the handheld's driver lists for a name a PC wrote. A PC stores a name that fits 8.3
// with each part in one case (a base of 1 to 8 and an optional extension of 1 to 3 bytes of
// letters, digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~) as a short entry alone, upper case on
// the stick with marks for a part in lower case; the driver does not read those marks, so it
// lists such a name in upper case (bravo.iso as BRAVO.ISO, readme.TXT as README.TXT). Any
// other name has a long entry, which the driver lists as it is (Bravo.iso, bravo.iso.bak).
std::string listed_name(std::string_view stored);

// Splits off the stick's device: the rest of a path after "ms0:" (any case), or nullopt-like
// false when the path names another device.
bool stick_path(std::string_view path, std::string_view& rest);

} // namespace sim
