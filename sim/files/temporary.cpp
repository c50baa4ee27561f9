#include "sim/files/temporary.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "sim/files/output.h"

namespace sim {

void remove_tree(const char* path) {
    // Depth first without recursion or allocation: from the top, down to a folder that holds no
    // folder, whose files go, then the folder itself; then from the top again.
    char at[4096];
    const std::size_t top = std::strlen(path);
    if (top == 0 || top >= sizeof at) return;
    for (;;) {
        std::memcpy(at, path, top + 1);
        std::size_t length = top;
        for (;;) {
            const int fd = ::open(at, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) return;
            char below[256];
            bool descend = false;
            char entries[2048];
            long n;
            while (!descend && (n = ::getdents64(fd, entries, sizeof entries)) > 0) {
                for (long i = 0; i < n && !descend;) {
                    const auto* e = reinterpret_cast<const struct dirent64*>(entries + i);
                    i += e->d_reclen;
                    const char* name = e->d_name;
                    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
                    unsigned char type = e->d_type;
                    struct stat st {};
                    if (type == DT_UNKNOWN && ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
                    if (type != DT_DIR) {
                        ::unlinkat(fd, name, 0);
                    } else if (::unlinkat(fd, name, AT_REMOVEDIR) != 0 && std::strlen(name) < sizeof below) {
                        std::strcpy(below, name); // not empty: its own turn
                        descend = true;
                    }
                }
            }
            ::close(fd);
            if (!descend) {
                // Nothing can be done for what is left in a folder that cannot be removed.
                if (::rmdir(at) != 0 || length == top) return;
                break;
            }
            const std::size_t more = std::strlen(below);
            if (length + 1 + more >= sizeof at) return; // deeper than a path can name
            at[length] = '/';
            std::memcpy(at + length + 1, below, more + 1);
            length += 1 + more;
        }
    }
}

bool TemporaryFolder::make(const std::string& prefix, std::string& error) {
    remove();
    // The handler first, so that the folder is never there without it.
    catch_ending_signals();
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / (prefix + "-XXXXXX")).string();
    if (ec) pattern = "/tmp/" + prefix + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        error = pattern.substr(0, pattern.size() - 7) + ": cannot be made: " + std::strerror(errno);
        return false;
    }
    path_ = pattern;
    owner_ = ::getpid();
    slot_ = remove_at_ending_signal(path_, true);
    return true;
}

void TemporaryFolder::remove() {
    if (path_.empty()) return;
    // A forked child that ends leaves the folder to the process that made it.
    if (owner_ == ::getpid()) remove_tree(path_.c_str());
    keep_at_ending_signal(slot_);
    slot_ = -1;
    path_.clear();
}

} // namespace sim
