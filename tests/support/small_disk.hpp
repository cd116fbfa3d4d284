#pragma once

#include <cstddef>
#include <string>

namespace quadspray::test {

// A tmpfs of `bytes` mounted at the new directory `path`, for filling a disk part-way. This test
// process first enters a user namespace and a mount namespace of its own, which the kernel gives
// any user: the mount is never seen outside them, goes with the process however the test ends,
// killed by its timeout included, and the destructor unmounts it at once. Where the kernel gives
// no user namespace (in a chroot, say), mounted() is false and why_not() says why.
//   SmallDisk disk(dir / "small", 64 * 1024);
//   if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
class SmallDisk {
public:
    SmallDisk(std::string path, std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return why_not_.empty(); }
    const std::string& why_not() const { return why_not_; }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    std::string why_not_;
};

} // namespace quadspray::test
