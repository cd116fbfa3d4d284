#include "tests/support/as_nobody.hpp"

#include <pwd.h>
#include <unistd.h>

namespace quadspray::test {

std::string why_not_as_nobody() {
    if (::geteuid() != 0) {
        return "running a program as nobody needs root";
    }
    if (::getpwnam("nobody") == nullptr) {
        return "there is no user nobody to run a program as";
    }
    return "";
}

} // namespace quadspray::test
