#pragma once

#include <string>

namespace quadspray::test {

// Why this process cannot show `doing`, which needs a user whom file permissions bind: "" for a
// normal user. Root's powers are read from the kernel, not from the user id that fakeroot
// pretends is 0; under fakeroot the modes a test sets are faked, so the program would never meet
// them. Each reason names its remedy.
//   if (const std::string why = why_not_a_normal_user("..."); !why.empty()) GTEST_SKIP() << why;
std::string why_not_a_normal_user(const std::string& doing);

} // namespace quadspray::test
