#pragma once

#include <cstddef>
#include <string>

namespace quadspray::test {

// A tmpfs of `bytes` mounted at the new directory `path`, for filling a disk part-way. It is
// mounted in a mount namespace of this test process's own, so it vanishes with the process
// however the test ends, killed by its timeout included; the destructor unmounts it at once.
// Needs root: otherwise mounted() is false and why_not() says why.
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
