#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quadspray::test {

namespace {

// Removes `path` and everything below it, following no link. Tests leave directories without
// their write or search bits, at any depth: each is given its owner's bits back before it is
// read.
void remove_tree(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(path.c_str());
        return;
    }
    ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(dir);
    }
    for (const std::string& name : names) {
        remove_tree(path + "/" + name);
    }
    ::rmdir(path.c_str());
}

// The running test's name, so that whatever a test leaves in TMPDIR says whose it is: only
// characters safe in a file name, and short enough to leave room for the test's own paths.
std::string test_name() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) {
        return {};
    }
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    name.resize(std::min<std::size_t>(name.size(), 64));
    for (char& c : name) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
        if (!safe) {
            c = '_';
        }
    }
    return name + "-";
}

} // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/quadspray-test-" + test_name() + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a temporary directory from " << pattern;
    }
    path_ = name.data();
}

TempDir::~TempDir() {
    remove_tree(path_);
}

} // namespace quadspray::test
