#include "tests/support/small_disk.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quadspray::test {

namespace {

bool write_whole(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    const bool written =
        fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) {
        ::close(fd);
    }
    return written;
}

// Enters a user namespace in which this process keeps its own user and group, with a mount
// namespace that it owns there; why not, or "".
std::string enter_namespaces() {
    // The kernel's own ids: a preloaded fakeroot answers the C library's calls with 0.
    const long uid = ::syscall(SYS_getuid);
    const long gid = ::syscall(SYS_getgid);
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return std::string("the kernel gives no user namespace here (") + std::strerror(errno) +
               "), as in a chroot or where user namespaces are turned off: run the tests "
               "outside a chroot, where user.max_user_namespaces is not 0";
    }
    // The group map may only be written once setgroups is refused.
    if (!write_whole("/proc/self/setgroups", "deny") ||
        !write_whole("/proc/self/uid_map",
                     std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_whole("/proc/self/gid_map",
                     std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
        return std::string("cannot map this user into its user namespace: ") + std::strerror(errno);
    }
    return "";
}

} // namespace

SmallDisk::SmallDisk(std::string path, std::size_t bytes) : path_(std::move(path)) {
    if (::mkdir(path_.c_str(), 0755) != 0) {
        why_not_ = "cannot make " + path_ + ": " + std::strerror(errno);
        return;
    }
    why_not_ = enter_namespaces();
    if (!why_not_.empty()) {
        return;
    }
    // The copies of the machine's mounts that a less privileged namespace starts with are the
    // kernel's slaves of them: nothing mounted here propagates back.
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        why_not_ = std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
    }
}

SmallDisk::~SmallDisk() {
    if (mounted()) {
        ::umount2(path_.c_str(), MNT_DETACH);
    }
}

} // namespace quadspray::test
