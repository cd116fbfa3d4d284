/*
 * Finds out whether this process holds root's powers for real, and puts into words what is missing
 * when it does not. Capabilities and the user id come from direct system calls, because a library
 * such as fakeroot's can answer for the C library's wrappers. why_not_as_nobody asks
 * why_not_capable first, then tries each path in a forked child that becomes nobody.
 */
#include "tests/support/as_nobody.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <initializer_list>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace quadspray::test {

namespace {

// Whether the kernel gives this process each capability, whatever a preloaded library says.
bool has_capabilities(std::initializer_list<int> capabilities) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    return std::all_of(capabilities.begin(), capabilities.end(), [&](int capability) {
        // Version 3 spreads the capability bits over 32-bit words: CAP_SETUID, 7, is bit 7 of word
        // 0, and a capability numbered 38 would be bit 6 of word 1.
        return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
    });
}

} // namespace

bool overrides_permissions() {
    return has_capabilities({CAP_DAC_OVERRIDE, CAP_FOWNER});
}

bool under_fakeroot() {
    // It answers the C library's geteuid, not the system call.
    return ::geteuid() == 0 && ::syscall(SYS_geteuid) != 0;
}

std::string why_not_capable(int capability, const char* name, const std::string& doing) {
    if (has_capabilities({capability})) {
        return "";
    }
    if (::syscall(SYS_geteuid) != 0) {
        return doing + " needs root" +
               (under_fakeroot() ? ", which fakeroot only pretends to be: run the tests outside it"
                                 : ": run the tests as root, as CI does");
    }
    return doing + " needs " + name + ", which root lacks here, as in a container: give it " + name;
}

std::string why_not_as_nobody(const std::vector<std::string>& reachable) {
    for (const auto& [capability, name] :
         {std::pair{CAP_SETUID, "CAP_SETUID"}, std::pair{CAP_SETGID, "CAP_SETGID"}}) {
        const std::string why_not =
            why_not_capable(capability, name, "running a program as nobody");
        if (!why_not.empty()) {
            return why_not;
        }
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        return "there is no user nobody to run a program as";
    }
    for (const std::string& path : reachable) {
        // Dropping to nobody cannot be undone, so a child does it and this process keeps its own
        // ids.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The groups and the group id go first, since setuid gives up the powers that changing
            // them needs. The chain stops at the first failure, so errno still belongs to that
            // call and reaches the parent as the exit status, 13 for EACCES.
            const bool reached = ::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 &&
                                 ::setuid(nobody->pw_uid) == 0 && ::access(path.c_str(), F_OK) == 0;
            ::_exit(reached ? 0 : errno);
        }
        int status = 0;
        while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            // An exit status here is the child's errno; after a failed fork there is no child, and
            // errno is the fork's own.
            const int error = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : errno;
            return "nobody cannot reach " + path + " (" + std::strerror(error) +
                   "): set TMPDIR to a directory that every user may enter, such as /tmp";
        }
    }
    return "";
}

} // namespace quadspray::test
