#include "tests/support/small_disk.hpp"

#include "tests/support/as_nobody.hpp"

#include <cerrno>
#include <cstring>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace quadspray::test {

namespace {

// Why a step failed, with its remedy where the fault is the place's rather than the test's.
std::string reason(const char* what, const char* remedy) {
    return std::string(what) + " (" + std::strerror(errno) + ")" + remedy;
}

} // namespace

SmallDisk::SmallDisk(std::string path, std::size_t bytes) : path_(std::move(path)) {
    if (::mkdir(path_.c_str(), 0755) != 0) {
        why_not_ = "cannot make " + path_ + ": " + std::strerror(errno);
        return;
    }
    // A namespace of our own whose mounts do not propagate back to the machine's: what is
    // mounted here is gone when the last process in it ends.
    why_not_ = why_not_capable(CAP_SYS_ADMIN, "CAP_SYS_ADMIN", "mounting a small disk");
    if (!why_not_.empty()) {
        return;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
        // A container's seccomp filter may refuse it to root with CAP_SYS_ADMIN.
        why_not_ = reason("cannot enter a mount namespace of our own",
                          ", as in a container that forbids it: let the container unshare");
        return;
    }
    // Where / is no mount point, in a chroot, its mount cannot be named, and a mount made
    // below it would show outside too and outlive a test that is killed.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why_not_ =
            reason("cannot make the mounts private",
                   errno == EINVAL ? ": / is no mount point, as in a chroot: bind-mount the chroot "
                                     "onto itself (mount --bind DIR DIR) before entering it"
                                   : "");
        return;
    }
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        why_not_ = reason("cannot mount a small tmpfs", "");
    }
}

SmallDisk::~SmallDisk() {
    if (mounted()) {
        ::umount2(path_.c_str(), MNT_DETACH);
    }
}

} // namespace quadspray::test
