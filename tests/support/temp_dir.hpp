#pragma once

#include <string>

namespace quadspray::test {

// A fresh directory under $TMPDIR (or /tmp), named after the running test, removed with
// everything in it when it goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace quadspray::test
