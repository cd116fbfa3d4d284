#include "tests/support/small_disk.hpp"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quadspray::test {

namespace {

std::string reason(const char* what) {
    const std::string why = std::string(what) + " (" + std::strerror(errno) + ")";
    // As root it is the place that forbids it: a container, or a chroot whose / is no mount.
    return ::geteuid() == 0 ? why + " here" : why + "; needs root";
}

} // namespace

SmallDisk::SmallDisk(std::string path, std::size_t bytes) : path_(std::move(path)) {
    if (::mkdir(path_.c_str(), 0755) != 0) {
        why_not_ = "cannot make " + path_ + ": " + std::strerror(errno);
        return;
    }
    // A namespace of our own whose mounts do not propagate back to the machine's: what is
    // mounted here is gone when the last process in it ends.
    if (::unshare(CLONE_NEWNS) != 0) {
        why_not_ = reason("cannot enter a mount namespace of our own");
        return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why_not_ = reason("cannot make the mounts private");
        return;
    }
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        why_not_ = reason("cannot mount a small tmpfs");
    }
}

SmallDisk::~SmallDisk() {
    if (mounted()) {
        ::umount2(path_.c_str(), MNT_DETACH);
    }
}

} // namespace quadspray::test
