#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quadspray::test {

namespace {

int open_up(const char* path, const struct stat* st, int type, FTW*) {
    if (type == FTW_D || type == FTW_DNR) {
        ::chmod(path, (st->st_mode & 07777) | S_IRWXU);
    }
    return 0;
}

int remove_entry(const char* path, const struct stat*, int, FTW*) {
    std::remove(path);
    return 0;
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
    // Tests leave directories without write or search bits; give them back before removing.
    ::nftw(path_.c_str(), open_up, 16, FTW_PHYS);
    ::nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

} // namespace quadspray::test
