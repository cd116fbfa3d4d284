#pragma once

#include <string>

namespace quadspray::test {

// Why a program cannot run as nobody here, "" when it can: that needs root and the user nobody.
std::string why_not_as_nobody();

} // namespace quadspray::test
