#pragma once

#include <string>
#include <vector>

namespace quadspray::test {

// Whether this process really has root's power over file permissions, read from the kernel, not
// the user id that fakeroot pretends is 0.
bool overrides_permissions();

// Whether this process runs under fakeroot, whose root is the C library's pretence: it answers
// geteuid with 0, and fakes the modes and owners that this process sets, for its own eyes only.
bool under_fakeroot();

// Why this process lacks the capability (CAP_... from <linux/capability.h>, and its name) for
// `doing`, "" when it has it: a normal user, fakeroot's pretended root and a container's root
// each get their own reason.
std::string why_not_capable(int capability, const char* name, const std::string& doing);

// Why a program cannot run as nobody here, "" when it can: that needs root's powers and the user
// nobody, and nobody must be able to reach each of `reachable`, the paths a test hands the
// program, which a TMPDIR of mode 0700 forbids. The run directory needs not be reachable: the
// runner enters it before the drop.
std::string why_not_as_nobody(const std::vector<std::string>& reachable = {});

} // namespace quadspray::test
