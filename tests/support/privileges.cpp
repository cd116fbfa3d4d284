#include "tests/support/privileges.hpp"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quadspray::test {

namespace {

// Whether the kernel lets this process pass by file permissions, whatever a preloaded library
// answers to the C library's calls.
bool overrides_permissions() {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    const auto has = [&](int capability) {
        return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
    };
    return has(CAP_DAC_OVERRIDE) || has(CAP_DAC_READ_SEARCH);
}

} // namespace

std::string why_not_a_normal_user(const std::string& doing) {
    // fakeroot answers the C library's geteuid, not the system call.
    if (::geteuid() == 0 && ::syscall(SYS_geteuid) != 0) {
        return doing + " needs file modes that bind, and fakeroot fakes them: run the tests "
                       "outside fakeroot";
    }
    if (overrides_permissions()) {
        return doing + " needs a user whom file permissions bind, and root overrides them: run "
                       "the tests as a normal user (as .ci/run does)";
    }
    return "";
}

} // namespace quadspray::test
